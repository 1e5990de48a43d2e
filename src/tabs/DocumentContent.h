#pragma once

#include "documents/FileStamp.h"
#include "editor/engine/EditorFileFormat.h"
#include "editor/engine/TextOperationsJson.h"
#include "storage/SessionRecords.h"
#include "window/MainWindow.h"
#include "window/TabContent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class QLabel;
class QWidget;

namespace Velkaris::Demo {

class LogView;

// What a log or paged-editor tab keeps of its log view. The view is the tab's own; the flags
// are the view's page state as last read (`LogMode::ReadViewState`), which the window's menus,
// toolbar and drag ask for.
struct LogContent
{
    std::shared_ptr<LogView> View;
    // The view's control, shown as the tab's content.
    QWidget* Widget = nullptr;
    bool EditsPages = false;
    bool CanFilterLevels = false;
    bool HasPendingEdit = false;
    // The record of a stored draft the view shows page by page; none for a file.
    std::optional<SessionTab> PagedDraft;
};

// The background JSON check of an editor's text: its run (linked to the window's
// cancellation), the problem it shows and the bar above the editor showing it, made when a
// check first finds an error.
struct JsonCheckState
{
    std::shared_ptr<std::stop_source> Run;
    std::optional<Editor::JsonProblem> LastProblem;
    QWidget* Bar = nullptr;
    QLabel* BarText = nullptr;
    // The user turned the check off for this tab (kept in the session).
    bool ValidationDisabled = false;
};

// The editor holds the file exactly as read at this stamp, with this requested encoding (none:
// detected): a check of the file that finds this stamp needs no read.
struct DiskSnapshotState
{
    FileStamp Stamp;
    std::optional<TextEncodingKind> Encoding;
};

// What a document tab knows of its file on disk and how it reads it.
struct FileContent
{
    // The file as last read or written; none for a tab without a file, or before its read.
    std::optional<FileStamp> Stamp;
    // What the status line says of the file (missing, changed, refreshed); none when all is well.
    std::optional<QString> DiskStatus;
    std::optional<DiskSnapshotState> DiskSnapshot;
    // The encoding the file was read or saved in, when the user or the file chose it.
    std::optional<TextEncodingKind> EncodingOverride;
    // The encoding a closed tab reopened with was read in; it outranks the text's own.
    std::optional<TextEncodingKind> DiskEncoding;
    // Reads detect the encoding rather than keep the text's.
    bool AutoDetectEncoding = true;
};

// The content of a document tab: an editor, a log view or a paged editor of a file, a draft or
// an untitled text. The tab switches between them in place ("Режим лога"), so one content
// keeps the parts of every mode; the log part is empty while the editor shows.
class DocumentContent final : public TabContent
{
public:
    LogContent Log;
    JsonCheckState Json;
    FileContent File;
    // New text (a new tab, a tool's result) is UTF-8 and breaks its lines with LF; opened
    // files bring their own. An editor's is its document's (`DocumentFileState`).
    Editor::EditorFileFormat Format = Editor::EditorFileFormat::From(TextEncodingKind::Utf8, LineEndingKind::Lf);
    // Raised by every edit of the text and every change of what shows it: work that read the
    // text applies its result only while this is unchanged.
    std::int64_t Revision = 0;
    // The clean-up list: what attaching an editor or a log view wired, undone in order.
    std::vector<std::function<void()>> Disposers;
    // The running load or mode switch; linked to the window's cancellation.
    std::shared_ptr<std::stop_source> LoadCancellation;
    // How the file was asked to open; none for a tab opened otherwise (a draft, new text).
    std::optional<MainWindow::FileOpenMode> OpenMode;
    // The text came from a draft with changes the file does not have: unsaved whatever the
    // editor's saved point says, until a save or a reload.
    bool RestoredDirty = false;
    bool IsAttachingLog = false;
    // What the tab is busy with (see `TabContent`).
    bool Loading = false;
    bool Saving = false;
    bool Mounting = false;
    bool Closing = false;
    // The tab follows its file's changes on disk by itself.
    bool AutoRefresh = true;

    QWidget* View() const override { return Log.Widget; }
    bool HasPendingEdit() const override { return Log.Widget && Log.HasPendingEdit; }
    bool EditsPages() const override { return Log.Widget && Log.EditsPages; }
    bool ShowsStoredDraft() const override { return Log.PagedDraft.has_value(); }
    bool CanFilterLevels() const override { return Log.Widget && Log.CanFilterLevels; }
    bool TakesTextAppearance() const override { return Log.Widget || Log.View; }
    bool OpensAsView() const override
    {
        return OpenMode == MainWindow::FileOpenMode::PagedEditor || OpenMode == MainWindow::FileOpenMode::Log;
    }
    bool OpensPageEditor() const override { return OpenMode == MainWindow::FileOpenMode::PagedEditor; }
    bool IsAttachingView() const override { return IsAttachingLog; }
    bool HasRestoredEdits() const override { return RestoredDirty; }
    bool FollowsDisk() const override { return AutoRefresh; }
    bool IsLoading() const override { return Loading; }
    bool IsSaving() const override { return Saving; }
    bool IsMounting() const override { return Mounting; }
    bool IsClosing() const override { return Closing; }
    std::unique_ptr<TabContent> MovedCopy(bool reopensFromRecord) const override;
    void ReleaseWiring() override;
};

// The tab's document content; null while it has none (nothing was attached yet) or when it
// shows other content (a console, a terminal, a tool).
DocumentContent* DocumentContentOf(const MainWindow::WorkTab& tab);
// The tab's document content, made when the tab has none yet. Asking it of a tab showing
// other content is a fault of the caller and raises.
DocumentContent& DocumentContentFor(MainWindow::WorkTab& tab);
// The tab's JSON check as it stands; an unchecked state for a tab without document content.
const JsonCheckState& TabJsonCheck(const MainWindow::WorkTab& tab);
// What the tab knows of its file; nothing known for a tab without document content.
const FileContent& TabFile(const MainWindow::WorkTab& tab);
// The tab's text format; new text's (UTF-8, LF) for a tab without document content.
Editor::EditorFileFormat TabFormat(const MainWindow::WorkTab& tab);
// The tab's text revision; 0 for a tab without document content.
std::int64_t TabRevision(const MainWindow::WorkTab& tab);
// Whether the tab's text holds restored changes its file does not have.
bool TabRestoredDirty(const MainWindow::WorkTab& tab);
// Whether the tab follows its file on disk; a tab without document content does.
bool TabFollowsDisk(const MainWindow::WorkTab& tab);
// The encoding a new read of the tab's file asks for; none: detect it.
std::optional<TextEncodingKind> TabReadEncoding(const MainWindow::WorkTab& tab);
// The tab's content switches its own log mode (a console tab).
bool SwitchesOwnLogMode(const MainWindow::WorkTab& tab);
// The log view the tab shows; none while an editor (or other content) shows.
std::shared_ptr<LogView> TabLogView(const MainWindow::WorkTab& tab);
// The record of the stored draft the tab shows page by page; none for any other tab.
const std::optional<SessionTab>& TabPagedDraft(const MainWindow::WorkTab& tab);

} // namespace Velkaris::Demo
