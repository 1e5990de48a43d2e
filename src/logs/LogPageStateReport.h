#pragma once

#include "logs/engine/LogUnits.h"
#include "textedit/document/Event.h"

namespace Velkaris::Demo::Logs {

// What the window reads of a log view's page edits: the paged-editor mode, a pending edit,
// whether levels can be filtered and the file's length. The view reports them at every
// refresh of its controls; Changed is raised only when they differ from the last report, so
// the window does not redo its menus on each refresh.
class LogPageStateReport
{
public:
    struct State
    {
        bool EditsPages = false;
        bool Pending = false;
        bool CanFilter = false;
        ByteCount Length{-1};
        bool operator==(const State&) const = default;
    };

    void Report(const State& state)
    {
        if (state == m_reported)
            return;
        m_reported = state;
        m_changed.Raise();
    }
    TextEdit::Event<>& Changed() { return m_changed; }

private:
    State m_reported;
    TextEdit::Event<> m_changed;
};

} // namespace Velkaris::Demo::Logs
