#pragma once

// Which editors have painted their text: an editor merely attached has not yet laid out and
// shaped its lines, which its first paint does.

#include "textedit/TextEditor.h"
#include "textedit/TextView.h"

#include <QApplication>
#include <QEvent>
#include <QSet>

namespace Velkaris::Bench {

class ShownEditors : public QObject
{
public:
    ShownEditors() { qApp->installEventFilter(this); }
    ~ShownEditors() override { qApp->removeEventFilter(this); }
    ShownEditors(const ShownEditors&) = delete;
    ShownEditors& operator=(const ShownEditors&) = delete;

    // Whether the editor's text view has painted since the last `Clear`.
    bool Shown(const TextEdit::TextEditor* editor) const { return editor && m_views.contains(editor->TextView()); }
    void Clear() { m_views.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            if (auto* view = dynamic_cast<TextEdit::TextView*>(watched))
                m_views.insert(view);
        return false;
    }

private:
    QSet<const QObject*> m_views;
};

} // namespace Velkaris::Bench
