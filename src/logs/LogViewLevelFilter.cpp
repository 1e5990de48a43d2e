// The log view's side of the level filter: building the part, the page text it covers and
// gives back, and what the view's own controls do while it shows.

#include "logs/LogView.h"

#include "editor/ViewportScrollBar.h"
#include "logs/LogLevelBands.h"
#include "logs/LogMinimap.h"
#include "logs/engine/LogLevels.h"
#include "textedit/TextEditor.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>

namespace Velkaris::Demo::Logs {

void LogView::BuildLevelFilter(QLayout* pageGrid, QLayout* root)
{
    LogLevelFilterMode::Host host;
    host.Model = m_model;
    host.Proof = &m_proof;
    host.Search = &m_search;
    host.Lifetime = m_lifetimeCancel.get_token();
    host.Launch = [this](QCoro::Task<> task) { Launch(std::move(task)); };
    host.Covered = [this](bool covered) { OnFilterCovered(covered); };
    host.Changed = [this] { RefreshButtons(); };
    host.ViewportMoved = [this] { UpdateFilteredMinimap(); };
    host.FiguresChanged = [this] { RefreshPageFigures(); };
    host.ReadEnded = [this] { Q_EMIT FilterReadEnded(); };
    m_levelFilter = std::make_unique<LogLevelFilterMode>(std::move(host), *m_ui.LogText, pageGrid, root);
}

bool LogView::CanFilterLevels() const
{
    if (m_isDraftCopy)
        return false;
    if (m_editPages && !LogLevels::IsLogPath(m_model->Path()))
        return false;
    return !HasPendingEdit();
}

void LogView::OpenInlineLevelFilter()
{
    if (!m_closed && CanFilterLevels())
        m_levelFilter->Open(m_ui.LogText->FontSize(), m_wordWrap);
}

TextEdit::TextEditor* LogView::VisibleLogText() const
{
    return m_levelFilter->Shown() ? m_levelFilter->Text() : m_ui.LogText;
}

void LogView::OnFilterCovered(bool covered)
{
    m_ui.LogText->setVisible(!covered);
    m_ui.LevelBands->setVisible(!covered);
    m_ui.ScrollBar->setVisible(!covered);
    if (covered) {
        RefreshPageFigures();
        return;
    }
    UpdateLineGutter();
    RefreshPageFigures();
    RefreshLineCount();
    UpdateMinimapViewport();
    if (!m_pageEdit->IsOpen())
        m_levelFilter->RestorePageSelection();
}

void LogView::UpdateFilteredMinimap()
{
    if (m_ui.Minimap == nullptr)
        return;
    if (const std::optional<std::pair<double, double>> band = m_levelFilter->MinimapBand())
        m_ui.Minimap->UpdateViewport(band->first, band->second);
}

void LogView::RefreshLevelFilterButtons()
{
    if (m_closed)
        return;
    const bool open = m_levelFilter->IsOpen();
    m_ui.LevelsButton->setText(open ? QStringLiteral("Закрыть уровни") : QStringLiteral("Уровни…"));
    m_ui.LevelsButton->setEnabled(open || (CanFilterLevels() && Free()));
    if (!m_levelFilter->Shown())
        return;
    // The page buttons move through the filtered pages; the source page's own moves wait.
    const bool reading = m_levelFilter->Reading();
    m_ui.BackButton->setEnabled(!reading && m_levelFilter->CanGoBack());
    m_ui.NextButton->setEnabled(!reading && m_levelFilter->CanGoForward());
    // Nor do the jumps and the commands on the hidden beginning apply to the filtered page.
    for (QPushButton* button : {m_ui.StartButton, m_ui.FollowEndToggle, m_ui.PercentButton, m_ui.TimeButton})
        button->setEnabled(false);
    for (QAction* action : {m_ui.TrimButton, m_ui.ShowWholeFileButton, m_ui.HideBeginningButton})
        action->setEnabled(false);
}

} // namespace Velkaris::Demo::Logs
