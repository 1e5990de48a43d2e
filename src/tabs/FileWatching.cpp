#include "tabs/FileWatching.h"

#include "documents/DocumentFiles.h"
#include "platform/DirectoryWatcher.h"
#include "platform/Errors.h"
#include "platform/Pool.h"
#include "tabs/DocumentFileState.h"
#include "tabs/DocumentTabs.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WorkspaceSession.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

namespace Velkaris::Demo {

// --- EditorFileWatch ---------------------------------------------------------------------

EditorFileWatch::EditorFileWatch(QString path, Check check, std::function<void(QCoro::Task<>)> run,
                                 std::optional<Clock> clock)
    : m_path(std::move(path)), m_check(std::move(check)), m_run(std::move(run)), m_clock(std::move(clock))
{
}

std::shared_ptr<EditorFileWatch> EditorFileWatch::Create(QString path, Check check,
                                                         std::function<void(QCoro::Task<>)> run,
                                                         WatcherFactory factory, std::optional<Clock> clock)
{
    std::shared_ptr<EditorFileWatch> watch(
        new EditorFileWatch(std::move(path), std::move(check), std::move(run), std::move(clock)));
    if (!watch->m_clock) {
        watch->m_timer = std::make_unique<QTimer>();
        watch->m_timer->setSingleShot(true);
        // A coarse timer may end up to 5 % (12 ms) early or late: the quiet period is exact.
        watch->m_timer->setTimerType(Qt::PreciseTimer);
        std::weak_ptr<EditorFileWatch> weak = watch;
        QObject::connect(watch->m_timer.get(), &QTimer::timeout, [weak] {
            if (auto self = weak.lock()) {
                self->m_armed = false;
                self->m_run(self->TickAsync());
            }
        });
    }
    std::weak_ptr<EditorFileWatch> weak = watch;
    auto changed = [weak](bool lost) {
        if (auto self = weak.lock()) {
            if (lost)
                self->StartPolling();
            else
                self->Notify();
        }
    };
    try {
        watch->m_watcher = factory ? factory(watch->m_path, changed)
                                   : Platform::DirectoryWatcher::Watch(watch->m_path, changed);
    } catch (const Platform::Error& error) {
        const Platform::ErrorKind kind = error.Kind();
        if (!error.IsInputOutput() && kind != Platform::ErrorKind::AccessDenied && kind != Platform::ErrorKind::Argument)
            throw;
        watch->m_watcher.reset();
        watch->m_polling = true;
        watch->StartTimer();
    }
    return watch;
}

EditorFileWatch::~EditorFileWatch()
{
    Dispose();
}

void EditorFileWatch::StartPolling()
{
    if (m_cancellation.stop_requested() || m_polling)
        return;
    // The folder is gone: only polling sees it (and the file) come back.
    m_watcher.reset();
    m_polling = true;
    Signal();
}

void EditorFileWatch::Notify()
{
    if (m_cancellation.stop_requested())
        return;
    if (m_posted->exchange(1) == 1)
        return;
    std::weak_ptr<EditorFileWatch> weak = weak_from_this();
    std::shared_ptr<std::atomic<int>> posted = m_posted;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, posted] {
            posted->store(0);
            if (auto self = weak.lock(); self && !self->m_cancellation.stop_requested())
                self->Signal();
        },
        Qt::QueuedConnection);
}

void EditorFileWatch::Signal()
{
    if (m_cancellation.stop_requested())
        return;
    m_attempt = 0;
    m_signalled = true;
    StopTimer();
    StartTimer();
}

void EditorFileWatch::StartTimer()
{
    m_armed = true;
    if (m_clock)
        m_clock->Start(Interval());
    else
        m_timer->start(Interval());
}

void EditorFileWatch::StopTimer()
{
    m_armed = false;
    if (m_clock)
        m_clock->Stop();
    else if (m_timer)
        m_timer->stop();
}

EditorFileWatch::PollSnapshot EditorFileWatch::Poll(const QString& path)
{
    PollSnapshot snapshot;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        snapshot.Exists = true;
        snapshot.Length = info.st_size;
        snapshot.LastWrite = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    }
    return snapshot;
}

QCoro::Task<> EditorFileWatch::TickAsync()
{
    std::shared_ptr<EditorFileWatch> self = shared_from_this();
    if (m_cancellation.stop_requested() || m_running)
        co_return;
    StopTimer();
    m_running = true;
    struct End
    {
        EditorFileWatch* Watch;
        ~End()
        {
            Watch->m_running = false;
            if (Watch->m_polling && !Watch->m_cancellation.stop_requested() && !Watch->m_armed)
                Watch->StartTimer();
        }
    } end{this};
    if (m_polling && !m_signalled && m_attempt == 0) {
        const PollSnapshot now = Poll(m_path);
        const bool same = m_poll && *m_poll == now;
        m_poll = now;
        if (same)
            co_return;
    }
    m_signalled = false;
    const int attempt = m_attempt++;
    bool again = false;
    try {
        QCoro::Task<bool> check = m_check(self, attempt);
        again = co_await std::move(check);
    } catch (const Platform::Error& error) {
        // A refusal the user need not see: the next change checks again.
        if (!error.IsUserError())
            throw;
    }
    if (again) {
        if (!m_cancellation.stop_requested()) {
            StopTimer();
            StartTimer();
        }
    } else {
        m_attempt = 0;
    }
}

void EditorFileWatch::Dispose()
{
    m_cancellation.request_stop();
    StopTimer();
    m_watcher.reset();
}

// --- FileWatching ------------------------------------------------------------------------

FileWatching::~FileWatching()
{
    for (auto& [id, watch] : m_watches)
        watch->Dispose();
}

std::shared_ptr<EditorFileWatch> FileWatching::WatchOf(const MainWindow::WorkTab* tab) const
{
    auto found = m_watches.find(tab->Id);
    return found == m_watches.end() ? nullptr : found->second;
}

void FileWatching::Release(MainWindow::WorkTab* tab)
{
    if (auto found = m_watches.find(tab->Id); found != m_watches.end()) {
        found->second->Dispose();
        m_watches.erase(found);
    }
    m_missingMarks.erase(tab->Id);
}

void FileWatching::WatchEditorFile(MainWindow::WorkTab* tab)
{
    if (!tab->AutoRefresh || !tab->Editor || !tab->Path || !tab->Stamp) {
        Release(tab);
        return;
    }
    if (std::shared_ptr<EditorFileWatch> current = WatchOf(tab); current && SamePath(current->Path(), *tab->Path))
        return;
    Release(tab);
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> owner(&window);
    const std::int64_t id = tab->Id;
    auto check = [this, owner, id](std::shared_ptr<EditorFileWatch> watch, int attempt) -> QCoro::Task<bool> {
        if (!owner)
            return [](std::shared_ptr<EditorFileWatch>) -> QCoro::Task<bool> { co_return false; }(watch);
        auto found = owner->TabsById().find(id);
        if (found == owner->TabsById().end())
            return [](std::shared_ptr<EditorFileWatch>) -> QCoro::Task<bool> { co_return false; }(watch);
        return RefreshEditorFileAsync(found->second.get(), std::move(watch), attempt);
    };
    auto run = [owner](QCoro::Task<> task) {
        if (owner)
            owner->Detach(std::move(task));
    };
    std::shared_ptr<EditorFileWatch> watch = EditorFileWatch::Create(*tab->Path, check, run, WatcherFactory, Clock);
    m_watches[id] = watch;
    watch->Signal();
}

void FileWatching::AutoRefreshChanged(MainWindow::WorkTab* tab)
{
    WatchEditorFile(tab);
    if (std::shared_ptr<EditorFileWatch> watch = WatchOf(tab))
        watch->Signal();
}

bool FileWatching::IsCurrent(const MainWindow::WorkTab* tab, const std::shared_ptr<EditorFileWatch>& watch) const
{
    MainWindow& window = m_tabs.Window();
    return !window.IsClosing() && !window.IsClosed() && m_tabs.IsCurrentTab(tab) && !tab->IsBusy && tab->AutoRefresh &&
           WatchOf(tab) == watch;
}

bool FileWatching::AnyViewSaving(MainWindow::WorkTab* tab) const
{
    for (const EditorAttachment::View& view : m_tabs.Editors().DocumentViews(tab))
        if (view.second->IsSaving)
            return true;
    return false;
}

QCoro::Task<bool> FileWatching::RefreshEditorFileAsync(MainWindow::WorkTab* tab, std::shared_ptr<EditorFileWatch> watch,
                                                       int attempt)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    const std::int64_t id = tab->Id;
    // The tab is looked up by id before it is touched: it may have closed during the read.
    auto current = [this, self, id, tab, watch] {
        if (!self)
            return false;
        auto found = self->TabsById().find(id);
        return found != self->TabsById().end() && found->second.get() == tab && IsCurrent(tab, watch);
    };
    if (!current() || !tab->Editor || !tab->Stamp)
        co_return false;
    if (tab->IsLoading || AnyViewSaving(tab))
        co_return true;
    const FileStamp expected = *tab->Stamp;
    const QPointer<TextEdit::TextEditor> editor = tab->Editor;
    const QString path = watch->Path();
    const std::stop_token token = watch->Token();
    std::optional<Platform::ErrorKind> failureKind;
    QString failureMessage;
    try {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            throw Platform::Error(Platform::ErrorKind::FileNotFound, MissingMessage);
        const std::optional<TextEncodingKind> readEncoding = tab->ReadEncoding();
        if (info.st_size > OpenPipeline::PagedEditorLimit) {
            TurnPaged(tab, path, readEncoding, tab->Dirty);
            co_return false;
        }
        std::optional<FileStamp> known;
        if (tab->DiskSnapshot && tab->DiskSnapshot->Stamp == expected && tab->DiskSnapshot->Encoding == readEncoding)
            known = expected;
        std::optional<LoadedDocument> loaded;
        std::shared_ptr<TextEdit::TextDocument> built;
        QThread* ui = QThread::currentThread();
        auto read = [&loaded, &built, path, readEncoding, known, token, expected, ui] {
            loaded = DocumentFiles::ReadSnapshotAsync(path, readEncoding, known, token);
            // New text is usually shown: its document is built here, in the same trip to
            // the pool, rather than on the UI thread after it.
            if (loaded && loaded->Stamp.Sha256 != expected.Sha256 && !OpenPipeline::IsOversizedEditorText(loaded->Text)) {
                Platform::ThrowIfCancellationRequested(token);
                built = std::make_shared<TextEdit::TextDocument>(loaded->Text);
                built->SetOwnerThread(ui);
            }
        };
        co_await Platform::RunOnPool(read);
        if (!current() || tab->Stamp != expected || tab->Editor != editor)
            co_return false;
        if (tab->IsLoading || tab->ReadEncoding() != readEncoding || AnyViewSaving(tab))
            co_return true;
        if (!loaded) {
            ClearDiskStatus(tab);
            co_return false;
        }
        if (loaded->Stamp.Sha256 == expected.Sha256) {
            // Only the time or other metadata changed.
            tab->Stamp = loaded->Stamp;
            tab->DiskSnapshot = MainWindow::WorkTab::DiskSnapshotState{loaded->Stamp, readEncoding};
            ClearDiskStatus(tab);
            co_return false;
        }
        const bool dirty = tab->Dirty;
        m_missingMarks.erase(tab->Id);
        if (!OpenPipeline::IsOversizedEditorText(loaded->Text))
            m_tabs.Reload().ReplaceEditorFromDisk(tab, editor.data(), *loaded, readEncoding,
                                                  dirty ? std::optional<QString>(RefreshedMessage) : std::nullopt, dirty,
                                                  std::move(built));
        else
            TurnPaged(tab, path, readEncoding, dirty);
        if (dirty)
            window.Run([&window] { return window.SaveSessionAsync(); });
        co_return false;
    } catch (const Platform::Error& error) {
        failureKind = error.Kind();
        failureMessage = error.Message();
        if (failureKind == Platform::ErrorKind::Cancelled && token.stop_requested())
            co_return false;
        const bool isCurrent = current();
        if (isCurrent && error.IsInputOutput()) {
            if (attempt < 3)
                co_return true;
            const bool missing = *failureKind == Platform::ErrorKind::FileNotFound ||
                                 *failureKind == Platform::ErrorKind::DirectoryNotFound;
            SetDiskStatus(tab, missing ? MissingMessage : RefreshFailedPrefix + failureMessage);
            co_return false;
        }
        if (isCurrent && (*failureKind == Platform::ErrorKind::AccessDenied || *failureKind == Platform::ErrorKind::InvalidData)) {
            SetDiskStatus(tab, RefreshFailedPrefix + failureMessage);
            co_return false;
        }
        if (!isCurrent && error.IsUserError())
            co_return false;
        throw;
    }
}

void FileWatching::TurnPaged(MainWindow::WorkTab* tab, const QString& path, std::optional<TextEncodingKind> encoding,
                             bool dirty)
{
    MainWindow& window = m_tabs.Window();
    Logs::LogTabState state;
    state.Encoding = encoding;
    state.WordWrap = window.WordWrap();
    state.AutoRefresh = tab->AutoRefresh;
    state.EditPages = true;
    // Fails, leaving the tab as it is, while no log viewer is installed.
    m_tabs.Logs().AttachLog(tab, path, encoding, state, std::nullopt, std::nullopt, dirty, nullptr);
    Release(tab);
}

void FileWatching::SetDiskStatus(MainWindow::WorkTab* tab, const QString& text)
{
    if (tab->DiskStatus == text)
        return;
    MainWindow& window = m_tabs.Window();
    tab->DiskStatus = text;
    if (text == MissingMessage && !tab->Dirty) {
        // The text now exists only here: closing asks, and checkpoints keep it as a draft.
        tab->RestoredDirty = true;
        tab->Dirty = true;
        m_missingMarks[tab->Id] = tab->Revision;
        window.UpdateTab(tab);
    }
    ShowTabStatus(window, tab);
}

void FileWatching::ShowTabStatus(MainWindow& window, MainWindow::WorkTab* tab)
{
    if (window.HomeShown() || window.SelectedIn(window.ActiveGroup()) != tab)
        return;
    window.UpdateStatus(tab);
}

void FileWatching::ClearDiskStatus(MainWindow::WorkTab* tab)
{
    MainWindow& window = m_tabs.Window();
    bool changed = false;
    if (auto mark = m_missingMarks.find(tab->Id); mark != m_missingMarks.end()) {
        // The same bytes came back: unless the text was edited meanwhile, it is saved again.
        if (mark->second == tab->Revision && tab->Document) {
            tab->RestoredDirty = false;
            tab->Dirty = !DocumentFileState::For(*tab->Document, tab->Format)->SavedState().value_or(false);
            changed = true;
        }
        m_missingMarks.erase(mark);
    }
    if (tab->DiskStatus && *tab->DiskStatus != RefreshedMessage) {
        tab->DiskStatus.reset();
        changed = true;
    }
    if (!changed)
        return;
    window.UpdateTab(tab);
    ShowTabStatus(window, tab);
}

} // namespace Velkaris::Demo
