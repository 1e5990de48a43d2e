// One text size and one wrap mode for every document, log and console view of every window:
// the zoom and wrap commands, Ctrl+wheel over a tab's content, and the zoom anchors that keep
// each visible view's top line in place across a size change.

#include "window/MainWindow.h"
#include "window/MainWindowAppearance.h"

#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "ui/FocusTheme.h"
#include "window/DocumentTabsPort.h"
#include "window/TabTextAppearance.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace Velkaris::Demo {

namespace {

// One classic wheel notch; smaller deltas of a touchpad or a fine wheel add up to it.
constexpr int TextZoomNotch = 120;

// Releasing Control ends a wheel gesture: the next one starts its own sum.
class TextZoomControlWatch : public QObject
{
public:
    // Called on each wheel event, but installs at most one filter for the application. It is
    // parented to qApp, and without an application it does nothing, so that a later call can try
    // again.
    static void Install()
    {
        static TextZoomControlWatch* watch = nullptr;
        if (watch || !qApp)
            return;
        watch = new TextZoomControlWatch(qApp);
        qApp->installEventFilter(watch);
    }

    // Returns false on every path, so the key release still reaches its receiver. Only the window
    // that holds the widget gets its sum reset.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyRelease || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Control)
            return false;
        if (auto* widget = qobject_cast<QWidget*>(watched))
            if (auto* window = qobject_cast<MainWindow*>(widget->window()))
                window->ResetWheelZoomSum();
        return false;
    }

private:
    using QObject::QObject;
};

} // namespace

// Sets the new size on each open window of the session, then saves it once, from the window that
// got the command.
void MainWindow::ResizeText(double delta)
{
    const double size = std::clamp(m_fontSize + delta, MinFontSize, MaxFontSize);
    // At either limit the clamped size equals the current one, so further steps cause no layout
    // work and no save.
    if (size == m_fontSize)
        return;
    // Loops over a copy of the list, so a window that joins or leaves it meanwhile cannot upset
    // the iteration.
    const QList<QPointer<MainWindow>> windows = m_session->Windows;
    for (const QPointer<MainWindow>& window : windows)
        if (window && !window->IsClosed()) {
            window->m_fontSize = size;
            window->ApplyTextAppearance(false, true);
        }
    Run([this, size] {
        // Only the size is replaced in the settings handed in; the other values pass through
        // unchanged.
        return SaveWorkspaceSettingsAsync([size](UserSettings settings) {
            settings.FontSize = size;
            return settings;
        });
    });
}

// The new mode is taken from this window and set on the others, not toggled in each, so windows
// that differed agree afterwards.
void MainWindow::ToggleWrap()
{
    const bool wrap = !m_wordWrap;
    const QList<QPointer<MainWindow>> windows = m_session->Windows;
    for (const QPointer<MainWindow>& window : windows)
        if (window && !window->IsClosed()) {
            window->m_wordWrap = wrap;
            window->ApplyTextAppearance(true, false);
        }
    Run([this, wrap] {
        return SaveWorkspaceSettingsAsync([wrap](UserSettings settings) {
            settings.WordWrap = wrap;
            return settings;
        });
    });
}

// Works in a fixed order: capture anchors with the old metrics, change the editors, lay out the
// anchored ones, then restore. A capture after the font change would record positions that are
// already shifted.
void MainWindow::ApplyTextAppearance(bool wrapChanged, bool sizeChanged)
{
    // Only what the user sees is anchored; hidden views are laid out when shown.
    std::vector<TextEdit::TextEditor*> anchored;
    std::vector<std::function<void()>> anchors;
    if (sizeChanged && isVisible() && !m_homeShown)
        for (Group* group : Groups()) {
            WorkTab* tab = SelectedIn(group);
            if (!tab)
                continue;
            TextEdit::TextEditor* editor = tab->Editor;
            if (!editor)
                continue;
            // An empty function means there is nothing to restore, so the editor is left out and
            // needs no forced layout below.
            if (std::function<void()> restore = CaptureEditorZoomAnchor(editor)) {
                anchored.push_back(editor);
                anchors.push_back(std::move(restore));
            }
        }
    const QString family = SelectedFont().value_or(FocusTheme::EditorFontFamily());
    // The menu item follows the window's mode here, which also updates the toolbar's wrap button
    // through the item's changed signal.
    if (m_wrapMenuItem)
        m_wrapMenuItem->setChecked(m_wordWrap);
    auto apply = [&](TextEdit::TextEditor* editor) {
        // Editors of tabs not shown re-measure their lines when shown, not on every step.
        editor->TextView()->SetDeferHiddenHeights(true);
        if (wrapChanged)
            editor->SetWordWrap(m_wordWrap);
        // The setters run only on a real difference, so a wrap change alone does not touch the
        // fonts.
        if (editor->FontFamily() != family)
            editor->SetFontFamily(family);
        if (editor->FontSize() != m_fontSize)
            editor->SetFontSize(m_fontSize);
    };
    DocumentTabsPort& port = DocumentTabs();
    for (WorkTab* tab : TabsInVisualOrder()) {
        if (tab->Editor)
            apply(tab->Editor);
        port.ApplyTabTextAppearance(tab, family, m_fontSize, m_wordWrap, wrapChanged);
        if (auto* content = tab->Item ? dynamic_cast<TabTextAppearance*>(tab->Item->Content()) : nullptr)
            content->ApplyTabTextAppearance(family, m_fontSize, m_wordWrap, wrapChanged);
    }
    if (anchors.empty())
        return;
    // Every anchored view measures itself with the new font before any anchor is restored.
    for (TextEdit::TextEditor* editor : anchored)
        editor->UpdateLayout();
    for (const std::function<void()>& restore : anchors)
        restore();
}

// Describes the scroll position in units that survive a font change: the top document line, the
// lines scrolled into it, and the columns to the left. The returned function turns them back into
// pixels with the new metrics.
std::function<void()> MainWindow::CaptureEditorZoomAnchor(TextEdit::TextEditor* editor)
{
    if (!editor)
        return {};
    TextEdit::TextView* view = editor->TextView();
    if (!view || !view->VisualLinesValid())
        return {};
    TextEdit::ScrollViewer* viewer = TextEdit::ScrollViewer::FindAncestor(editor->TextArea());
    if (!viewer)
        return {};
    const QPointF offset = viewer->Offset();
    // A view at its very start stays there without help.
    if (offset == QPointF(0, 0))
        return {};
    const double top = view->VerticalOffset();
    const std::optional<TextEdit::TextViewPosition> position = view->GetPositionFloor(QPointF(0, top));
    if (!position)
        return {};
    const double wide = view->WideSpaceWidth();
    const double height = view->DefaultLineHeight();
    const double columns = wide > 0 ? offset.x() / wide : 0;
    // Counts how far the top edge lies inside a document line, which can span several rows when
    // wrapped. At top 250 with the line starting at 200 and rows 20 high, that is 2.5. If rows
    // then are 24 high and the line starts at 240, the restore scrolls to 240 + 60 = 300.
    const double linesInto = height > 0 ? (top - view->GetVisualTopByDocumentLine(position->Line)) / height : 0;
    const int line = position->Line;
    QPointer<TextEdit::TextEditor> kept(editor);
    return [kept, line, columns, linesInto] {
        // The editor is held weakly, and its view and scroller are looked up again, since the
        // function runs later than the capture.
        if (!kept)
            return;
        TextEdit::TextView* newView = kept->TextView();
        TextEdit::ScrollViewer* scroller = TextEdit::ScrollViewer::FindAncestor(kept->TextArea());
        if (!newView || !scroller)
            return;
        const double x = columns * newView->WideSpaceWidth();
        const double y = newView->GetVisualTopByDocumentLine(line) + linesInto * newView->DefaultLineHeight();
        scroller->SetOffset(QPointF(x, y));
    };
}

void MainWindow::ResetWheelZoomSum()
{
    if (m_appearance)
        m_appearance->WheelSum = 0;
}

// Returns true when the event was used for zooming, which includes a turn too small to change the
// size yet.
bool MainWindow::OnWorkspacePointerWheel(QWidget* source, QWheelEvent* event)
{
    TextZoomControlWatch::Install();
    if (!m_appearance)
        return false;
    int& sum = m_appearance->WheelSum;
    // Control must be the only modifier. Any other combination, such as Ctrl+Shift, clears the sum
    // and leaves the event to others.
    if (event->modifiers() != Qt::ControlModifier) {
        sum = 0;
        return false;
    }
    const int delta = event->angleDelta().y();
    if (delta == 0 || !source || m_homeShown)
        return false;
    bool qualifies = false;
    for (Group* group : Groups()) {
        WorkTab* tab = SelectedIn(group);
        if (!tab || !tab->Item || tab->IsTool())
            continue;
        // Content without a document editor counts only if it says that it takes the shared text
        // appearance.
        if (!tab->Editor && !(tab->Content && tab->Content->TakesTextAppearance()))
            continue;
        QWidget* content = tab->Item->Content();
        // The pointer must be over the selected tab's content in some group; a turn over the tab
        // strip or another part of the window does not zoom.
        if (content && (content == source || content->isAncestorOf(source))) {
            qualifies = true;
            break;
        }
    }
    if (!qualifies)
        return false;
    event->accept();
    // A turn the other way starts a new sum.
    if ((sum > 0 && delta < 0) || (sum < 0 && delta > 0))
        sum = 0;
    sum += delta;
    if (std::abs(sum) < TextZoomNotch)
        return true;
    // Whole notches are taken out and the rest is kept. Three deltas of 50 make 150: one step,
    // with 30 left over. Division truncates towards zero, so -150 gives -1 and leaves -30.
    const int steps = sum / TextZoomNotch;
    sum -= steps * TextZoomNotch;
    // One event changes the size by one at most, even when several notches arrive together: a
    // delta of 360 gives three steps, takes 360 off the sum, and still adds only 1.
    ResizeText(steps > 0 ? 1.0 : -1.0);
    return true;
}

} // namespace Velkaris::Demo
