#pragma once

#include "documents/FileStamp.h"
#include "documents/LoadedDocument.h"
#include "editor/engine/EditorFileFormat.h"
#include "window/AsyncSemaphore.h"
#include "window/MainWindow.h"

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace Velkaris::TextEdit {
class TextDocument;
}

namespace Velkaris::Demo::Editor {
struct OpenedFileText;
}

namespace Velkaris::Demo {

class DocumentTabs;

// Turns file paths into tabs of one window: decides per path how the file is shown, reuses a
// tab that already shows it that way, else adds a placeholder at once and fills it (an editor
// for text, a log view for logs and very large files). Every way of opening a file ends here.
class OpenPipeline
{
public:
    using FileOpenMode = MainWindow::FileOpenMode;
    using TabAction = std::function<void(MainWindow::WorkTab*)>;

    // A tab's content while its file is read: the text and a button that cancels the read
    // through `source`.
    static QWidget* LoadingSurface(const std::shared_ptr<std::stop_source>& source, const QString& text);

    // Ends a tab's load however the loading coroutine leaves: the tab, when still open, stops
    // showing as loading and forgets the load's stop source unless a newer load replaced it.
    struct LoadSettle
    {
        QPointer<MainWindow> Window;
        TabRef Tab;
        std::shared_ptr<std::stop_source> Source;
        ~LoadSettle();
    };

    struct OpenRequest
    {
        TabRef Tab;
        bool IsNew = false;
        FileOpenMode Mode = FileOpenMode::Editor;
        // A new editor tab that will take the document another window shows for the file
        // instead of reading it (as found when the request was made; the load looks again).
        bool Shares = false;

        // "OpenRequest { Tab = 7, IsNew = true, Mode = Editor, Shares = false }"
        QString ToString() const;
    };

    // Files of at most this many bytes are sniffed for log records.
    static constexpr std::int64_t SniffLimit = 104'857'600;
    // Editor opens of larger files ask for (or take the stored) large-file choice.
    static constexpr std::int64_t LargeFileLimit = 104'857'600;
    // Editor opens of larger files (up to the large-file limit) edit page by page.
    static constexpr std::int64_t PagedEditorLimit = 52'428'800;
    // Texts of this many characters and more get their document built on the pool.
    static constexpr int BackgroundBuildLimit = 1'048'576;
    // The editor's comfortable limits: longer texts or lines go to the log view instead.
    static constexpr qsizetype OversizedTextLength = 8'388'608;
    static constexpr qsizetype OversizedLineLength = 65'536;

    explicit OpenPipeline(DocumentTabs& tabs);

    QCoro::Task<> OpenDialogAsync(bool asLog, std::optional<TextEncodingKind> encoding);
    QCoro::Task<> OpenPathsAsync(QStringList paths, std::optional<bool> asLog, std::optional<TextEncodingKind> encoding);
    QCoro::Task<MainWindow::WorkTab*> OpenSinglePathCoreAsync(QString path, bool asLog,
                                                              std::optional<TextEncodingKind> encoding, bool paged,
                                                              TabAction onOpened);
    QCoro::Task<std::optional<OpenRequest>> PrepareOpenAsync(QString path, std::optional<bool> asLog,
                                                             std::optional<TextEncodingKind> encoding, bool paged);
    QCoro::Task<bool> ShouldOpenAsLogAsync(QString path, std::optional<TextEncodingKind> encoding);
    // True: as a log; false: in the paged editor; none: cancelled.
    QCoro::Task<std::optional<bool>> ChooseLargeFileModeAsync(QString fileName, std::int64_t length);
    QCoro::Task<> LoadOpenRequestAsync(OpenRequest request, std::optional<TextEncodingKind> encoding,
                                       TabAction onLoaded);
    QCoro::Task<> LoadFileAsync(TabRef tab, std::optional<TextEncodingKind> encoding);
    QCoro::Task<> AttachOpenedEditorAsync(TabRef tab, std::shared_ptr<Editor::OpenedFileText> opened,
                                          std::optional<TextEncodingKind> encoding, std::stop_token token);
    void AttachLoadedEditor(MainWindow::WorkTab* tab, const LoadedDocument& loaded,
                            std::optional<TextEncodingKind> encoding);
    void AttachDiskSnapshot(MainWindow::WorkTab* tab, const LoadedDocument& loaded,
                            std::shared_ptr<TextEdit::TextDocument> document, std::optional<TextEncodingKind> encoding);
    void AttachDiskSnapshot(MainWindow::WorkTab* tab, std::shared_ptr<TextEdit::TextDocument> document,
                            const FileStamp& stamp, const Editor::EditorFileFormat& format,
                            std::optional<TextEncodingKind> encoding);
    // Whether a text is too big for the editor: more than 8,388,608 characters, or a line
    // (ended by LF or CR) of more than 65,536.
    static bool IsOversizedEditorText(QStringView text);

    // A tab of this window that already shows the file: not a paged draft, not a deferred
    // tab of a draft page, and (when given) opening as a log exactly when asked.
    MainWindow::WorkTab* FindReusableTab(const QString& fullPath, std::optional<bool> opensAsLog) const;

    // The encoding in which a load of the file into `tab` takes the document another window
    // shows instead of reading the file: the given encoding, or with none given the one a
    // read would detect (named by the file's byte-order mark, UTF-8 without one). None when
    // no other tab shows the file in an editor in that encoding.
    std::optional<TextEncodingKind> ShareEncoding(const QString& fullPath, std::optional<TextEncodingKind> encoding,
                                                  const MainWindow::WorkTab* tab = nullptr);

    // Awaited between reading a file and showing it in the editor (tests slow the load down).
    std::function<QCoro::Task<>()> BeforeAttach;
    // Replaces the large-file dialog (tests answer it); none shows the dialog.
    std::function<QCoro::Task<std::optional<bool>>(QString, std::int64_t)> LargeFileChooser;

    // Reads an open, unmodified tab's file again in the encoding.
    QCoro::Task<> ReloadAsync(TabRef tab, TextEncodingKind encoding);
    // Records the tab's file among the recent files through the sessions work (nothing
    // without it); none, or the message for the status line.
    QCoro::Task<std::optional<QString>> RecordRecentAsync(TabRef tab);
    // A ".vke" file: the password, then the read-only viewer (never a tab).
    QCoro::Task<> DecryptTabPathAsync(QString fullPath);
    void RestorePagedEditorCaret(MainWindow::WorkTab* tab, std::optional<std::int64_t> offset, bool focus);

    // A file read on the pool ahead of its tab's load: started while the window paints the
    // placeholders, taken by the load.
    class ReadAhead;

private:
    QCoro::Task<std::optional<OpenRequest>> PrepareOpenAsync(QString path, std::optional<bool> asLog,
                                                             std::optional<TextEncodingKind> encoding, bool paged,
                                                             bool readAhead);
    // With `readAfter`, the pool thread that finds no log records goes on to read the file.
    QCoro::Task<bool> ShouldOpenAsLogAsync(QString path, std::optional<TextEncodingKind> encoding,
                                           std::shared_ptr<ReadAhead> readAfter);
    // The answer of ShouldOpenAsLogAsync when the file's content is not needed for it.
    std::optional<bool> LogAnswerWithoutSniff(const QString& path) const;
    // A read started ahead for a tab, and the document gate when the read may build a large
    // document under it.
    struct AheadRead
    {
        std::shared_ptr<ReadAhead> Read;
        AsyncSemaphoreGuard Gate;
    };
    // The read started ahead for the tab, taken out of the pipeline; none without one.
    AheadRead TakeReadAhead(std::int64_t tabId);
    // Cancels the tab's read ahead that no load took, releasing its gate and its editor.
    void DropReadAhead(std::int64_t tabId);
    // Lets the tab's read ahead build its document on the pool once read, also a large one:
    // takes the session's document gate for it when that gate is free and no window shows the
    // file yet. The gate is held until the load attaches the document or ends.
    void BuildAheadUnderGate(std::int64_t tabId);
    // Attaches an editor to the text read, over `built` when its document was made on the pool
    // (`gate` held by then when the document is large).
    QCoro::Task<> AttachReadAsync(TabRef tab, std::shared_ptr<Editor::OpenedFileText> opened,
                                  std::shared_ptr<TextEdit::TextDocument> built,
                                  std::optional<TextEncodingKind> encoding, std::stop_token token,
                                  AsyncSemaphoreGuard gate = {});
    // Cancels, when an open ends, the reads ahead its loads did not take.
    struct DroppedReads
    {
        OpenPipeline* Pipeline;
        QPointer<MainWindow> Window;
        std::vector<std::int64_t> Tabs;
        ~DroppedReads();
    };
    bool WindowGone() const;
    // Paints the placeholders, then gives the event loop one turn.
    QCoro::Task<> YieldToPaintAsync();
    // Rounds of posted layout requests settled before that paint: a tab's content, its page
    // stack, the group and the window above ask one after another.
    static constexpr int LayoutPasses = 4;
    void RunFocus(MainWindow::WorkTab* tab, QWidget* focused);

    DocumentTabs& m_tabs;
    // Reads started ahead, by tab id, until their load takes them or the open ends.
    std::map<std::int64_t, AheadRead> m_readsAhead;
};

} // namespace Velkaris::Demo
