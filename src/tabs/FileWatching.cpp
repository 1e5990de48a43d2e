/*
 * Keeps editor tabs in step with their files on disk. A folder notification is queued to the
 * application's thread, where Signal restarts a quiet period; when that ends, TickAsync runs the
 * check, RefreshEditorFileAsync. The check reads on the thread pool and then replaces the text,
 * turns the tab paged or sets a disk status. A read may start shortly before the quiet period
 * ends, so that the check finds it under way. Where watching fails, the same timer polls instead.
 * Watches are kept by tab id, and disposing one cancels its pending work.
 */
#include "tabs/FileWatching.h"

#include "documents/DocumentFiles.h"
#include "platform/DirectoryWatcher.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentFileState.h"
#include "tabs/DocumentTabs.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WorkspaceSession.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <sys/stat.h>

namespace Velkaris::Demo {

// --- WatchedFileRead ---------------------------------------------------------------------

std::shared_ptr<WatchedFileRead> WatchedFileRead::Start(QString path, std::optional<TextEncodingKind> encoding,
                                                        std::optional<FileStamp> known, FileStamp expected,
                                                        std::stop_token token)
{
    auto read = std::make_shared<WatchedFileRead>();
    read->Path = std::move(path);
    read->Encoding = encoding;
    read->Known = std::move(known);
    read->Expected = std::move(expected);
    // Links the caller's token to the read's own Cancel, which lets DropReadAhead stop this read
    // alone without stopping the whole watch.
    read->m_forward.emplace(std::move(token), Forward{read->Cancel});
    QThread* ui = QThread::currentThread();
    // The dispatcher belongs to the calling thread, so the call queued to it below runs there.
    // Done and Waiting are thus changed on that thread, not in the pool.
    QObject* home = QAbstractEventDispatcher::instance();
    Q_ASSERT_X(home, "WatchedFileRead", "started on a thread without an event loop");
    QThreadPool::globalInstance()->start([read, ui, home]() mutable {
        const std::stop_token cancel = read->Cancel.get_token();
        try {
            read->Loaded = DocumentFiles::ReadSnapshot(read->Path, read->Encoding, read->Known, cancel);
            // New text is usually shown: its document is built here, in the same trip to
            // the pool, and so is the size check the editor needs.
            if (read->Loaded && read->Loaded->Stamp.Sha256 != read->Expected.Sha256) {
                read->Oversized = OpenPipeline::IsOversizedEditorText(read->Loaded->Text);
                if (!read->Oversized) {
                    // Building the document is the second costly step, so a read cancelled
                    // meanwhile stops here; the exception lands in Error like any other.
                    Platform::ThrowIfCancellationRequested(cancel);
                    read->Built = std::make_shared<TextEdit::TextDocument>(read->Loaded->Text);
                    // The document was created on a pool thread and must be handed to the UI
                    // thread before the reader gets it.
                    read->Built->SetOwnerThread(ui);
                }
            }
        } catch (...) {
            // An exception must not escape into the pool; it is kept for the waiting coroutine,
            // which rethrows it.
            read->Error = std::current_exception();
        }
        // The last reference may be this one: the document then goes on the UI thread too.
        QMetaObject::invokeMethod(
            home,
            [read = std::move(read)] {
                // Done is set even when nobody waits yet, as with a read ahead, so that a later
                // waiter can tell it need not suspend.
                read->Done = true;
                // The handle is taken out before the resume, so it cannot be resumed twice.
                if (std::coroutine_handle<> waiting = std::exchange(read->Waiting, nullptr))
                    waiting.resume();
            },
            Qt::QueuedConnection);
    });
    return read;
}

// --- EditorFileWatch ---------------------------------------------------------------------

EditorFileWatch::EditorFileWatch(QString path, Check check, std::function<void(QCoro::Task<>)> run,
                                 std::optional<Clock> clock)
    : m_path(std::move(path)), m_target(m_path), m_check(std::move(check)), m_run(std::move(run)),
      m_clock(std::move(clock))
{
}

std::shared_ptr<EditorFileWatch> EditorFileWatch::Create(QString path, Check check,
                                                         std::function<void(QCoro::Task<>)> run,
                                                         WatcherFactory factory, std::optional<Clock> clock)
{
    // The timers and watchers capture weak pointers, which need an owning shared pointer first;
    // that is why they are set up here and not in the constructor.
    std::shared_ptr<EditorFileWatch> watch(
        new EditorFileWatch(std::move(path), std::move(check), std::move(run), std::move(clock)));
    // With a supplied clock there are no timers at all, hence no read ahead either: the clock
    // alone decides when a tick comes.
    if (!watch->m_clock) {
        watch->m_timer = std::make_unique<QTimer>();
        watch->m_timer->setSingleShot(true);
        // A coarse timer may end up to 5 % (12 ms) early or late: the quiet period is exact.
        watch->m_timer->setTimerType(Qt::PreciseTimer);
        std::weak_ptr<EditorFileWatch> weak = watch;
        QObject::connect(watch->m_timer.get(), &QTimer::timeout, [weak] {
            if (auto self = weak.lock()) {
                self->m_armed = false;
                // QCoro tasks start eagerly, so the tick has already run to its first suspension
                // when m_run receives the task.
                self->m_run(self->TickAsync());
            }
        });
        watch->m_aheadTimer = std::make_unique<QTimer>();
        watch->m_aheadTimer->setSingleShot(true);
        watch->m_aheadTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(watch->m_aheadTimer.get(), &QTimer::timeout, [weak] {
            if (auto self = weak.lock())
                self->StartReadAhead();
        });
    }
    // Must be set before WatchNames, which creates its watchers through it.
    watch->m_factory = std::move(factory);
    watch->WatchNames();
    // WatchNames merely sets the flag when it fails. During a tick the End guard starts the timer
    // afterwards; here nothing else would.
    if (watch->m_polling)
        watch->StartTimer();
    return watch;
}

std::unique_ptr<Platform::DirectoryWatch> EditorFileWatch::MakeWatcher(const QString& path)
{
    // The watch owns the watcher and the watcher owns this callback, so a strong pointer would
    // keep all of them alive for good.
    std::weak_ptr<EditorFileWatch> weak = weak_from_this();
    auto changed = [weak](bool lost) {
        if (auto self = weak.lock()) {
            if (lost)
                self->StartPolling();
            else
                self->Notify();
        }
    };
    return m_factory ? m_factory(path, changed) : Platform::DirectoryWatcher::Watch(path, changed);
}

void EditorFileWatch::WatchNames()
{
    m_target = Platform::ResolvedTarget(m_path);
    try {
        m_watcher = MakeWatcher(m_path);
        // For a link both names matter: if /a/x points to /b/y, the link can be redirected in /a
        // while the text is written in /b.
        if (!Platform::SamePath(m_target, m_path))
            m_targetWatcher = MakeWatcher(m_target);
    } catch (const Platform::Error& error) {
        const Platform::ErrorKind kind = error.Kind();
        if (!error.IsInputOutput() && kind != Platform::ErrorKind::AccessDenied && kind != Platform::ErrorKind::Argument)
            throw;
        // The first watcher may exist when the second one fails. Both are dropped, so that the
        // watch either follows notifications or polls, not half of each.
        m_watcher.reset();
        m_targetWatcher.reset();
        m_polling = true;
    }
}

void EditorFileWatch::FollowTarget()
{
    // Polling needs no new target, since stat follows links by itself.
    if (m_polling || Platform::SamePath(Platform::ResolvedTarget(m_path), m_target))
        return;
    m_targetWatcher.reset();
    m_watcher.reset();
    WatchNames();
}

EditorFileWatch::~EditorFileWatch()
{
    Dispose();
}

void EditorFileWatch::StartPolling()
{
    // With two watchers, both can report a loss; the second report finds polling already on and
    // changes nothing.
    if (m_cancellation.stop_requested() || m_polling)
        return;
    // The folder is gone: only polling sees it (and the file) come back.
    m_watcher.reset();
    m_targetWatcher.reset();
    // Set before Signal, which starts no read ahead while polling.
    m_polling = true;
    Signal();
}

void EditorFileWatch::Notify()
{
    if (m_cancellation.stop_requested())
        return;
    // Folds a burst into one queued call: the first notification turns 0 into 1 and posts, and the
    // next ones see 1 and return until that call stores 0.
    if (m_posted->exchange(1) == 1)
        return;
    std::weak_ptr<EditorFileWatch> weak = weak_from_this();
    // The flag is shared separately from the watch, so the queued call can clear it even if the
    // watch has gone by then.
    std::shared_ptr<std::atomic<int>> posted = m_posted;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, posted] {
            // Cleared before Signal, so a change arriving from here on posts a call of its own.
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
    // A new change gets the full number of retries, whatever earlier checks used up.
    m_attempt = 0;
    // Makes the next polling tick run the check even if the file's length and time look unchanged.
    m_signalled = true;
    // What was read ahead may predate this change.
    DropReadAhead();
    StopTimer();
    // Restarting is what makes the period quiet: with changes at 0 and 100 ms, the time counts
    // from 100 ms, and both get one check.
    StartTimer();
    if (m_aheadTimer && m_readAhead && !m_polling)
        m_aheadTimer->start(DebounceMilliseconds - ReadAheadMilliseconds);
}

void EditorFileWatch::StartReadAhead()
{
    // Without an armed timer there is no coming check to use the read, and a running one has
    // already taken what it needs.
    if (m_cancellation.stop_requested() || m_running || m_polling || !m_armed || !m_readAhead)
        return;
    DropReadAhead();
    m_ahead = m_readAhead(shared_from_this());
}

void EditorFileWatch::DropReadAhead()
{
    // The pool keeps its own reference, so the read ends by noticing the stop request and not by
    // being destroyed here.
    if (std::shared_ptr<WatchedFileRead> ahead = std::exchange(m_ahead, nullptr))
        ahead->Cancel.request_stop();
}

void EditorFileWatch::StartTimer()
{
    // Mirrors the state of either the clock or the timer, so that End can tell whether a tick is
    // already due.
    m_armed = true;
    if (m_clock)
        m_clock->Start(Interval());
    else
        m_timer->start(Interval());
}

void EditorFileWatch::StopTimer()
{
    m_armed = false;
    if (m_aheadTimer)
        m_aheadTimer->stop();
    if (m_clock)
        m_clock->Stop();
    else if (m_timer)
        m_timer->stop();
}

EditorFileWatch::PollSnapshot EditorFileWatch::Poll(const QString& path)
{
    PollSnapshot snapshot;
    struct stat info {};
    // When stat fails, Exists stays false, so both a file's disappearance and its return differ
    // from the previous snapshot.
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        snapshot.Exists = true;
        snapshot.Length = info.st_size;
        // Seconds and nanoseconds become one number: 5 s and 250 ns give 5000000250.
        snapshot.LastWrite = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    }
    return snapshot;
}

QCoro::Task<> EditorFileWatch::TickAsync()
{
    // Keeps the watch alive across the awaits, even if its tab releases it meanwhile.
    std::shared_ptr<EditorFileWatch> self = shared_from_this();
    if (m_cancellation.stop_requested() || m_running)
        co_return;
    StopTimer();
    m_running = true;
    // Runs on every way out, including early returns and exceptions, so polling cannot stall.
    // `end` is declared after `self` and therefore destroyed first, while the watch still exists.
    struct End
    {
        EditorFileWatch* Watch;
        ~End()
        {
            Watch->m_running = false;
            // A read ahead the check did not take belongs to no check now.
            Watch->DropReadAhead();
            if (Watch->m_polling && !Watch->m_cancellation.stop_requested() && !Watch->m_armed)
                Watch->StartTimer();
        }
    } end{this};
    // Saves polling from reading an unchanged file. The first poll has no earlier snapshot and
    // counts as a change; a signal or a pending retry skips the comparison.
    if (m_polling && !m_signalled && m_attempt == 0) {
        const PollSnapshot now = Poll(m_path);
        const bool same = m_poll && *m_poll == now;
        m_poll = now;
        if (same)
            co_return;
    }
    m_signalled = false;
    // A link may have been redirected since the last tick; the watchers move before the check, so
    // later changes to the new target are seen.
    FollowTarget();
    // The check gets the old value: 0 the first time, then 1, 2 and so on while it keeps asking
    // for another go.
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
    // When another go is wanted, m_attempt keeps its count and the timer runs again; otherwise the
    // next check starts from 0.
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
    // Stopping comes first, so that a queued notification or the End guard of a running tick
    // cannot arm the timer again. Calling Dispose twice does no harm, and the destructor relies on
    // that after Release.
    m_cancellation.request_stop();
    DropReadAhead();
    StopTimer();
    m_watcher.reset();
    m_targetWatcher.reset();
}

// --- FileWatching ------------------------------------------------------------------------

FileWatching::~FileWatching()
{
    // A running tick holds a reference to its watch, so clearing the map alone would not stop it.
    for (auto& [id, watch] : m_watches)
        watch->Dispose();
}

std::shared_ptr<EditorFileWatch> FileWatching::WatchOf(const MainWindow::WorkTab* tab) const
{
    auto found = m_watches.find(tab->Id);
    return found == m_watches.end() ? nullptr : found->second;
}

// Erasing the watch also makes IsCurrent fail for a check still under way, so its result is not
// applied to the tab.
void FileWatching::Release(MainWindow::WorkTab* tab)
{
    if (auto found = m_watches.find(tab->Id); found != m_watches.end()) {
        found->second->Dispose();
        m_watches.erase(found);
    }
    m_missingMarks.erase(tab->Id);
}

// Brings the watch in line with the tab and may be called at any change: it drops the watch when
// there is nothing to follow, keeps one on the same path with its running timer, and otherwise
// replaces it.
void FileWatching::WatchEditorFile(MainWindow::WorkTab* tab)
{
    if (!TabFollowsDisk(*tab) || !tab->Editor || !tab->Path || !TabFile(*tab).Stamp) {
        Release(tab);
        return;
    }
    if (std::shared_ptr<EditorFileWatch> current = WatchOf(tab); current && Platform::SamePath(current->Path(), *tab->Path))
        return;
    Release(tab);
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> owner(&window);
    const std::int64_t id = tab->Id;
    // Captures the id and not the tab, which may close before a check. The lambda is not a
    // coroutine itself; the tasks it returns carry what they need as parameters.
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
    watch->SetReadAhead([this, owner, id](std::shared_ptr<EditorFileWatch> watching) -> std::shared_ptr<WatchedFileRead> {
        if (!owner)
            return nullptr;
        auto found = owner->TabsById().find(id);
        return found == owner->TabsById().end() ? nullptr : ReadAheadOf(found->second.get(), watching);
    });
    // Has to be in the map before a check or read ahead runs, because IsCurrent compares the map's
    // watch with the one it is given.
    m_watches[id] = watch;
    // The first check covers a change between the tab's read and its watch. A tab that took
    // another window's document read nothing: while a view of that document watches the file
    // at the same stamp, that watch sees every change and refreshes every view, so this one
    // waits for the next change instead of reading the whole file once more.
    if (!WatchedByAnotherView(tab))
        watch->Signal();
}

bool FileWatching::WatchedByAnotherView(MainWindow::WorkTab* tab) const
{
    for (const EditorAttachment::View& view : m_tabs.Editors().DocumentViews(tab)) {
        MainWindow::WorkTab* other = view.second;
        // Another stamp means that the other view stands for different file contents, so its watch
        // cannot vouch for this tab.
        if (other == tab || TabFile(*other).Stamp != TabFile(*tab).Stamp)
            continue;
        DocumentTabs* tabs = DocumentTabs::Of(*view.first);
        if (std::shared_ptr<EditorFileWatch> watch = tabs ? tabs->Watching().WatchOf(other) : nullptr;
            watch && Platform::SameTarget(watch->Path(), *tab->Path))
            return true;
    }
    return false;
}

// WatchEditorFile leaves an existing watch untouched, so the extra Signal is what forces a check.
// If following was turned off, the watch is gone and nothing is signalled.
void FileWatching::AutoRefreshChanged(MainWindow::WorkTab* tab)
{
    WatchEditorFile(tab);
    if (std::shared_ptr<EditorFileWatch> watch = WatchOf(tab))
        watch->Signal();
}

bool FileWatching::IsCurrent(const MainWindow::WorkTab* tab, const std::shared_ptr<EditorFileWatch>& watch) const
{
    MainWindow& window = m_tabs.Window();
    // Comparing the watch itself rejects a late check of a replaced watch, even when the tab is
    // still open.
    return !window.IsClosing() && !window.IsClosed() && tab && window.Owns(*tab) && !tab->IsBusy && TabFollowsDisk(*tab) &&
           WatchOf(tab) == watch;
}

bool FileWatching::AnyViewSaving(MainWindow::WorkTab* tab) const
{
    // Views share one document and one file, so a save from another view also makes this the wrong
    // moment to read.
    for (const EditorAttachment::View& view : m_tabs.Editors().DocumentViews(tab))
        if (view.second->IsSaving())
            return true;
    return false;
}

// Gives the read a stamp to compare with, which lets it return no text for an unchanged file. The
// encoding must match too: after a UTF-8 read, a request for Windows-1251 gets nullopt and the
// file is decoded anew.
std::optional<FileStamp> FileWatching::KnownStamp(const MainWindow::WorkTab* tab, const FileStamp& expected,
                                                 std::optional<TextEncodingKind> encoding)
{
    const std::optional<DiskSnapshotState>& snapshot = TabFile(*tab).DiskSnapshot;
    if (snapshot && snapshot->Stamp == expected && snapshot->Encoding == encoding)
        return expected;
    return std::nullopt;
}

std::shared_ptr<WatchedFileRead> FileWatching::ReadAheadOf(MainWindow::WorkTab* tab,
                                                           const std::shared_ptr<EditorFileWatch>& watch)
{
    // The conditions under which the check would read the file now (else it reads nothing
    // or reads later, by itself).
    if (!IsCurrent(tab, watch) || !tab->Editor || !TabFile(*tab).Stamp || tab->IsLoading() || AnyViewSaving(tab))
        return nullptr;
    struct stat info {};
    // A missing or too large file gets no early read; the check itself reports the first and pages
    // the second.
    if (::stat(QFile::encodeName(watch->Path()).constData(), &info) != 0 || info.st_size > OpenPipeline::PagedEditorLimit)
        return nullptr;
    const std::optional<TextEncodingKind> encoding = TabReadEncoding(*tab);
    const FileStamp& stamp = *TabFile(*tab).Stamp;
    return WatchedFileRead::Start(watch->Path(), encoding, KnownStamp(tab, stamp, encoding), stamp, watch->Token());
}

namespace {

// Whether a finished read ahead still describes the file: it succeeded, was made for the
// same question, and the file has the length and time it had then. A change after the
// read signals the watch again, so the next check sees it even within one clock tick.
bool StillDescribes(const WatchedFileRead& read, const QString& path, std::optional<TextEncodingKind> encoding,
                    const std::optional<FileStamp>& known, const FileStamp& expected)
{
    // No text is a valid answer only if a known stamp was given: it then means "unchanged". A
    // failed read is rejected as well, so the check reads again and reports its own error.
    if (read.Error || (!read.Loaded && !read.Known) || read.Path != path || read.Encoding != encoding || read.Known != known || read.Expected != expected)
        return false;
    const FileStamp& stamp = read.Loaded ? read.Loaded->Stamp : *read.Known;
    const Platform::FileInfo now = Platform::StatPath(path);
    return now.Exists() && now.length == stamp.Length && now.lastWriteTicks == stamp.LastWriteUtc;
}

} // namespace

// Returns true to be called again after another wait, false when this change is dealt with. Each
// await may outlive the tab, its editor or the window, so everything is looked up and compared
// again afterwards.
QCoro::Task<bool> FileWatching::RefreshEditorFileAsync(TabRef ref, std::shared_ptr<EditorFileWatch> watch,
                                                       int attempt)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    // The tab is asked for again before it is touched: it may have closed during the read.
    auto current = [this, self, ref, watch]() -> MainWindow::WorkTab* {
        MainWindow::WorkTab* now = self ? ref.Get() : nullptr;
        return now && IsCurrent(now, watch) ? now : nullptr;
    };
    // Taken first, so that no later signal cancels a read this check goes on to wait for.
    std::shared_ptr<WatchedFileRead> ahead = watch->TakeReadAhead();
    MainWindow::WorkTab* tab = current();
    if (!tab || !tab->Editor || !TabFile(*tab).Stamp)
        co_return false;
    if (tab->IsLoading() || AnyViewSaving(tab))
        co_return true;
    // Copied, because the tab's own stamp may move on during the read; the difference is how that
    // is noticed below.
    const FileStamp expected = *TabFile(*tab).Stamp;
    const QPointer<TextEdit::TextEditor> editor = tab->Editor;
    const QString path = watch->Path();
    const std::stop_token token = watch->Token();
    std::optional<Platform::ErrorKind> failureKind;
    QString failureMessage;
    try {
        struct stat info {};
        // Thrown so that a missing file takes the same retry and status path as a failed read.
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            throw Platform::Error(Platform::ErrorKind::FileNotFound, MissingMessage);
        const std::optional<TextEncodingKind> readEncoding = TabReadEncoding(*tab);
        // Decided from the size alone, before the file would be read whole.
        if (info.st_size > OpenPipeline::PagedEditorLimit) {
            TurnPaged(tab, path, readEncoding, tab->Dirty);
            co_return false;
        }
        const std::optional<FileStamp> known = KnownStamp(tab, expected, readEncoding);
        std::shared_ptr<WatchedFileRead> read = std::move(ahead);
        if (read) {
            co_await WatchedFileRead::Finished{read.get()};
            if (!StillDescribes(*read, path, readEncoding, known, expected))
                read.reset();
        }
        if (!read) {
            // The wait for the early read may have ended because the watch was disposed; no second
            // read is started then.
            Platform::ThrowIfCancellationRequested(token);
            read = WatchedFileRead::Start(path, readEncoding, known, expected, token);
            co_await WatchedFileRead::Finished{read.get()};
            if (read->Error)
                std::rethrow_exception(read->Error);
        }
        tab = current();
        // A different stamp means that a save or another refresh got there first, and this result
        // is out of date.
        if (!tab || TabFile(*tab).Stamp != expected || tab->Editor != editor)
            co_return false;
        if (tab->IsLoading() || TabReadEncoding(*tab) != readEncoding || AnyViewSaving(tab))
            co_return true;
        std::optional<LoadedDocument>& loaded = read->Loaded;
        // No text means that the file still matches the known stamp, so an earlier trouble message
        // can go.
        if (!loaded) {
            ClearDiskStatus(tab);
            co_return false;
        }
        if (loaded->Stamp.Sha256 == expected.Sha256) {
            // Only the time or other metadata changed.
            FileContent& file = DocumentContentFor(*tab).File;
            // After a mere touch the hash is equal but the time is not. Storing the new stamp lets
            // the next read recognise the file as unchanged.
            file.Stamp = loaded->Stamp;
            file.DiskSnapshot = DiskSnapshotState{loaded->Stamp, readEncoding};
            ClearDiskStatus(tab);
            co_return false;
        }
        // Read before the replacement, which may change the flag; the message and the session save
        // below depend on the old value.
        const bool dirty = tab->Dirty;
        // The mark refers to the revision of the text about to be replaced.
        m_missingMarks.erase(tab->Id);
        if (!read->Oversized)
            m_tabs.Reload().ReplaceEditorFromDisk(tab, editor.data(), *loaded, readEncoding,
                                                  dirty ? std::optional<QString>(RefreshedMessage) : std::nullopt, dirty,
                                                  std::move(read->Built));
        else
            TurnPaged(tab, path, readEncoding, dirty);
        // The decoded text is a copy the document no longer needs: the pool frees it, so the
        // new text's first frame does not wait for that.
        QThreadPool::globalInstance()->start(
            [text = std::make_shared<std::optional<LoadedDocument>>(std::exchange(read->Loaded, std::nullopt))] {
                // Frees the text on the pool thread whichever thread drops the last copy of this
                // function, since the copies share one pointer.
                text->reset();
            });
        if (dirty)
            window.Run([&window] { return window.SaveSessionAsync(); });
        co_return false;
    } catch (const Platform::Error& error) {
        failureKind = error.Kind();
        failureMessage = error.Message();
        // The watch was disposed during the read, which is no failure to report.
        if (failureKind == Platform::ErrorKind::Cancelled && token.stop_requested())
            co_return false;
        tab = current();
        const bool isCurrent = tab != nullptr;
        if (isCurrent && error.IsInputOutput()) {
            // Attempts 0, 1 and 2 ask for another go, and attempt 3 shows the status. A file that
            // is briefly absent while another program replaces it thus causes no message.
            if (attempt < 3)
                co_return true;
            const bool missing = *failureKind == Platform::ErrorKind::FileNotFound ||
                                 *failureKind == Platform::ErrorKind::DirectoryNotFound;
            SetDiskStatus(tab, missing ? MissingMessage : RefreshFailedPrefix + failureMessage);
            co_return false;
        }
        // Waiting would hardly cure these, so the status appears at the first failure.
        if (isCurrent && (*failureKind == Platform::ErrorKind::AccessDenied || *failureKind == Platform::ErrorKind::InvalidData)) {
            SetDiskStatus(tab, RefreshFailedPrefix + failureMessage);
            co_return false;
        }
        // The tab no longer takes this result, so a user-level error concerns nobody; other errors
        // go on to TickAsync.
        if (!isCurrent && error.IsUserError())
            co_return false;
        throw;
    }
}

// Ends with Release, which disposes the watch whose check may be calling; that check holds its own
// reference and can still finish.
void FileWatching::TurnPaged(MainWindow::WorkTab* tab, const QString& path, std::optional<TextEncodingKind> encoding,
                             bool dirty)
{
    MainWindow& window = m_tabs.Window();
    Logs::LogTabState state;
    state.Encoding = encoding;
    state.WordWrap = window.WordWrap();
    state.AutoRefresh = TabFollowsDisk(*tab);
    state.EditPages = true;
    // Fails, leaving the tab as it is, while no log viewer is installed.
    m_tabs.Logs().AttachLog(tab, path, encoding, state, std::nullopt, std::nullopt, dirty, nullptr);
    Release(tab);
}

void FileWatching::SetDiskStatus(MainWindow::WorkTab* tab, const QString& text)
{
    // Repeated failures with the same text stop here and redraw nothing.
    if (TabFile(*tab).DiskStatus == text)
        return;
    MainWindow& window = m_tabs.Window();
    DocumentContentFor(*tab).File.DiskStatus = text;
    if (text == MissingMessage && !tab->Dirty) {
        // The text now exists only here: closing asks, and checkpoints keep it as a draft.
        DocumentContentFor(*tab).RestoredDirty = true;
        tab->Dirty = true;
        // Records the revision at which the tab was marked unsaved. A tab that was already dirty
        // gets no mark, so its own unsaved state is not cleared later.
        m_missingMarks[tab->Id] = TabRevision(*tab);
        window.UpdateTab(tab);
    }
    ShowTabStatus(window, tab);
}

void FileWatching::ShowTabStatus(MainWindow& window, MainWindow::WorkTab* tab)
{
    // The status line shows the active group's selected tab; a background tab must not overwrite
    // it.
    if (window.HomeShown() || window.SelectedIn(window.ActiveGroup()) != tab)
        return;
    window.UpdateStatus(tab);
}

void FileWatching::ClearDiskStatus(MainWindow::WorkTab* tab)
{
    MainWindow& window = m_tabs.Window();
    bool changed = false;
    // Marked at revision 7 and still at 7, the text is untouched and the mark can be undone; at 8
    // it was edited and stays unsaved.
    if (auto mark = m_missingMarks.find(tab->Id); mark != m_missingMarks.end()) {
        // The same bytes came back: unless the text was edited meanwhile, it is saved again.
        if (mark->second == TabRevision(*tab) && tab->Document) {
            DocumentContentFor(*tab).RestoredDirty = false;
            // Asks the document instead of assuming it is saved; an unknown answer counts as
            // dirty.
            tab->Dirty = !DocumentFileState::For(*tab->Document, TabFormat(*tab))->SavedState().value_or(false);
            changed = true;
        }
        m_missingMarks.erase(mark);
    }
    // The refreshed message tells of replaced text and not of trouble with the file, so it stays.
    if (const std::optional<QString>& status = TabFile(*tab).DiskStatus; status && *status != RefreshedMessage) {
        DocumentContentFor(*tab).File.DiskStatus.reset();
        changed = true;
    }
    if (!changed)
        return;
    window.UpdateTab(tab);
    ShowTabStatus(window, tab);
}

} // namespace Velkaris::Demo
