#pragma once

#include "documents/FileStamp.h"
#include "documents/TextFormat.h"
#include "editor/engine/TextMatcher.h"
#include "logs/engine/LogUnits.h"
#include "storage/LogTabState.h"
#include "textedit/document/Event.h"

#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class QWidget;

namespace Velkaris::Demo {

// One hit of a search over a log view's file.
struct LogSearchHit
{
    // The start of the hit's line, and its number as the view shows it when known.
    Logs::FileOffset Offset;
    std::optional<Logs::LineNumber> LineNumber;
    QString Preview;
    int MatchIndex = 0;
    int MatchLength = 0;
    std::int64_t LineLengthBytes = 0;
    QString LineDigest;
    bool WasIncomplete = false;
};

// One page of search hits and where the next page starts.
struct LogSearchPage
{
    std::vector<LogSearchHit> Hits;
    std::optional<Logs::FileOffset> NextCursor;
    bool HasMore = false;
    std::optional<QString> Message;
};

// The log view shown by log and paged-editor tabs: a file read page by page, optionally with
// its pages edited. The document tabs use nothing of a view but these members.
class LogView
{
public:
    // The identity of the shown log content that a workspace search is made against.
    struct LogSearchSnapshot
    {
        std::int64_t Generation = 0;
        std::optional<FileStamp> Stamp;
        Logs::ByteCount Length;
        Logs::FileOffset HiddenOffset;
        QString PrefixWitness;
        // The view's own frozen record of the search, which only that view reads back.
        std::shared_ptr<const void> Reader;
        int Levels = 127;
    };
    // The caret of the shown page: its line's number as shown, the selection length and whether
    // the number is the page's (the file's is not known yet).
    struct Position
    {
        Logs::LineNumber Line;
        std::int64_t SelectionLength = 0;
        bool IsPage = false;
    };
    // Called with the new file's path, its SHA-256, the page offset, the caret offset, the focus
    // flag and a token when a draft shown page by page has a page saved.
    using DraftPageSavedHandler =
        std::function<QCoro::Task<>(QString, QString, Logs::FileOffset, std::int32_t, bool, std::stop_token)>;

    virtual ~LogView() = default;

    // The control shown as the tab's content.
    virtual QWidget* Widget() = 0;
    // The first page's load, started by the constructor; awaiting it rethrows its failure.
    virtual bool FirstLoadFinished() const = 0;
    virtual QCoro::Task<> FirstLoadAsync() = 0;

    virtual bool WordWrap() const = 0;
    virtual void SetWordWrap(bool on) = 0;
    virtual void SetFont(const QString& family, double size) = 0;
    virtual bool AutoRefresh() const = 0;
    virtual void SetAutoRefresh(bool on) = 0;
    virtual void SetStatus(const QString& text) = 0;
    TextEdit::Event<const QString&>& StatusChanged() { return m_statusChanged; }
    TextEdit::Event<>& TextPositionChanged() { return m_textPositionChanged; }
    // What the window keeps of the view changed: the paged-editor mode, a pending page edit,
    // the level filter's availability or the file's length.
    TextEdit::Event<>& PageStateChanged() { return m_pageStateChanged; }
    virtual std::optional<Position> TextPosition() const = 0;
    virtual std::optional<Logs::LineCount> DisplayLineCount() const = 0;
    virtual std::optional<Logs::LineCount> KnownLineCount() const = 0;
    virtual std::optional<Logs::FileOffset> CurrentOffset() const = 0;
    virtual Logs::ByteCount FileLength() const = 0;
    virtual TextEncodingKind Encoding() const = 0;
    virtual Logs::LogTabState CaptureState() const = 0;
    // The unsaved page edit a session checkpoint keeps; given back to a new view in its
    // state's PageEdit, it reopens as the open edit (or, over a changed page, as a draft).
    virtual std::optional<Logs::PendingPageEdit> CapturePendingPageEdit() const { return std::nullopt; }

    // The level filter above the text: whether this view may filter, and opening it.
    virtual bool CanFilterLevels() const { return false; }
    virtual void OpenLevelFilter() {}

    // Page editing.
    virtual bool EditLoadedPages() const = 0;
    virtual bool HasPendingEdit() const = 0;
    // A page save is being written (leaving the view must wait for it).
    virtual bool PageSaveRunning() const { return false; }
    virtual bool HasPageEditor() const = 0;
    virtual QCoro::Task<> SavePageEditAsync() = 0;
    virtual void DiscardPageEdits() = 0;
    virtual void RestorePageCaret(std::int32_t caretOffset, bool focus) = 0;
    virtual void FocusPageEditor() = 0;
    virtual bool TryBeginModeSwitch() = 0;
    virtual void EndModeSwitch() = 0;
    virtual void SetPageDraftCallback(std::function<void(const QString&)> callback) = 0;
    virtual void SetDraftPageSaved(DraftPageSavedHandler handler) = 0;

    virtual void Close() = 0;
    virtual void SetWindowCloseInputBlocked(bool blocked) = 0;
    virtual void ReportConsoleDisconnected(const QString& message) = 0;

    // Search.
    virtual void FocusSearch() = 0;
    virtual bool CloseSearch() = 0;
    virtual QCoro::Task<> NavigateMatchAsync(bool backward) = 0;
    virtual LogSearchSnapshot CaptureSearchSnapshot() const = 0;
    virtual bool IsSearchSnapshotCurrent(const LogSearchSnapshot& snapshot) const = 0;
    virtual QCoro::Task<LogSearchPage> SearchSnapshotAsync(LogSearchSnapshot snapshot, Editor::SearchOptions options,
                                                           std::optional<Logs::FileOffset> cursor, int maximumHits,
                                                           std::stop_token token, std::int64_t scanLimit) = 0;
    virtual QCoro::Task<bool> NavigateToSearchHitAsync(LogSearchSnapshot snapshot, LogSearchHit hit,
                                                       std::stop_token token, bool flag) = 0;
    virtual void SetWorkspaceSearchMatch(std::optional<LogSearchHit> hit, Logs::ByteCount snapshotLength) = 0;

    // Another maker of log views (path, encoding, state, title, known line count, console
    // capture) for tests; without one the log viewer's own view is made.
    using Factory = std::function<std::shared_ptr<LogView>(const QString& path, std::optional<TextEncodingKind> encoding,
                                                           const Logs::LogTabState& state,
                                                           const std::optional<QString>& title,
                                                           std::optional<std::int64_t> startOffset, QObject* console)>;
    static void SetFactory(Factory factory);
    static const Factory& CurrentFactory();

protected:
    TextEdit::Event<const QString&> m_statusChanged;
    TextEdit::Event<> m_textPositionChanged;
    TextEdit::Event<> m_pageStateChanged;
};

} // namespace Velkaris::Demo
