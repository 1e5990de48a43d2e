#include "tabs/OpenPipeline.h"
#include "tabs/DocumentContent.h"
#include "window/SessionsPort.h"

#include "documents/DocumentFiles.h"
#include "documents/EncryptedTabFile.h"
#include "editor/engine/OpenedFileText.h"
#include "logs/engine/LogLevels.h"
#include "platform/Errors.h"
#include "platform/FileExtensions.h"
#include "platform/FileSystem.h"
#include "tabs/DocumentFileState.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "ui/AfterPendingPaints.h"
#include "window/AsyncSlot.h"
#include "platform/Pool.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QCoroSignal>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QThreadPool>
#include <QCoroTimer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <atomic>
#include <coroutine>
#include <mutex>

namespace Velkaris::Demo {

namespace {

QString ModeName(MainWindow::FileOpenMode mode)
{
    switch (mode) {
    case MainWindow::FileOpenMode::Editor:
        return QStringLiteral("Editor");
    case MainWindow::FileOpenMode::PagedEditor:
        return QStringLiteral("PagedEditor");
    case MainWindow::FileOpenMode::Log:
        return QStringLiteral("Log");
    }
    return QString::number(int(mode));
}

QString ErrorMessage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Platform::Error& failure) {
        return failure.Message();
    } catch (...) {
        return QString();
    }
}

// Hands a result made on a pool thread to the one coroutine of the UI thread that awaits it.
// The pool calls Finish once the result is written; a waiter already suspended resumes on the
// UI thread's next turn, and one that comes later goes on at once.
class PoolHandOver
{
public:
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }
    void Wait(std::coroutine_handle<> waiter) noexcept { m_waiter = waiter; }
    // On the pool thread. `owner` keeps this alive until the resume has run on `home`.
    void Finish(QObject* home, std::shared_ptr<void> owner)
    {
        m_finished.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(home, [this, owner = std::move(owner)] {
            if (std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
                waiter.resume();
        }, Qt::QueuedConnection);
    }

private:
    std::atomic<bool> m_finished{false};
    std::coroutine_handle<> m_waiter;
};

// The placeholder a tab shows until its file is read.
QWidget* WaitingText(const QString& text)
{
    auto* box = new QWidget();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(18, 18, 18, 18);
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("LoadingText"));
    label->setAccessibleName(text);
    layout->addWidget(label);
    layout->addStretch(1);
    return box;
}

} // namespace

// One file read and decoded on the pool, its document built there too, reported back to the
// UI thread that started it. Cancelled through `Source`, which the window's closing reaches.
class OpenPipeline::ReadAhead : public std::enable_shared_from_this<ReadAhead>
{
public:
    ReadAhead(QString path, std::optional<TextEncodingKind> encoding, std::int64_t bytes,
              const std::stop_token& windowToken)
        : Path(std::move(path)), Encoding(encoding), Bytes(bytes), Source(std::make_shared<std::stop_source>()),
          m_home(QAbstractEventDispatcher::instance()), m_ui(QThread::currentThread()),
          m_linked(windowToken, Stopper{Source})
    {
    }

    const QString Path;
    const std::optional<TextEncodingKind> Encoding;
    // The file's length when the open looked at it.
    const std::int64_t Bytes;
    const std::shared_ptr<std::stop_source> Source;
    // Set before the read is handed to a pool thread (by a sniff that may run it, or Start).
    bool Started = false;
    // The results, once Done: the file's text and format, and for a text below the
    // background build limit (or any text, once AllowLargeBuild) its document (the text moved
    // into it); or the read's error.
    std::shared_ptr<Editor::OpenedFileText> Opened = std::make_shared<Editor::OpenedFileText>();
    std::shared_ptr<TextEdit::TextDocument> Document;
    std::exception_ptr Error;

    // Whether the pool has finished: its results may be taken now.
    bool Done() const { return m_handOver.Finished(); }
    // Lets the pool build a document of the background build limit or more too, once the
    // file is read (the caller holds the document gate for it); false when the read is
    // already over.
    bool AllowLargeBuild()
    {
        const std::lock_guard lock(m_buildLock);
        if (m_readEnded)
            return false;
        m_largeBuild = true;
        return true;
    }
    void Start()
    {
        Started = true;
        QThreadPool::globalInstance()->start([self = shared_from_this()] { self->Run(); });
    }
    void Cancel() { Source->request_stop(); }

    // On a pool thread.
    void Run()
    {
        try {
            *Opened = Editor::OpenedFileText::Read(Path, Encoding, Source->get_token());
            bool large = false;
            {
                const std::lock_guard lock(m_buildLock);
                m_readEnded = true;
                large = m_largeBuild;
            }
            Platform::ThrowIfCancellationRequested(Source->get_token());
            // A large document is built only under the session's document gate, so that two
            // windows opening one file build it once: here only when the load took the gate
            // for it before the read ended. A smaller one is built here at once.
            if (Opened->Length < OpenPipeline::BackgroundBuildLimit || large) {
                Document = std::make_shared<TextEdit::TextDocument>(std::move(Opened->Text));
                Document->SetOwnerThread(m_ui);
            }
        } catch (...) {
            Error = std::current_exception();
            Document.reset();
        }
        {
            // An end of the read never seen above (an error) still closes the hand-over.
            const std::lock_guard lock(m_buildLock);
            m_readEnded = true;
        }
        m_handOver.Finish(m_home, shared_from_this());
    }

    // co_await read.Finished(): goes on at once when the read is done, else once it is.
    struct Awaiter
    {
        ReadAhead* Read;
        bool await_ready() const noexcept { return Read->Done(); }
        void await_suspend(std::coroutine_handle<> awaiting) noexcept { Read->m_handOver.Wait(awaiting); }
        void await_resume() const
        {
            if (Read->Error)
                std::rethrow_exception(Read->Error);
        }
    };
    Awaiter Finished() { return Awaiter{this}; }

private:
    struct Stopper
    {
        std::shared_ptr<std::stop_source> Source;
        void operator()() const { Source->request_stop(); }
    };

    QObject* m_home;
    QThread* m_ui;
    // Finished by the pool once the results are written; the UI thread reads them after it.
    PoolHandOver m_handOver;
    std::mutex m_buildLock;
    bool m_readEnded = false;
    bool m_largeBuild = false;
    std::stop_callback<Stopper> m_linked;
};

QWidget* OpenPipeline::LoadingSurface(const std::shared_ptr<std::stop_source>& source, const QString& text)
{
    QWidget* box = WaitingText(text);
    auto* cancel = new QPushButton(QStringLiteral("Отменить загрузку"));
    cancel->setObjectName(QStringLiteral("CancelLoading"));
    std::weak_ptr<std::stop_source> weak = source;
    QObject::connect(cancel, &QPushButton::clicked, cancel, [weak] {
        if (auto held = weak.lock())
            held->request_stop();
    });
    static_cast<QVBoxLayout*>(box->layout())->insertWidget(1, cancel, 0, Qt::AlignLeft);
    return box;
}

OpenPipeline::LoadSettle::~LoadSettle()
{
    MainWindow::WorkTab* settled = Tab.Get();
    if (!Window || !settled || !Window->Owns(*settled))
        return;
    DocumentContentFor(*settled).Loading = false;
    settled->RefreshHeaderMark();
    if (DocumentContent* content = DocumentContentOf(*settled); content && content->LoadCancellation == Source)
        content->LoadCancellation.reset();
}

QString OpenPipeline::OpenRequest::ToString() const
{
    return QStringLiteral("OpenRequest { Tab = %1, IsNew = %2, Mode = %3, Shares = %4 }")
        .arg(Tab.Get() ? QString::number(Tab.Get()->Id) : QStringLiteral("null"), IsNew ? QStringLiteral("true") : QStringLiteral("false"),
             ModeName(Mode), Shares ? QStringLiteral("true") : QStringLiteral("false"));
}

OpenPipeline::OpenPipeline(DocumentTabs& tabs) : m_tabs(tabs) {}

bool OpenPipeline::WindowGone() const
{
    return m_tabs.Window().IsClosing() || m_tabs.Window().IsClosed();
}

bool OpenPipeline::IsOversizedEditorText(QStringView text)
{
    if (text.size() > OversizedTextLength)
        return true;
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\r') {
            run = 0;
        } else if (++run > OversizedLineLength) {
            return true;
        }
    }
    return false;
}

MainWindow::WorkTab* OpenPipeline::FindReusableTab(const QString& fullPath, std::optional<bool> opensAsLog) const
{
    for (const auto& [id, owned] : m_tabs.Window().TabsById()) {
        MainWindow::WorkTab* tab = owned.get();
        if (TabPagedDraft(*tab) || (tab->DeferredTab && tab->DeferredTab->DraftOffset))
            continue;
        if (!tab->Path || !Platform::SamePath(*tab->Path, fullPath))
            continue;
        if (opensAsLog && tab->OpensAsLog() != *opensAsLog)
            continue;
        return tab;
    }
    return nullptr;
}

QCoro::Task<> OpenPipeline::OpenDialogAsync(bool asLog, std::optional<TextEncodingKind> encoding)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    const MainWindow::FileType& files = MainWindow::OpenFileType();
    const MainWindow::FileType& encrypted = MainWindow::EncryptedFileType();
    const QStringList filters{files.Name + QStringLiteral(" (") + files.Patterns.join(u' ') + u')',
                              encrypted.Name + QStringLiteral(" (") + encrypted.Patterns.join(u' ') + u')',
                              QStringLiteral("All (*)")};
    QPointer<QFileDialog> dialog = new QFileDialog(&window, asLog ? QStringLiteral("Открыть как лог")
                                                                  : QStringLiteral("Открыть файлы"));
    dialog->setObjectName(QStringLiteral("OpenFilesDialog"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setNameFilters(filters);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
    QStringList paths;
    if (dialog) {
        if (answer == QDialog::Accepted)
            for (const QUrl& url : dialog->selectedUrls())
                if (url.isLocalFile())
                    paths.append(url.toLocalFile());
        dialog->deleteLater();
    }
    if (!self || paths.isEmpty())
        co_return;
    co_await OpenPathsAsync(paths, asLog, encoding);
}

QCoro::Task<> OpenPipeline::YieldToPaintAsync()
{
    // One frame for everything the new tabs changed: the layouts they asked for first (each
    // pass may ask its parents for another), then the pending paint of the whole window, so
    // the placeholders are not painted once before their layout and again after it.
    // Every control shown for the first time also posts a later repaint of itself; taken into
    // this frame, they cost no second paint of the same placeholders.
    MainWindow& window = m_tabs.Window();
    for (int pass = 0; pass < LayoutPasses; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    QCoreApplication::sendPostedEvents(window.window(), QEvent::UpdateRequest);
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
}

std::optional<TextEncodingKind> OpenPipeline::ShareEncoding(const QString& fullPath,
                                                           std::optional<TextEncodingKind> encoding,
                                                           const MainWindow::WorkTab* tab)
{
    EditorAttachment& editors = m_tabs.Editors();
    if (encoding)
        return editors.ShareSource(fullPath, *encoding, tab) ? encoding : std::nullopt;
    const std::vector<EditorAttachment::View> views = editors.FileViews(fullPath);
    if (std::none_of(views.begin(), views.end(),
                     [tab](const EditorAttachment::View& view) { return view.second != tab && view.second->Editor; }))
        return std::nullopt;
    // Only the mark is read, of a file another window has just read. A file that cannot be
    // read is left to the read, which says why.
    std::array<std::byte, 4> head{};
    std::size_t length = 0;
    try {
        length = Platform::ReadFull(Platform::OpenForRead(fullPath).Get(), head);
    } catch (const Platform::Error&) {
        return std::nullopt;
    }
    const TextEncodingKind detected =
        DocumentFiles::EncodingFromPreamble(QByteArrayView(reinterpret_cast<const char*>(head.data()), qsizetype(length)));
    return editors.ShareSource(fullPath, detected, tab) ? std::optional(detected) : std::nullopt;
}

OpenPipeline::AheadRead OpenPipeline::TakeReadAhead(std::int64_t tabId)
{
    auto found = m_readsAhead.find(tabId);
    if (found == m_readsAhead.end())
        return {};
    AheadRead read = std::move(found->second);
    m_readsAhead.erase(found);
    return read;
}

void OpenPipeline::BuildAheadUnderGate(std::int64_t tabId)
{
    auto found = m_readsAhead.find(tabId);
    if (found == m_readsAhead.end() || found->second.Gate.Holds())
        return;
    const std::shared_ptr<ReadAhead>& read = found->second.Read;
    // A text of fewer bytes has fewer characters than the limit (no encoding takes less than a
    // byte a character), and its document is built on the pool anyway.
    if (read->Bytes < BackgroundBuildLimit || read->Done())
        return;
    // Another window showing the file shares its document instead.
    for (const EditorAttachment::View& view : m_tabs.Editors().FileViews(read->Path))
        if (view.second->Editor)
            return;
    AsyncSemaphore& documents = m_tabs.Window().Session()->DocumentGate();
    if (!documents.TryAcquire())
        return;
    AsyncSemaphoreGuard gate(documents);
    if (read->AllowLargeBuild())
        found->second.Gate = std::move(gate);
}

OpenPipeline::DroppedReads::~DroppedReads()
{
    if (!Window)
        return;
    for (const std::int64_t id : Tabs)
        Pipeline->DropReadAhead(id);
}

void OpenPipeline::DropReadAhead(std::int64_t tabId)
{
    if (const std::shared_ptr<ReadAhead> read = TakeReadAhead(tabId).Read) {
        read->Cancel();
        // Its load never ran: nor does the editor made for it.
        m_tabs.Editors().DropPreparedEditor(tabId);
    }
}

void OpenPipeline::RunFocus(MainWindow::WorkTab* tab, QWidget* focused)
{
    if (m_tabs.CurrentTab(tab))
        m_tabs.Window().QueueEditorFocus(tab, focused);
}

QCoro::Task<> OpenPipeline::OpenPathsAsync(QStringList paths, std::optional<bool> asLog,
                                           std::optional<TextEncodingKind> encoding)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    TabRef lastTab;
    std::vector<OpenRequest> kept;
    // The loads below rewrite the status line; a path that could not be opened is said last.
    std::optional<QString> refusal;
    // The first file is read ahead; loads run one after another, so the others wait.
    DroppedReads dropped{this, self, {}};
    bool first = true;
    for (const QString& path : std::as_const(paths)) {
        std::optional<OpenRequest> request;
        const bool readAhead = std::exchange(first, false);
        try {
            request = co_await PrepareOpenAsync(path, asLog, encoding, false, readAhead);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (!MainWindow::IsUserError(error))
                throw;
            if (!self)
                co_return;
            refusal = ErrorMessage(error);
            window.SetStatus(*refusal);
            continue;
        }
        if (!self)
            co_return;
        const MainWindow::WorkTab* prepared = request ? request->Tab.Get() : nullptr;
        if (!prepared)
            continue;
        lastTab = request->Tab;
        dropped.Tabs.push_back(prepared->Id);
        if (request->IsNew || encoding)
            kept.push_back(*request);
    }
    // Tabs closed while later paths were prepared are not selected or loaded.
    MainWindow::WorkTab* last = m_tabs.CurrentTab(lastTab);
    // Every path is prepared: the first load may hold the document gate from now on.
    if (const MainWindow::WorkTab* firstLoad = kept.empty() ? nullptr : m_tabs.CurrentTab(kept.front().Tab))
        BuildAheadUnderGate(firstLoad->Id);
    // Guarded: the focused control may go while the files load (the open dialog's field and
    // the home page do).
    QPointer<QWidget> focused = QApplication::focusWidget();
    if (last) {
        window.Select(last);
        if (last->Editor && (!encoding || last->Dirty))
            RunFocus(last, focused.data());
    }

    // Placeholders and the selected tab are painted before the first file is read. A log
    // view reads no more than its first page, on the pool, and paints that page in place of
    // the placeholder: when only logs open, the extra frame would only delay that page. A
    // file another window shows is not read at all: its tab shows that window's document at
    // once, so when every load is such a share, the placeholders would only be painted to be
    // replaced.
    const bool noRead = !kept.empty() && std::all_of(kept.begin(), kept.end(), [](const OpenRequest& request) {
        return request.Mode == FileOpenMode::Log || request.Shares;
    });
    if (!noRead)
        co_await YieldToPaintAsync();
    if (!self)
        co_return;
    for (const OpenRequest& request : kept) {
        if (!self || window.IsClosed())
            co_return;
        // The read ahead of a tab closed meanwhile (and the gate it may hold) goes before the
        // next load, which may wait for that gate.
        for (const std::int64_t id : dropped.Tabs)
            if (window.TabsById().find(id) == window.TabsById().end())
                DropReadAhead(id);
        TabAction focus;
        if (const MainWindow::WorkTab* loading = request.Tab.Get(); loading && loading == lastTab.Get())
            focus = [this, focused](MainWindow::WorkTab* tab) { RunFocus(tab, focused.data()); };
        const OpenRequest current = request;
        MainWindow::Action load = [this, current, encoding, focus]() -> QCoro::Task<> {
            return LoadOpenRequestAsync(current, encoding, focus);
        };
        co_await window.GuardAsync(load);
        // A load that did not take its read ahead (it failed first) lets it go, with its gate.
        if (self && !window.IsClosed() && !dropped.Tabs.empty())
            DropReadAhead(dropped.Tabs.front());
    }
    if (refusal && self && !window.IsClosed())
        window.SetStatus(*refusal);
}

QCoro::Task<MainWindow::WorkTab*> OpenPipeline::OpenSinglePathCoreAsync(QString path, bool asLog,
                                                                        std::optional<TextEncodingKind> encoding,
                                                                        bool paged, TabAction onOpened)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    const std::optional<OpenRequest> request = co_await PrepareOpenAsync(path, asLog, encoding, paged, true);
    MainWindow::WorkTab* prepared = request ? m_tabs.CurrentTab(request->Tab) : nullptr;
    if (!prepared)
        co_return nullptr;
    DroppedReads dropped{this, QPointer<MainWindow>(&window), {prepared->Id}};
    if (request->IsNew)
        BuildAheadUnderGate(prepared->Id);
    QPointer<QWidget> focused = QApplication::focusWidget();
    window.Select(prepared);
    // A named local: made inside the co_await operand, GCC 12 would destroy it twice.
    TabAction loaded = [this, onOpened, focused](MainWindow::WorkTab* tab) {
        if (onOpened)
            onOpened(tab);
        RunFocus(tab, focused.data());
    };
    QCoro::Task<> load = LoadOpenRequestAsync(*request, encoding, loaded);
    co_await std::move(load);
    co_return self ? m_tabs.CurrentTab(request->Tab) : nullptr;
}

QCoro::Task<std::optional<OpenPipeline::OpenRequest>> OpenPipeline::PrepareOpenAsync(
    QString path, std::optional<bool> asLog, std::optional<TextEncodingKind> encoding, bool paged)
{
    return PrepareOpenAsync(std::move(path), asLog, encoding, paged, false);
}

QCoro::Task<std::optional<OpenPipeline::OpenRequest>> OpenPipeline::PrepareOpenAsync(
    QString path, std::optional<bool> asLog, std::optional<TextEncodingKind> encoding, bool paged, bool readAhead)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    if (WindowGone())
        co_return std::nullopt;
    const QString fullPath = Platform::FullPath(path);
    if (EncryptedTabFile::HasExtension(fullPath)) {
        co_await DecryptTabPathAsync(fullPath);
        co_return std::nullopt;
    }
    const QFileInfo file(fullPath);
    if (!file.exists())
        throw Platform::Error(Platform::ErrorKind::FileNotFound, QStringLiteral("Файл не найден. ") + fullPath);
    const std::int64_t length = file.size();
    // A file that will open in a new editor tab is read while the window paints its
    // placeholder (the text is used only after that paint); a sniff that finds it no log goes
    // straight on to read it. Whatever turns the open another way cancels the read.
    std::shared_ptr<ReadAhead> ahead;
    // Whether the file is a log without a look at its content (none: its sniff decides).
    std::optional<bool> knownLog;
    if (!asLog && length <= SniffLimit)
        knownLog = LogAnswerWithoutSniff(fullPath);
    // A file another window shows, in the encoding this open would use, is not read at all.
    const bool shares = !paged && !asLog.value_or(false) && !knownLog.value_or(false) &&
                        ShareEncoding(fullPath, encoding).has_value();
    if (readAhead && !paged && !encoding && !asLog.value_or(false) && !knownLog.value_or(false) &&
        length <= PagedEditorLimit && !FindReusableTab(fullPath, false) && !shares)
        ahead = std::make_shared<ReadAhead>(fullPath, encoding, length, window.WindowToken());
    struct Unused
    {
        std::shared_ptr<ReadAhead>& Read;
        ~Unused()
        {
            if (Read)
                Read->Cancel();
        }
    } unused{ahead};
    bool openAsLog = false;
    if (asLog)
        openAsLog = *asLog;
    else if (knownLog)
        openAsLog = *knownLog;
    else if (length <= SniffLimit) {
        // Named locals: made inside the co_await operand, GCC 12 would destroy them twice.
        std::shared_ptr<ReadAhead> readAfter = ahead && !ahead->Started ? ahead : nullptr;
        QCoro::Task<bool> sniffing = ShouldOpenAsLogAsync(fullPath, encoding, std::move(readAfter));
        openAsLog = co_await std::move(sniffing);
    }
    if (!self || WindowGone())
        co_return std::nullopt;
    FileOpenMode mode = paged ? FileOpenMode::PagedEditor : (openAsLog ? FileOpenMode::Log : FileOpenMode::Editor);
    if (mode == FileOpenMode::Editor) {
        if (MainWindow::WorkTab* open = FindReusableTab(fullPath, false))
            co_return OpenRequest{open, false, FileOpenMode::Editor};
        if (length > LargeFileLimit) {
            std::optional<bool> choice = window.Session()->Settings.OpenLargeFilesAsLog;
            if (!choice)
                choice = co_await ChooseLargeFileModeAsync(file.fileName(), length);
            if (!choice || !self || WindowGone())
                co_return std::nullopt;
            mode = *choice ? FileOpenMode::Log : FileOpenMode::PagedEditor;
        } else if (length > PagedEditorLimit) {
            mode = FileOpenMode::PagedEditor;
        }
    }
    if (MainWindow::WorkTab* open = FindReusableTab(fullPath, mode == FileOpenMode::Log))
        co_return OpenRequest{open, false, mode};
    MainWindow::WorkTab* tab = window.AddTabTo(window.ActiveGroup(), std::nullopt, false);
    tab->Path = fullPath;
    DocumentContent& content = DocumentContentFor(*tab);
    content.Format = Editor::EditorFileFormat::FromShared(encoding.value_or(TextEncodingKind::Utf8), content.Format.Ending,
                                                          content.Format.MixedEndings);
    content.File.AutoDetectEncoding = !encoding;
    content.OpenMode = mode;
    DocumentContentFor(*tab).Loading = true;
    tab->RefreshHeaderMark();
    tab->Item->SetContent(WaitingText(QStringLiteral("Ожидание загрузки…")));
    window.UpdateTab(tab);
    if (ahead && mode == FileOpenMode::Editor) {
        if (!ahead->Started)
            ahead->Start();
        m_readsAhead[tab->Id].Read = std::exchange(ahead, nullptr);
    }
    co_return OpenRequest{tab, true, mode, shares && mode == FileOpenMode::Editor};
}

QCoro::Task<bool> OpenPipeline::ShouldOpenAsLogAsync(QString path, std::optional<TextEncodingKind> encoding)
{
    return ShouldOpenAsLogAsync(std::move(path), encoding, nullptr);
}

namespace {

// Sniffs a file for log records on the pool. When it finds none and a read is given, the same
// pool thread goes on to read the file once it has reported the sniff.
class SniffThenRead : public std::enable_shared_from_this<SniffThenRead>
{
public:
    SniffThenRead(QString path, std::optional<TextEncodingKind> encoding, std::stop_token token,
                  std::shared_ptr<OpenPipeline::ReadAhead> read)
        : m_path(std::move(path)), m_encoding(encoding), m_token(std::move(token)), m_read(std::move(read))
    {
    }

    void Start()
    {
        QObject* home = QAbstractEventDispatcher::instance();
        QThreadPool::globalInstance()->start([self = shared_from_this(), home] {
            try {
                self->m_records = Logs::LogLevels::HasLogRecords(self->m_path, self->m_encoding, self->m_token);
            } catch (...) {
                self->m_error = std::current_exception();
            }
            const bool noLog = !self->m_error && !self->m_records;
            const std::shared_ptr<OpenPipeline::ReadAhead> read = noLog ? self->m_read : nullptr;
            self->m_handOver.Finish(home, self);
            if (read)
                read->Run();
        });
    }

    // co_await sniff.Finished(): whether the file holds log records.
    struct Awaiter
    {
        SniffThenRead* Sniff;
        bool await_ready() const noexcept { return Sniff->m_handOver.Finished(); }
        void await_suspend(std::coroutine_handle<> awaiting) noexcept { Sniff->m_handOver.Wait(awaiting); }
        bool await_resume() const
        {
            if (Sniff->m_error)
                std::rethrow_exception(Sniff->m_error);
            return Sniff->m_records;
        }
    };
    Awaiter Finished() { return Awaiter{this}; }

private:
    const QString m_path;
    const std::optional<TextEncodingKind> m_encoding;
    const std::stop_token m_token;
    const std::shared_ptr<OpenPipeline::ReadAhead> m_read;
    bool m_records = false;
    std::exception_ptr m_error;
    PoolHandOver m_handOver;
};

} // namespace

std::optional<bool> OpenPipeline::LogAnswerWithoutSniff(const QString& path) const
{
    if (Logs::LogLevels::IsLogPath(path))
        return true;
    if (!Platform::HasExtension(path, QStringLiteral(".txt")))
        return false;
    for (const auto& [id, tab] : m_tabs.Window().TabsById())
        if (tab->OpensAsLog() && !TabPagedDraft(*tab) && tab->Path && Platform::SamePath(*tab->Path, path))
            return true;
    for (const RecentFileEntry& entry : m_tabs.RecentFiles)
        if (Platform::SamePath(entry.Path, path) && entry.ViewAsLog && (!entry.Log || !entry.Log->EditPages))
            return true;
    return std::nullopt;
}

QCoro::Task<bool> OpenPipeline::ShouldOpenAsLogAsync(QString path, std::optional<TextEncodingKind> encoding,
                                                     std::shared_ptr<ReadAhead> readAfter)
{
    if (const std::optional<bool> known = LogAnswerWithoutSniff(path))
        co_return *known;
    if (readAfter)
        readAfter->Started = true;
    const auto sniff =
        std::make_shared<SniffThenRead>(path, encoding, m_tabs.Window().WindowToken(), std::move(readAfter));
    sniff->Start();
    const bool records = co_await sniff->Finished();
    co_return records;
}

QCoro::Task<std::optional<bool>> OpenPipeline::ChooseLargeFileModeAsync(QString fileName, std::int64_t length)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    std::optional<bool> result;
    bool remember = false;
    if (LargeFileChooser) {
        result = co_await LargeFileChooser(fileName, length);
    } else {
        QLocale culture = QLocale::system();
        culture.setNumberOptions(QLocale::OmitGroupSeparator);
        QString mebibytes = culture.toString(double(length) / 1'048'576.0, 'f', 2);
        // At most two decimals, without trailing zeros.
        while (mebibytes.endsWith(u'0'))
            mebibytes.chop(1);
        if (mebibytes.endsWith(culture.decimalPoint()))
            mebibytes.chop(culture.decimalPoint().size());
        auto* size = new QLabel(fileName + QStringLiteral(" · ") + mebibytes + QStringLiteral(" МиБ"));
        size->setWordWrap(true);
        auto* advice = new QLabel(
            QStringLiteral("Для просмотра и поиска рекомендуем режим лога. В редакторе файл можно менять по страницам."));
        advice->setWordWrap(true);
        auto* rememberBox = new QCheckBox(QStringLiteral("Запомнить выбор"));
        rememberBox->setObjectName(QStringLiteral("RememberLargeFileChoice"));
        auto* asLog = MainWindow::FocusButton(new QPushButton(QStringLiteral("Открыть как лог")), true);
        asLog->setObjectName(QStringLiteral("LargeFileAsLog"));
        auto* inEditor = MainWindow::FocusButton(new QPushButton(QStringLiteral("Открыть в редакторе")), false);
        inEditor->setObjectName(QStringLiteral("LargeFileInEditor"));
        auto* cancel = MainWindow::FocusButton(new QPushButton(QStringLiteral("Отмена")), false);
        cancel->setObjectName(QStringLiteral("LargeFileCancel"));
        auto* content = new QWidget();
        QVBoxLayout* panel = MainWindow::DialogPanel({size, advice, rememberBox});
        panel->addWidget(MainWindow::Row({asLog, inEditor, cancel}));
        content->setLayout(panel);
        QPointer<QDialog> dialog = MainWindow::Dialog(QStringLiteral("Открытие большого файла"), content, 530, false, &window);
        dialog->setObjectName(QStringLiteral("LargeFileDialog"));
        QObject::connect(asLog, &QPushButton::clicked, dialog.data(), [dialog] { dialog->done(2); });
        QObject::connect(inEditor, &QPushButton::clicked, dialog.data(), [dialog] { dialog->done(3); });
        QObject::connect(cancel, &QPushButton::clicked, dialog.data(), [dialog] { dialog->done(QDialog::Rejected); });
        dialog->setWindowModality(Qt::WindowModal);
        dialog->show();
        asLog->setFocus(Qt::OtherFocusReason);
        const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
        if (dialog) {
            remember = rememberBox->isChecked();
            dialog->deleteLater();
        }
        if (answer == 2)
            result = true;
        else if (answer == 3)
            result = false;
    }
    if (!self)
        co_return std::nullopt;
    if (result && remember) {
        const bool choice = *result;
        co_await window.SaveWorkspaceSettingsAsync([choice](const UserSettings& settings) {
            UserSettings changed = settings;
            changed.OpenLargeFilesAsLog = choice;
            return changed;
        });
    }
    co_return result;
}

QCoro::Task<> OpenPipeline::LoadOpenRequestAsync(OpenRequest request, std::optional<TextEncodingKind> encoding,
                                                 TabAction onLoaded)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    const TabRef ref = request.Tab;
    MainWindow::WorkTab* tab = m_tabs.CurrentTab(ref);
    if (window.IsClosed() || !tab)
        co_return;
    // The tab while the window is there and the tab one of its tabs; else null.
    auto current = [this, self, ref]() -> MainWindow::WorkTab* { return self ? m_tabs.CurrentTab(ref) : nullptr; };
    if (!request.IsNew) {
        if (encoding && !tab->IsLoading() && !tab->Dirty)
            co_await ReloadAsync(ref, *encoding);
        if (MainWindow::WorkTab* loaded = current(); onLoaded && loaded)
            onLoaded(loaded);
        co_return;
    }
    std::exception_ptr failure;
    try {
        if (request.Mode == FileOpenMode::Editor) {
            co_await LoadFileAsync(ref, encoding);
            if (MainWindow::WorkTab* loaded = current(); onLoaded && loaded)
                onLoaded(loaded);
        } else {
            Logs::LogTabState state;
            state.Encoding = encoding;
            state.WordWrap = window.WordWrap();
            state.AutoRefresh = TabFollowsDisk(*tab);
            state.EditPages = request.Mode == FileOpenMode::PagedEditor;
            m_tabs.Logs().AttachLog(tab, *tab->Path, encoding, state, std::nullopt, std::nullopt, false, nullptr);
            if (MainWindow::WorkTab* loaded = current(); onLoaded && loaded)
                onLoaded(loaded);
            if (MainWindow::WorkTab* paged = current(); paged && request.Mode == FileOpenMode::PagedEditor &&
                                                        !window.HomeShown() &&
                                                        window.SelectedIn(window.ActiveGroup()) == paged)
                RestorePagedEditorCaret(paged, std::nullopt, true);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (MainWindow::WorkTab* failed = current())
            window.RemoveTab(failed);
        std::rethrow_exception(failure);
    }
    tab = current();
    if (!tab)
        co_return;
    DocumentContentFor(*tab).OpenMode.reset();
    DocumentContentFor(*tab).Loading = false;
    tab->RefreshHeaderMark();
    const std::shared_ptr<LogView> opened = TabLogView(*tab);
    if (opened && !opened->FirstLoadFinished()) {
        // A log's first page is still being read on the pool. The recent-file record (a
        // write, then the history menus made again) waits until that page is in and painted,
        // so that it takes nothing from the page; the open itself is done now.
        window.Run([this, self, current, ref, weak = std::weak_ptr<LogView>(opened)]() -> QCoro::Task<> {
            if (const std::shared_ptr<LogView> view = weak.lock()) {
                try {
                    co_await view->FirstLoadAsync();
                } catch (...) {
                    // The view shows its own failure; the file is recorded as before.
                }
            }
            co_await AfterPendingPaints::Turn();
            if (!current())
                co_return;
            const std::optional<QString> message = co_await RecordRecentAsync(ref);
            if (message && self && !self->IsClosed())
                self->SetStatus(*message);
        });
        co_return;
    }
    const std::optional<QString> message = co_await RecordRecentAsync(ref);
    if (message && self && !window.IsClosed())
        window.SetStatus(*message);
}

QCoro::Task<> OpenPipeline::LoadFileAsync(TabRef ref, std::optional<TextEncodingKind> encoding)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    MainWindow::WorkTab* tab = m_tabs.CurrentTab(ref);
    if (!tab)
        Platform::ThrowCancelled();
    if (!tab->Path)
        throw Platform::Error(Platform::ErrorKind::InvalidOperation, QStringLiteral("У вкладки нет пути."));
    AheadRead taken = TakeReadAhead(tab->Id);
    std::shared_ptr<ReadAhead> ahead = std::move(taken.Read);
    AsyncSemaphoreGuard gate = std::move(taken.Gate);
    if (ahead && (!Platform::SamePath(ahead->Path, *tab->Path) || ahead->Encoding != encoding)) {
        ahead->Cancel();
        ahead.reset();
        gate.Release();
    }
    // Another window showing the file in the encoding a read would give shares its document:
    // the read would only learn that encoding and drop its text.
    if (const std::optional<TextEncodingKind> shared = ShareEncoding(*tab->Path, encoding, tab);
        shared && m_tabs.Editors().TryShareFileEditor(tab, *shared, std::nullopt)) {
        if (ahead)
            ahead->Cancel();
        co_return;
    }
    // The read stops with the window, or when the user cancels it.
    auto source = ahead ? ahead->Source : std::make_shared<std::stop_source>();
    std::stop_callback linked(window.WindowToken(), [source] { source->request_stop(); });
    const std::stop_token token = source->get_token();
    const std::int64_t id = tab->Id;
    DocumentContentFor(*tab).Loading = true;
    tab->RefreshHeaderMark();
    DocumentContentFor(*tab).LoadCancellation = source;
    // A read ahead shows its surface only when still running once its editor is made below.
    if (!ahead)
        tab->Item->SetContent(LoadingSurface(source, QStringLiteral("Чтение файла…")));
    window.UpdateTab(tab);
    LoadSettle settle{self, ref, source};
    EditorAttachment& editors = m_tabs.Editors();
    // While the pool reads, the editor control that will show the text is made here; a load
    // that ends without attaching it deletes it.
    struct PreparedEditor
    {
        QPointer<MainWindow> Window;
        EditorAttachment* Editors;
        std::int64_t Id;
        ~PreparedEditor()
        {
            if (Window)
                Editors->DropPreparedEditor(Id);
        }
    } prepared{self, &editors, id};
    std::shared_ptr<Editor::OpenedFileText> opened;
    std::shared_ptr<TextEdit::TextDocument> built;
    if (ahead) {
        if (!ahead->Done())
            editors.PrepareEditor(tab);
        // A read that ends meanwhile leaves nothing to show or cancel. The editor is shown
        // now, under the surface, so that the attach has only the surface to take away.
        if (!ahead->Done())
            editors.ShowPreparedEditorUnder(tab, LoadingSurface(source, QStringLiteral("Чтение файла…")));
        co_await ahead->Finished();
        opened = ahead->Opened;
        built = std::move(ahead->Document);
    } else {
        opened = std::make_shared<Editor::OpenedFileText>();
        const QString path = *tab->Path;
        auto read = [opened, path, encoding, token] { *opened = Editor::OpenedFileText::Read(path, encoding, token); };
        QCoro::Task<> reading = Platform::RunOnPool(read);
        editors.PrepareEditor(tab);
        co_await std::move(reading);
    }
    if (BeforeAttach) {
        const std::function<QCoro::Task<>()> delay = BeforeAttach;
        co_await delay();
    }
    Platform::ThrowIfCancellationRequested(token);
    if (!self || !m_tabs.CurrentTab(ref))
        Platform::ThrowCancelled();
    QCoro::Task<> attach = AttachReadAsync(ref, std::move(opened), std::move(built), encoding, token, std::move(gate));
    co_await std::move(attach);
}

QCoro::Task<> OpenPipeline::AttachOpenedEditorAsync(TabRef tab,
                                                    std::shared_ptr<Editor::OpenedFileText> opened,
                                                    std::optional<TextEncodingKind> encoding, std::stop_token token)
{
    return AttachReadAsync(tab, std::move(opened), nullptr, encoding, std::move(token));
}

QCoro::Task<> OpenPipeline::AttachReadAsync(TabRef ref, std::shared_ptr<Editor::OpenedFileText> opened,
                                            std::shared_ptr<TextEdit::TextDocument> built,
                                            std::optional<TextEncodingKind> encoding, std::stop_token token,
                                            AsyncSemaphoreGuard held)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    Platform::ThrowIfCancellationRequested(token);
    MainWindow::WorkTab* tab = m_tabs.CurrentTab(ref);
    if (!tab)
        Platform::ThrowCancelled();
    const TextEncodingKind openedEncoding = opened->Format.Encoding;
    if (opened->Length < BackgroundBuildLimit) {
        if (m_tabs.Editors().TryShareFileEditor(tab, openedEncoding, std::nullopt))
            co_return;
        auto document = built ? std::move(built) : std::make_shared<TextEdit::TextDocument>(std::move(opened->Text));
        AttachDiskSnapshot(tab, std::move(document), opened->Stamp, opened->Format, encoding);
        co_return;
    }
    // Large documents are built one at a time across all windows, so a second window opening
    // the same file finds the first one's document instead of building another.
    std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    AsyncSemaphore& documents = session->DocumentGate();
    // Already held when the read ahead built the document under it.
    AsyncSemaphoreGuard gate = std::move(held);
    if (!gate.Holds()) {
        if (documents.TryAcquire())
            gate = AsyncSemaphoreGuard(documents);
        else
            gate = co_await documents.AcquireAsync(token);
    }
    Platform::ThrowIfCancellationRequested(token);
    tab = self ? m_tabs.CurrentTab(ref) : nullptr;
    if (!tab)
        Platform::ThrowCancelled();
    if (m_tabs.Editors().TryShareFileEditor(tab, openedEncoding, std::nullopt))
        co_return;
    if (!built) {
        QThread* ui = QThread::currentThread();
        auto build = [&built, opened, ui, token] {
            Platform::ThrowIfCancellationRequested(token);
            built = std::make_shared<TextEdit::TextDocument>(std::move(opened->Text));
            built->SetOwnerThread(ui);
        };
        co_await Platform::RunOnPool(build);
        Platform::ThrowIfCancellationRequested(token);
        tab = self ? m_tabs.CurrentTab(ref) : nullptr;
        if (!tab)
            Platform::ThrowCancelled();
        if (m_tabs.Editors().TryShareFileEditor(tab, openedEncoding, std::nullopt))
            co_return;
    }
    AttachDiskSnapshot(tab, std::move(built), opened->Stamp, opened->Format, encoding);
}

void OpenPipeline::AttachLoadedEditor(MainWindow::WorkTab* tab, const LoadedDocument& loaded,
                                      std::optional<TextEncodingKind> encoding)
{
    if (m_tabs.Editors().TryShareFileEditor(tab, loaded.Encoding, std::nullopt))
        return;
    AttachDiskSnapshot(tab, loaded, std::make_shared<TextEdit::TextDocument>(loaded.Text), encoding);
}

void OpenPipeline::AttachDiskSnapshot(MainWindow::WorkTab* tab, const LoadedDocument& loaded,
                                      std::shared_ptr<TextEdit::TextDocument> document,
                                      std::optional<TextEncodingKind> encoding)
{
    const Editor::EditorFileFormat format = Editor::EditorFileFormat::From(
        loaded.Encoding, loaded.LineEnding, loaded.LineEnding == LineEndingKind::Mixed ? &loaded.OriginalLineEndings : nullptr);
    AttachDiskSnapshot(tab, std::move(document), loaded.Stamp, format, encoding);
}

void OpenPipeline::AttachDiskSnapshot(MainWindow::WorkTab* tab, std::shared_ptr<TextEdit::TextDocument> document,
                                      const FileStamp& stamp, const Editor::EditorFileFormat& format,
                                      std::optional<TextEncodingKind> encoding)
{
    FileContent& onDisk = DocumentContentFor(*tab).File;
    onDisk.Stamp = stamp;
    onDisk.DiskSnapshot.reset();
    onDisk.DiskStatus.reset();
    onDisk.EncodingOverride = format.Encoding;
    DocumentContentFor(*tab).Format = format;
    std::shared_ptr<DocumentFileState> file = DocumentFileState::For(*document, format);
    if (!file->HasSavedPoint())
        file->MarkSaved();
    // A tab that already shows the file (a reload) keeps its editor and takes the new text.
    if (!m_tabs.Editors().ReplaceDocument(tab, document))
        m_tabs.Editors().AttachEditor(tab, std::move(document), true);
    DocumentContentFor(*tab).File.DiskSnapshot = DiskSnapshotState{stamp, encoding};
}

QCoro::Task<> OpenPipeline::ReloadAsync(TabRef tab, TextEncodingKind encoding)
{
    co_await m_tabs.Reload().ReloadAsync(tab, encoding);
}

QCoro::Task<std::optional<QString>> OpenPipeline::RecordRecentAsync(TabRef tab)
{
    // The recent-file list belongs to the sessions work.
    co_return co_await m_tabs.Window().Sessions()->RecordRecentAsync(tab);
}

QCoro::Task<> OpenPipeline::DecryptTabPathAsync(QString fullPath)
{
    // A ".vke" file never becomes a tab: its text shows in the read-only viewer only.
    return m_tabs.Encrypted().DecryptTabPathAsync(std::move(fullPath));
}

void OpenPipeline::RestorePagedEditorCaret(MainWindow::WorkTab* tab, std::optional<std::int64_t> offset, bool focus)
{
    MainWindow& window = m_tabs.Window();
    const std::shared_ptr<LogView> view = TabLogView(*tab);
    if (!view)
        return;
    MainWindow* owner = &window;
    std::weak_ptr<LogView> weak = view;
    window.Run([owner, ref = TabRef(tab), weak, offset, focus]() -> QCoro::Task<> {
        QPointer<MainWindow> self(owner);
        if (const std::shared_ptr<LogView> first = weak.lock()) {
            QCoro::Task<> load = first->FirstLoadAsync();
            co_await std::move(load);
        }
        // After the page's own layout: a zero timer runs once the posted events are done.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(0);
        co_await timer;
        if (!self)
            co_return;
        MainWindow::WorkTab* shownTab = ref.Get();
        const std::shared_ptr<LogView> shown = weak.lock();
        if (!shownTab || !self->Owns(*shownTab) || !shown || TabLogView(*shownTab) != shown)
            co_return;
        if (offset)
            shown->RestorePageCaret(std::int32_t(*offset), false);
        if (focus && !self->HomeShown() && self->SelectedIn(self->ActiveGroup()) == shownTab)
            shown->FocusPageEditor();
    });
}

} // namespace Velkaris::Demo
