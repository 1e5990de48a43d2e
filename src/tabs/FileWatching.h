#pragma once

#include "documents/FileStamp.h"
#include "documents/LoadedDocument.h"
#include "window/MainWindow.h"

#include <QCoroTask>

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

class QTimer;

namespace Velkaris::Demo::Platform {
class DirectoryWatch;
}

namespace Velkaris::TextEdit {
class TextDocument;
}

namespace Velkaris::Demo {

class DocumentTabs;

// One read of a watched file on the pool: the check's own, or one started ahead of the check
// near the end of the quiet period so that the check finds the text already read. The pool
// fills in the results; the UI thread looks at them only once Done is set (in its own event
// queue) and resumes the check waiting in Waiting then.
struct WatchedFileRead
{
    QString Path;
    std::optional<TextEncodingKind> Encoding;
    std::optional<FileStamp> Known;
    FileStamp Expected;

    std::optional<LoadedDocument> Loaded;
    // The loaded text as a document owned by the UI thread, when it is new and fits the editor.
    std::shared_ptr<TextEdit::TextDocument> Built;
    bool Oversized = false;
    std::exception_ptr Error;

    bool Done = false;
    std::coroutine_handle<> Waiting;
    std::stop_source Cancel;

    // Reads `path` on the pool; the read also ends when `token` is cancelled.
    static std::shared_ptr<WatchedFileRead> Start(QString path, std::optional<TextEncodingKind> encoding,
                                                  std::optional<FileStamp> known, FileStamp expected,
                                                  std::stop_token token);
    // co_await WatchedFileRead::Finished{read.get()};
    struct Finished
    {
        WatchedFileRead* Read;
        bool await_ready() const noexcept { return Read->Done; }
        void await_suspend(std::coroutine_handle<> awaiting) noexcept { Read->Waiting = awaiting; }
        void await_resume() const noexcept {}
    };

private:
    struct Forward
    {
        std::stop_source Target;
        void operator()() { Target.request_stop(); }
    };
    std::optional<std::stop_callback<Forward>> m_forward;
};

// The watch of one tab's file: changes seen in its folder are debounced (250 ms) into one
// check at a time, a check may ask to be repeated (retries count up), and a folder that
// cannot be watched is polled every 5 s for existence, length and last-write time instead.
// A path that is a symbolic link is watched under its own name and under the file it
// leads to (where that file is written), which each check finds anew.
class EditorFileWatch : public std::enable_shared_from_this<EditorFileWatch>
{
public:
    // The check; true asks for another one after an interval.
    using Check = std::function<QCoro::Task<bool>(std::shared_ptr<EditorFileWatch> watch, int attempt)>;
    using WatcherFactory = std::function<std::unique_ptr<Platform::DirectoryWatch>(
        const QString& path, std::function<void(bool lost)> changed)>;
    // Starts a read of the file for the coming check, or none when the check would not read.
    using ReadAhead = std::function<std::shared_ptr<WatchedFileRead>(std::shared_ptr<EditorFileWatch> watch)>;
    // The timer as the watch drives it (tests replace it and tick by hand).
    struct Clock
    {
        std::function<void(int milliseconds)> Start;
        std::function<void()> Stop;
    };

    static constexpr int DebounceMilliseconds = 250;
    static constexpr int PollMilliseconds = 5000;
    // How long before the end of a quiet period its read starts.
    static constexpr int ReadAheadMilliseconds = 100;

    // `run` starts each check's coroutine (the window detaches it); a watcher that cannot be
    // created for an input/output, access or argument reason leaves the watch polling.
    static std::shared_ptr<EditorFileWatch> Create(QString path, Check check, std::function<void(QCoro::Task<>)> run,
                                                   WatcherFactory factory = {}, std::optional<Clock> clock = {});
    ~EditorFileWatch();
    EditorFileWatch(const EditorFileWatch&) = delete;
    EditorFileWatch& operator=(const EditorFileWatch&) = delete;

    std::stop_token Token() const { return m_cancellation.get_token(); }
    const QString& Path() const { return m_path; }
    bool IsPolling() const { return m_polling; }
    int Interval() const { return m_polling ? PollMilliseconds : DebounceMilliseconds; }
    int Attempt() const { return m_attempt; }

    // From any thread: posts at most one signal per burst to the UI thread.
    void Notify();
    // UI thread: a change happened; the next check follows after one interval.
    void Signal();
    // The timer's handler: one check (nothing while one runs or after Dispose).
    QCoro::Task<> TickAsync();
    void Dispose();

    // How the watch reads ahead of its checks (none: it does not). With the real timer the
    // read starts ReadAheadMilliseconds before the end of each quiet period that follows a
    // signal; with a test clock only StartReadAhead starts it.
    void SetReadAhead(ReadAhead start) { m_readAhead = std::move(start); }
    // Starts the read ahead of the pending check (nothing while polling, while a check runs
    // or when no check is pending); a signal or the next check's end drops it unclaimed.
    void StartReadAhead();
    // The read ahead of this check, for the check to use or drop; none when there is none.
    std::shared_ptr<WatchedFileRead> TakeReadAhead() { return std::exchange(m_ahead, nullptr); }
    const WatchedFileRead* PendingReadAhead() const { return m_ahead.get(); }

private:
    EditorFileWatch(QString path, Check check, std::function<void(QCoro::Task<>)> run, std::optional<Clock> clock);
    void StartTimer();
    void StopTimer();
    void StartPolling();
    void DropReadAhead();
    std::unique_ptr<Platform::DirectoryWatch> MakeWatcher(const QString& path);
    // Watches the path's name and, when it leads elsewhere, its target's; a folder that
    // cannot be watched leaves the watch polling.
    void WatchNames();
    // The link now leads to another file: that file is watched instead.
    void FollowTarget();

    struct PollSnapshot
    {
        std::int64_t Length = 0;
        bool Exists = false;
        std::int64_t LastWrite = 0;
        bool operator==(const PollSnapshot&) const = default;
    };
    static PollSnapshot Poll(const QString& path);

    QString m_path;
    // The file the path leads to, as last found (the path itself when it is no link).
    QString m_target;
    Check m_check;
    WatcherFactory m_factory;
    std::function<void(QCoro::Task<>)> m_run;
    std::optional<Clock> m_clock;
    std::unique_ptr<QTimer> m_timer;
    std::unique_ptr<QTimer> m_aheadTimer;
    ReadAhead m_readAhead;
    std::shared_ptr<WatchedFileRead> m_ahead;
    std::stop_source m_cancellation;
    std::unique_ptr<Platform::DirectoryWatch> m_watcher;
    std::unique_ptr<Platform::DirectoryWatch> m_targetWatcher;
    std::shared_ptr<std::atomic<int>> m_posted = std::make_shared<std::atomic<int>>(0);
    std::optional<PollSnapshot> m_poll;
    int m_attempt = 0;
    bool m_running = false;
    bool m_signalled = false;
    bool m_polling = false;
    bool m_armed = false;
};

// File watching of one window's editor tabs: a file changed outside comes in (local edits
// first go to a recovery tab), a missing or unreadable file becomes the tab's disk status.
class FileWatching
{
public:
    explicit FileWatching(DocumentTabs& tabs) : m_tabs(tabs) {}
    ~FileWatching();
    FileWatching(const FileWatching&) = delete;
    FileWatching& operator=(const FileWatching&) = delete;

    static inline const QString MissingMessage = QStringLiteral("Файл отсутствует на диске.");
    static inline const QString RefreshFailedPrefix = QStringLiteral("Не удалось обновить файл. ");
    static inline const QString RefreshedMessage =
        QStringLiteral("Файл обновлён с диска. Локальные правки перенесены в отдельную вкладку-черновик.");

    // Starts, keeps, replaces or stops the tab's watch.
    void WatchEditorFile(MainWindow::WorkTab* tab);
    // "Автообновление с диска" changed: the watch follows it and checks at once.
    void AutoRefreshChanged(MainWindow::WorkTab* tab);
    // The tab goes: its watch ends.
    void Release(MainWindow::WorkTab* tab);
    std::shared_ptr<EditorFileWatch> WatchOf(const MainWindow::WorkTab* tab) const;
    // Whether another view of the tab's document watches its file at the tab's stamp.
    bool WatchedByAnotherView(MainWindow::WorkTab* tab) const;

    // The check of a tab's watch; true asks for another one.
    QCoro::Task<bool> RefreshEditorFileAsync(TabRef tab, std::shared_ptr<EditorFileWatch> watch,
                                             int attempt);
    void SetDiskStatus(MainWindow::WorkTab* tab, const QString& text);
    void ClearDiskStatus(MainWindow::WorkTab* tab);
    // The selected tab's status with its state, file and disk status ("Изменено · path ·
    // Файл отсутствует на диске.").
    static void ShowTabStatus(MainWindow& window, MainWindow::WorkTab* tab);

    // Test seams: how new watches watch (none: inotify) and time (none: a timer).
    EditorFileWatch::WatcherFactory WatcherFactory;
    std::optional<EditorFileWatch::Clock> Clock;

private:
    bool IsCurrent(const MainWindow::WorkTab* tab, const std::shared_ptr<EditorFileWatch>& watch) const;
    // The read ahead of a check of the tab's watch, when that check would read the file now.
    std::shared_ptr<WatchedFileRead> ReadAheadOf(MainWindow::WorkTab* tab, const std::shared_ptr<EditorFileWatch>& watch);
    // The file's known stamp for a read in `encoding`: the expected one when the disk
    // snapshot holds it.
    static std::optional<FileStamp> KnownStamp(const MainWindow::WorkTab* tab, const FileStamp& expected,
                                               std::optional<TextEncodingKind> encoding);
    bool AnyViewSaving(MainWindow::WorkTab* tab) const;
    void TurnPaged(MainWindow::WorkTab* tab, const QString& path, std::optional<TextEncodingKind> encoding, bool dirty);

    DocumentTabs& m_tabs;
    std::map<std::int64_t, std::shared_ptr<EditorFileWatch>> m_watches;
    // Tabs marked unsaved because their file went missing, with the revision at that moment.
    std::map<std::int64_t, std::int64_t> m_missingMarks;
};

} // namespace Velkaris::Demo
