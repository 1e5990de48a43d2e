#pragma once

// The strip of level toggles shown above a log view's text and above an editor tab whose
// level filter is open: seven level toggles, a select-all button and a close button. It
// keeps the mask of the ticked levels and tells its owner when the mask changed and when
// the user asked to close it; it filters nothing itself.

#include "logs/engine/LogLevels.h"
#include "textedit/document/Event.h"

#include <QWidget>

#include <map>

class QPushButton;

namespace Velkaris::Demo {
class FlowLayout;
}

namespace Velkaris::Demo::Logs {

class LogLevelFilterPanel final : public QWidget
{
public:
    explicit LogLevelFilterPanel(QWidget* parent = nullptr);
    ~LogLevelFilterPanel() override;

    LogLevel Levels() const noexcept { return m_levels; }
    // Ticks exactly the toggles of the mask, then takes the mask once: one change, at most
    // one LevelsChanged.
    void SetLevels(LogLevel mask);

    // Raised after Levels changed: once per user action.
    TextEdit::Event<>& LevelsChanged() { return m_levelsChanged; }
    // The close button: raised after the levels went back to all.
    TextEdit::Event<>& CloseRequested() { return m_closeRequested; }

    QPushButton* Toggle(LogLevel level) const;
    QPushButton* SelectAllButton() const noexcept { return m_selectAll; }
    QPushButton* CloseButton() const noexcept { return m_close; }
    FlowLayout* Flow() const noexcept { return m_flow; }

private:
    void UpdateMask();
    void ApplyTheme();

    LogLevel m_levels = LogLevel::All;
    std::map<std::int32_t, QPushButton*> m_toggles;
    QPushButton* m_selectAll = nullptr;
    QPushButton* m_close = nullptr;
    QWidget* m_body = nullptr;
    FlowLayout* m_flow = nullptr;
    bool m_updating = false;
    TextEdit::Event<> m_levelsChanged;
    TextEdit::Event<> m_closeRequested;
};

} // namespace Velkaris::Demo::Logs
