#pragma once

#include "documents/TextFormat.h"
#include "logs/LogFileProof.h"
#include "logs/LogLevelFilterMode.h"
#include "logs/LogIndexing.h"
#include "logs/LogMinimapFeed.h"
#include "logs/LogModel.h"
#include "logs/LogNavigation.h"
#include "logs/LogPageLines.h"
#include "logs/LogPageEditMode.h"
#include "logs/LogPageStateReport.h"
#include "logs/LogPaging.h"
#include "logs/LogSearchSession.h"
#include "logs/LogStatusLine.h"
#include "logs/LogTailing.h"
#include "logs/LogTrimmer.h"
#include "logs/LogViewControls.h"
#include "logs/engine/LogFileStamp.h"
#include "logs/engine/LogPage.h"
#include "logs/engine/LogSearchSnapshot.h"
#include "storage/LogTabState.h"
#include "textedit/document/Event.h"

#include <QByteArray>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class QLayout;
class QPushButton;
class QTimer;

namespace Velkaris::TextEdit {
class TextDocument;
class TextEditor;
struct WheelEventArgs;
}

namespace Velkaris::Demo::Editor {
struct SearchOptions;
class SelectionAutoScroll;
}

namespace Velkaris::Demo::Logs {

class LogLineIndex;
class LogSearchList;
struct ScrollAnchor;

// The content of a log tab: one text file of any size shown a page at a time, read straight
// from the file by byte offset and never loaded whole. The page text is a read-only editor
// control without undo; pages are read on the pool and applied on the UI thread only while
// the view is open, the load's token has not fired and the file generation and reader are
// the ones the load started with.
class LogView : public QWidget
{
    Q_OBJECT

public:
    using PagePosition = Logs::PagePosition;
    static constexpr int PageRows = LogPaging::PageRows;
    static constexpr int RowByteLimit = LogPaging::RowByteLimit;
    static constexpr int PageByteBudget = LogPaging::PageByteBudget;
    static constexpr int TailIntervalMs = LogTailing::IntervalMs;
    // A header or toolbar button of the view: 12-pixel text, named, in a style class.
    static QPushButton* MakeControlButton(const QString& text, const QString& name, const QString& styleClass);
    // The page text's font: the editor family at 12 pixels.
    static QFont PageTextFont();
    // Loads the fonts of a view's first frame (the page text's, the controls'), so that a view
    // made afterwards finds them loaded.
    static void LoadFonts();

    using FileStamp = LogFileStamp;

    // The caret of the shown page: the number of the file's line as the gutter shows it (or
    // the page's, when the file's is not known yet: OnPage), and the selection's length.
    struct Position
    {
        LineNumber Line;
        std::int64_t SelectionLength = 0;
        bool OnPage = false;
    };

    // Opens the file (its errors reach the caller) and starts reading the first page.
    // A saved state's position applies only to a draft copy until the file's bookmark can
    // be proven; its toggles and search text apply always.
    LogView(const QString& path, std::optional<TextEncodingKind> encoding, std::optional<LogTabState> saved,
            std::optional<QString> draftTitle, std::optional<LineCount> lineCountHint, QObject* consoleSource,
            QWidget* parent = nullptr);
    ~LogView() override;

    // ---- Pages and navigation ----
    QCoro::Task<> LoadPageAsync(FileOffset offset, bool remember, PagePosition position, int pageByteBudget,
                                std::optional<std::stop_token> token = std::nullopt, bool popHistory = false);
    QCoro::Task<> NavigateToPageAsync(FileOffset offset, bool remember, bool atBottom);
    QCoro::Task<> NavigatePreviousAsync(bool skipHistory, bool atBottom);
    QCoro::Task<> GoToEndAsync();
    void StopFollowingEnd();

    // ---- Continuous scrolling ----
    // The current page when the page text stands at its edge in that direction and more of
    // the file lies beyond it.
    std::optional<LogPage> PageAtScrollBoundary(bool forward) const;
    // Continues past the edge of `page`: an anchored block that keeps the visible rows, or
    // a whole page while a page edit is open. Never fails to its caller.
    QCoro::Task<> ContinueScrollingAsync(LogPage page, bool forward, double delta);
    // A drag selection reached the edge of the shown block.
    void ContinueSelectionScroll(bool forward, std::function<bool()> stillAtEdge);
    std::optional<ScrollAnchor> GetScrollAnchor(const LogPage& page, bool forward, double delta);
    // Taken before the font size changes; run after it, it scrolls back to the same text.
    // Empty when there is nothing to keep.
    std::function<void()> CaptureZoomAnchor();
    // A scroll bar action, in the bar's numbering (0 small decrement … 5 end of a thumb drag).
    void OnLogScrollbarScrolled(int kind);
    LogLevelBands* LevelBands() const noexcept { return m_ui.LevelBands; }

    // ---- Minimap ----
    LogMinimap* Minimap() const noexcept { return m_ui.Minimap; }
    void LoadMinimapSamples();
    void UpdateMinimapViewport();
    QCoro::Task<> NavigateMinimapToRatioAsync(double ratio);
    std::optional<double> PendingMinimapRatio() const noexcept { return m_navigation.DeferredMinimapPlace(); }
    bool MinimapLoading() const noexcept { return m_minimapFeed.Reading(); }

    // ---- Log search, hit navigation and search snapshots (LogViewSearch.cpp,
    // LogViewSearchSnapshots.cpp) ----
    using LogSearchSnapshot = Logs::LogSearchSnapshot;
    static constexpr int SearchStepHits = 32;
    static constexpr ByteCount AutomaticSearchLimit{1073741824};
    void ScheduleSearch();
    void StopSearch();
    void ClearSearchResults();
    void SetSearchStatus(const QString& text);
    QCoro::Task<> SearchAsync(bool more, bool openFirst);
    QCoro::Task<> NavigateMatchAsync(bool backward);
    // True when the match is selected on screen.
    QCoro::Task<bool> NavigateToSearchHitAsync(LogSearchSnapshot snapshot, LogSearchHit hit,
                                               std::optional<std::stop_token> token, bool select);
    QCoro::Task<bool> OpenSearchHitAsync(LogSearchHit hit, LogSearchSnapshot snapshot, std::stop_token token, bool select);
    // Where the hit's match lies in the text shown now, when it is there.
    std::optional<int> FindDisplayedSearchOffset(const LogSearchHit& hit, bool filtered) const;
    bool RemoveStaleSearchHit(const LogSearchHit& hit);
    void FocusSearch();
    bool CloseSearch();
    bool SearchVisible() const;
    // The loaded hits, the selection and the running search.
    const LogSearchSession& SearchSession() const noexcept { return m_search; }
    int SelectedHit() const noexcept { return m_search.SelectedHit(); }
    QString SearchStatusText() const;
    LogSearchSnapshot CaptureSearchSnapshot() const;
    bool IsSearchSnapshotCurrent(const LogSearchSnapshot& snapshot) const;
    bool IsSearchHitCurrent(const LogSearchSnapshot& snapshot, const LogSearchHit& hit) const;
    QCoro::Task<LogSearchPage> SearchSnapshotAsync(LogSearchSnapshot snapshot, Editor::SearchOptions options,
                                                   std::optional<LogSearchCursor> cursor, int maxResults,
                                                   std::stop_token token, std::int64_t maxScanBytes);
    void SetWorkspaceSearchMatch(std::optional<LogSearchHit> hit, ByteCount length);
    // The levels a search looks at: every level until a level filter narrows them; a change
    // drops the loaded hits and schedules a new search.
    int SearchLevelMask() const;
    void SetSearchLevelMask(int mask);
    void UpdateMinimapSearch();

    // ---- Jumps to a percentage and to a time (LogViewJumps.cpp) ----
    QCoro::Task<> JumpByPercentageAsync();
    QCoro::Task<> JumpToTimeAsync();
    // Ticks of the typed time, a time of day taking the date of the shown page's first row.
    std::optional<std::int64_t> TryParseRequestedTime(const QString& text) const;
    bool IsContinuationAt(FileOffset offset) const;

    // ---- What the tab and the window read ----
    const QString& Path() const noexcept { return m_model->Path(); }
    std::optional<FileOffset> CurrentOffset() const;
    const std::optional<LogPage>& CurrentPage() const noexcept { return m_paging.CurrentPage(); }
    // The shown page, the way back and the running load.
    const LogPaging& Paging() const noexcept { return m_paging; }
    // The whole file's line count once the index counted it, else the creator's hint.
    std::optional<LineCount> KnownLineCount() const
    {
        return m_model->TotalLines() ? m_model->TotalLines() : m_lineCountHint;
    }
    // The known line count, moved by the lines a page edit added or removed (never below 0);
    // none while the count is unknown.
    std::optional<LineCount> DisplayLineCount() const;
    // The file's length now; 0 once it cannot be read.
    ByteCount FileLength() const;
    TextEncodingKind Encoding() const noexcept { return m_model->Encoding(); }
    std::optional<TextEncodingKind> RequestedEncoding() const noexcept { return m_model->RequestedEncoding(); }
    FileOffset HiddenOffset() const noexcept { return m_model->HiddenStart(); }
    bool IsBusy() const noexcept { return m_paging.Busy(); }
    bool IsClosed() const noexcept { return m_closed; }
    bool EditPages() const noexcept { return m_editPages; }
    bool FollowingEnd() const;
    bool AutoRefresh() const noexcept { return m_tailing->Following(); }
    bool IndexPaused() const noexcept { return m_indexing.Paused(); }
    bool FirstFrameRequested() const noexcept { return m_firstFrameRequested; }
    // The state a tab saves: toggles, search text, its position and the proof that lets a
    // later view take the position back only for the same, unchanged file.
    LogTabState CaptureState() const;

    // ---- Tailing and the replaced file ----
    // Switches following the file on or off; on runs one tick at once.
    void SetAutoRefresh(bool on);
    // One look at the file: unchanged, grown (the shown page refreshes when it is the last
    // one) or replaced (back to the start, index and position forgotten).
    QCoro::Task<> OnRefreshTimerTick();
    // Reopens the file by path; its errors leave the old file in use.
    void ResetFileHandle();
    // A console source ended: with tailing off the message shows at once, else after the
    // first tick that finds no further output.
    void ReportConsoleDisconnected(const QString& message);
    void CompleteConsoleRefresh();
    // Receives the unsaved text of a page edit that a change of the file on disk closes.
    void SetPageDraftKeeper(std::function<void(const QString&)> keeper) { m_pageEdit->SetDraftKeeper(std::move(keeper)); }
    const FileStamp& Stamp() const noexcept { return m_proof.Stamp(); }
    std::int64_t FileGeneration() const noexcept { return m_model->Generation(); }
    bool TickRunning() const noexcept { return m_tailing->TickRunning(); }
    // Runs while tailing is on and the view open (tests stop it and tick by hand).
    QTimer* TailTimer() const noexcept { return m_tailing->Timer(); }

    // ---- Saved position ----
    // Whether a saved position may be used again: always at the start, elsewhere only for
    // the same file (identity) that has not shrunk and whose bytes up to the saved size are
    // the ones seen then.
    bool CanRestoreBookmark(const std::optional<LogTabState>& saved) const;
    void RefreshBookmarkProof();

    // ---- Page editing (the part LogPageEditMode; its wiring in LogViewPageEdit.cpp) ----
    using DraftPageSaver = LogPageEditMode::DraftPageSaver;
    static inline const QString& EditHintStatus = LogPageEditMode::EditHintStatus;
    static inline const QString& SaveOrDiscardStatus = LogPageEditMode::SaveOrDiscardStatus;
    QCoro::Task<> TogglePageEditAsync() { return m_pageEdit->ToggleAsync(); }
    QCoro::Task<> SavePageEditAsync() { return m_pageEdit->SaveAsync(); }
    QCoro::Task<> EndPageEditAsync() { return m_pageEdit->EndAsync(); }
    void CancelPageEditCommand() { m_pageEdit->CancelCommand(); }
    void DiscardPageEdits() { m_pageEdit->Discard(); }
    void FocusPageEditor() { m_pageEdit->FocusEditor(); }
    void RestorePageCaret(std::int32_t offset, bool focus) { m_pageEdit->RestoreCaret(offset, focus); }
    bool TryBeginModeSwitch() { return m_pageEdit->TryBeginModeSwitch(); }
    void EndModeSwitch() { m_pageEdit->EndModeSwitch(); }
    void SetDraftPageSaver(DraftPageSaver saver) { m_pageEdit->SetDraftPageSaver(std::move(saver)); }
    bool HasPageEdit() const noexcept { return m_pageEdit->IsOpen(); }
    const std::optional<PageEdit>& CurrentPageEdit() const noexcept { return m_pageEdit->Current(); }
    bool HasPendingEdit() const noexcept { return m_pageEdit->Pending(); }
    // The unsaved page edit a session keeps (the open edit whose text differs from the page's,
    // else a saved one that has not gone back into the editor yet); none without one.
    std::optional<PendingPageEdit> CapturePendingPageEdit() const { return m_pageEdit->CapturePending(); }
    bool PageSaveRunning() const noexcept { return m_pageEdit->Saving(); }
    bool EditLoadedPages() const noexcept { return m_editPages || m_pageEdit->IsOpen(); }
    // The page editor once created (it is kept for the view's life), and while it shows.
    TextEdit::TextEditor* PageEditor() const noexcept { return m_pageEdit->Editor(); }
    TextEdit::TextEditor* VisiblePageEditor() const { return m_pageEdit->VisibleEditor(); }
    void RunPageClipboard(std::function<QCoro::Task<>()> operation) { m_pageEdit->RunClipboard(std::move(operation)); }
    // Raised when what the window reads of the page edits changes: the paged-editor mode,
    // a pending edit, the level filter's availability or the file's length.
    TextEdit::Event<>& PageStateChanged() { return m_pageStateReport.Changed(); }

    // ---- Hiding and trimming the beginning (LogViewTrim.cpp) ----
    QCoro::Task<> HideBeginningAsync();
    QCoro::Task<> TrimBeginningAsync();
    void CancelTrim();
    bool TrimRunning() const noexcept { return m_trimmer.Running(); }
    // The confirmation before a trim; the modal "Подтверждение обрезки" dialog unless a
    // test installs its own answer.
    void SetTrimConfirmation(LogTrimmer::Confirmation confirm) { m_trimmer.SetConfirmation(std::move(confirm)); }

    // ---- Line index and line numbers ----
    void ToggleIndexing();
    void StartIndexIfNeeded();
    void ApplyLargeLogIndexOptInPolicy();
    // Stops the running pass without pausing the index.
    void StopIndexPass();
    bool IndexRunning() const noexcept { return m_indexing.Running(); }
    bool IndexOptIn() const noexcept { return m_indexing.OptedIn(); }
    const LogLineIndex& LineIndex() const noexcept { return *m_model->Index(); }
    std::optional<Position> TextPosition() const;
    // The shown page's line numbers as the gutter shows them, one a line; none while unknown.
    const std::vector<std::optional<LineNumber>>& PageLineNumbers() const noexcept { return m_pageLines.Numbers(); }
    Editor::GroupedLineNumberMargin* LineGutter() const noexcept { return m_ui.LineGutter; }

    // The first page's load: done once it ended (shown, dropped or failed).
    bool FirstLoadFinished() const noexcept { return m_paging.FirstLoadFinished(); }
    // Ends with the first load; rethrows what failed it unexpectedly.
    QCoro::Task<> FirstLoadAsync();
    // Ends when no page load runs.
    QCoro::Task<> PageLoadIdleAsync();

    // ---- Settings the window gives ----
    bool WordWrap() const noexcept { return m_wordWrap; }
    void SetWordWrap(bool on);
    // No family means the theme's monospace family.
    void SetFont(const QString& family, double size);
    void SetStatus(const QString& message) { m_status.SetMessage(message); }
    const QString& StatusText() const noexcept { return m_status.Message(); }
    // Blocks input of the page editor while the window closes (no page editor yet: kept).
    void SetWindowCloseInputBlocked(bool blocked) { m_pageEdit->SetCloseInputBlocked(blocked); }

    // Stops everything, lets go of the file, empties the texts; a second call does nothing.
    void Close();

    // Enabling, texts and visibility of every control, from the view's state.
    void RefreshButtons();

    // ---- Level filter: only the lines of the ticked levels, from the whole file ----
    // False for a draft copy, for an editable page of a file that is not a log, and while a
    // page edit holds unsaved text.
    bool CanFilterLevels() const;
    void OpenInlineLevelFilter();
    // The filtered text while it is shown, else the page text.
    TextEdit::TextEditor* VisibleLogText() const;
    // The level panel, the filtered text, its pages and reads.
    LogLevelFilterMode& LevelFilter() noexcept { return *m_levelFilter; }
    const LogLevelFilterMode& LevelFilter() const noexcept { return *m_levelFilter; }

    // Called (on the UI thread) after the first paint that shows rows of a page; the
    // program's start-up measurement by default.
    std::function<void()> FirstFrameShown;

    TextEdit::TextEditor* LogText() const noexcept { return m_ui.LogText; }
    TextEdit::Event<const QString&>& StatusChanged() { return m_status.MessageChanged(); }
    TextEdit::Event<>& TextPositionChanged() { return m_textPositionChanged; }

Q_SIGNALS:
    void FirstLoadEnded();
    void PageLoadEnded();
    void TickEnded();
    // A pass of the line index ended (applied, cancelled, failed or dropped).
    void IndexPassEnded();
    // A filtered read ended (shown, dropped or failed).
    void FilterReadEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The view itself takes no keys: the focus given to it goes on to the text on screen.
    void focusInEvent(QFocusEvent* event) override;

private:
    // The file's background work once the first page is in (see the constructor).
    void StartFileWorkAfterFirstFrame();
    void StartFileWork();
    using OpenFile = LogOpenFile;
    void ConfigureSearch();
    void RefreshSearchButtons();
    void AddSearchResultEntry(const LogSearchHit& hit);
    // What a load reads: the given offset, or a start the pool work finds first (the page
    // before an offset, the last page, the middle of the file), so that no read of the file
    // ever runs on the UI thread.
    enum class Target { Offset, PageBefore, LastPage, Midpoint };
    struct Request
    {
        FileOffset Offset;
        Target Kind = Target::Offset;
        bool Remember = false;
        PagePosition Position = PagePosition::Top;
        int Budget = PageByteBudget;
        std::optional<std::stop_token> Token;
        bool PopHistory = false;
        // Set for a load past the edge of the shown block: the rows it keeps.
        std::shared_ptr<const ScrollAnchor> Anchor;
    };
    QCoro::Task<> LoadAsync(Request request);
    QCoro::Task<> TickAsync();
    QCoro::Task<> IndexPassAsync();
    QCoro::Task<> RefreshCurrentPageNumbersAsync(LogPage page, std::int64_t generation);
    void UpdatePageLineNumbers(const LogPage& page, std::optional<LineNumber> first);
    // The status line's rows and lines of the text on screen: the page's, or the filtered
    // page's while that covers it.
    void RefreshPageFigures();
    // New hits may number lines the gutters show as unknown.
    void ApplySearchHitLines();
    void RefreshLineCount();
    void UpdateLineGutter();
    // The page edit (LogViewPageEdit.cpp): its controls go into the header, its editor over
    // the page text.
    void BuildPageEdit();

    void CreateControls();
    void BuildLayout();
    void ConfigureInteractions();
    void ApplyTheme();
    void OnLogKeyDown(int key, Qt::KeyboardModifiers modifiers, bool& handled);
    void Launch(QCoro::Task<> task);
    void OnLogPointerWheel(TextEdit::WheelEventArgs& args);
    bool ApplyAnchoredPage(const LogPage& page, int position, const Request& request, std::optional<LineNumber> firstLine);
    void UpdateTopLineName();
    QCoro::Task<> MinimapSamplesAsync();
    void ApplyPage(const LogPage& page, const Request& request, std::optional<LineNumber> firstLine);
    void RestoreScroll(const LogPage& page, PagePosition position, double remembered);
    void UpdateAccessibleName();
    void KeepFollowedEnd();
    bool Free() const;
    double LogScrollOffset() const;

    // The level filter (LogViewLevelFilter.cpp): built beside the page text; it covers the
    // page text or gives it back.
    void BuildLevelFilter(QLayout* pageGrid, QLayout* root);
    void OnFilterCovered(bool covered);
    void RefreshLevelFilterButtons();
    void UpdateFilteredMinimap();

    // The file, its index and generation.
    std::shared_ptr<LogModel> m_model;
    QObject* m_consoleSource = nullptr;
    bool m_isDraftCopy = false;
    std::optional<LineCount> m_lineCountHint;

    // Tailing and the bookmark proof.
    LogFileProof m_proof;
    std::unique_ptr<LogTailing> m_tailing;
    std::shared_ptr<Editor::SelectionAutoScroll> m_logAutoScroll;

    // Page editing: the open edit, its editor and controls, a running save.
    std::unique_ptr<LogPageEditMode> m_pageEdit;

    LogTrimmer m_trimmer;

    // Line index.
    LogIndexing m_indexing{false, false, ByteCount()};
    LogPageLines m_pageLines;

    // Pages and navigation.
    LogPaging m_paging;
    LogNavigation m_navigation;
    bool m_firstFrameRequested = false;
    bool m_firstFrameArmed = false;
    std::stop_source m_lifetimeCancel;
    // The file's background work (minimap samples, line index, buffer warm-up) after the
    // first page's frame, or after this long when no frame comes.
    static constexpr int FileWorkFrameWaitMs = 250;
    bool m_fileWorkWaitsForFrame = false;
    // Holds the start's later work back until this view's first page is painted.
    std::shared_ptr<void> m_startupHold;
    // Holds a window's first frame back until this view's first page is in place.
    std::shared_ptr<void> m_frameHold;
    bool m_fileWorkStarted = false;

    // Toggles kept in the saved state.
    bool m_wordWrap = false;
    bool m_editPages = false;
    bool m_searchVisible = false;

    bool m_closed = false;
    LogStatusLine m_status;

    // Controls. The page text's document is the view's own; the editor lets go of it
    // before it goes.
    std::unique_ptr<TextEdit::TextDocument> m_pageDocument;
    LogViewControls m_ui;
    LogMinimapFeed m_minimapFeed;
    QString m_topLineName;
    std::unique_ptr<LogLevelFilterMode> m_levelFilter;

    // The log search's and the jumps' state, the list of its hits and the pause before a
    // typed search runs.
    LogSearchSession m_search;
    std::unique_ptr<LogSearchList> m_searchList;
    QTimer* m_searchDebounce = nullptr;

    TextEdit::EventConnections m_connections;
    TextEdit::Event<> m_textPositionChanged;
    LogPageStateReport m_pageStateReport;
};

} // namespace Velkaris::Demo::Logs
