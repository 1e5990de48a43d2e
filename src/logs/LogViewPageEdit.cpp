// The log view's side of the page edit: building the part over the page text, the line count
// it moves, and the page text it hides while the editor shows.

#include "logs/LogView.h"

#include "textedit/TextEditor.h"

namespace Velkaris::Demo::Logs {

// The page edit reaches the view through this host: pointers to the view's members and callbacks
// that capture this. The view owns the part, which must not be used after the view is gone.
void LogView::BuildPageEdit()
{
    LogPageEditMode::Host host;
    host.Model = m_model;
    host.Proof = &m_proof;
    host.Paging = &m_paging;
    host.View = this;
    host.Lifetime = m_lifetimeCancel.get_token();
    // This flag and the two below are copied here, so they must have their final values before the
    // part is built; later changes do not reach it.
    host.DraftCopy = m_isDraftCopy;
    host.EditsPages = m_editPages;
    host.Console = m_consoleSource != nullptr;
    host.PageText = m_ui.LogText;
    host.Launch = [this](QCoro::Task<> task) { Launch(std::move(task)); };
    host.Status = [this](const QString& text) { SetStatus(text); };
    host.Changed = [this] { RefreshButtons(); };
    host.TextChanged = [this] {
        RefreshLineCount();
        m_textPositionChanged.Raise();
    };
    host.CaretMoved = [this] { m_textPositionChanged.Raise(); };
    host.KeyDown = [this](int key, Qt::KeyboardModifiers modifiers, bool& handled) { OnLogKeyDown(key, modifiers, handled); };
    host.Beginning = [this] { StopFollowingEnd(); };
    // The filter is looked up when the callback runs, so it has to exist by the first call, not
    // yet at this point.
    host.FilterShown = [this] { return m_levelFilter->Shown(); };
    host.CloseFilter = [this] { m_levelFilter->Close(); };
    host.ShowPageText = [this](bool shown) { m_ui.LogText->setVisible(shown); };
    host.FirstLine = [this] { return m_pageLines.First(); };
    // Loads without remembering the page being left, and hands back the task so the caller can
    // await the load.
    host.ShowPageAt = [this](FileOffset from) { return LoadPageAsync(from, false, PagePosition::Top, PageByteBudget); };
    host.FileReplaced = [this] { ResetFileHandle(); };
    host.Saved = [this] {
        StartIndexIfNeeded();
        LoadMinimapSamples();
    };
    host.FocusText = [this] {
        if (TextEdit::TextEditor* visible = VisibleLogText())
            visible->setFocus();
    };
    m_pageEdit = std::make_unique<LogPageEditMode>(std::move(host));
}

// The part may adjust the known count for its edit, so BuildPageEdit must have run before this is
// called.
std::optional<LineCount> LogView::DisplayLineCount() const
{
    return m_pageEdit->DisplayLineCount(KnownLineCount());
}

} // namespace Velkaris::Demo::Logs
