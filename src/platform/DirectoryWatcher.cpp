/*
 * Delivers changes of single file names by watching their folders through one inotify descriptor
 * for the whole process. Watch registers a Subscriber with the shared Inotify object and hands
 * back an InotifyWatch, whose destructor takes it out again. When the descriptor becomes readable,
 * the socket notifier runs ReadEvents, which matches events to subscribers by watch number and
 * name and then calls them. The folder table is shared without a lock, so adding, removing and
 * reading must all happen on one thread.
 */
#include "platform/DirectoryWatcher.h"

#include "platform/Errors.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Velkaris::Demo::Platform {

namespace {

// IN_ONLYDIR makes the kernel refuse a path that is not a folder, so Add fails there instead of
// watching a plain file.
constexpr std::uint32_t WatchMask = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct Subscriber
{
    int Folder = -1;
    QByteArray Name;
    std::function<void(bool)> Changed;
    bool Alive = true;
    // Set once the folder is gone. Remove then leaves the kernel's watch alone, and
    // InotifyWatch::IsLost reports it.
    bool Lost = false;
};

// Keeps the subscribers of each folder under its watch number. Add puts a subscriber into a list
// as soon as it makes one, and Remove erases a list with its last subscriber, so an entry in the
// table has at least one subscriber.
class Inotify
{
public:
    static Inotify& Instance()
    {
        // Lives until the process ends: watches may outlive every window.
        static Inotify* instance = new Inotify();
        return *instance;
    }

    std::shared_ptr<Subscriber> Add(const QString& filePath, std::function<void(bool)> changed)
    {
        Open();
        const QFileInfo info(filePath);
        const QByteArray folder = QFile::encodeName(info.absolutePath());
        // The kernel returns the same number when a folder is added again, so watching /d/a and
        // /d/b gives one entry in m_folders with two subscribers.
        const int wd = inotify_add_watch(m_fd, folder.constData(), WatchMask);
        if (wd < 0) {
            const int err = errno;
            // The per-user limits are no fault of the file: the caller falls back to polling.
            if (err == ENOSPC || err == EMFILE)
                throw Error(ErrorKind::InputOutput, QStringLiteral("Слишком много наблюдаемых папок: ") + info.absolutePath())
                    .WithErrno(err);
            ThrowErrno(err, QStringLiteral("inotify_add_watch"), info.absolutePath());
        }
        auto subscriber = std::make_shared<Subscriber>();
        subscriber->Folder = wd;
        subscriber->Name = QFile::encodeName(info.fileName());
        subscriber->Changed = std::move(changed);
        m_folders[wd].push_back(subscriber);
        return subscriber;
    }

    void Remove(const std::shared_ptr<Subscriber>& subscriber)
    {
        // Cleared before anything else, because ReadEvents may still hold this subscriber in its
        // batch and must not call it after its watch is destroyed.
        subscriber->Alive = false;
        auto found = m_folders.find(subscriber->Folder);
        // The entry is already erased when IN_IGNORED arrived before the watch was destroyed.
        if (found == m_folders.end())
            return;
        auto& list = found->second;
        std::erase(list, subscriber);
        if (list.empty()) {
            if (!subscriber->Lost)
                inotify_rm_watch(m_fd, subscriber->Folder);
            m_folders.erase(found);
        }
    }

    int FolderCount() const { return static_cast<int>(m_folders.size()); }

private:
    void Open()
    {
        // A failed inotify_init1 leaves m_fd at -1, so the next Add tries again.
        if (m_fd >= 0)
            return;
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            ThrowErrno(errno, QStringLiteral("inotify_init1"));
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { ReadEvents(); });
    }

    void ReadEvents()
    {
        // Every subscriber concerned by this batch is called once, after the whole batch.
        std::vector<std::pair<std::shared_ptr<Subscriber>, bool>> due;
        // Keeps one entry for each subscriber, and lost stays true once any event of the batch has
        // set it.
        auto mark = [&due](const std::shared_ptr<Subscriber>& subscriber, bool lost) {
            for (auto& entry : due)
                if (entry.first == subscriber) {
                    entry.second = entry.second || lost;
                    return;
                }
            due.emplace_back(subscriber, lost);
        };
        // The buffer is read as inotify_event structures, so it needs their alignment.
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            // The descriptor is non-blocking: when the queue is empty, read returns -1 and the
            // loop ends instead of stalling the thread.
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Moves on before the event is handled, so that each continue below goes to the
                // next event. The length counts the padded name that follows the structure.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // An overflow event belongs to no folder and the dropped events are unknown, so
                // every subscriber is told that its file may have changed. This has to come before
                // the lookup by watch number.
                if (event->mask & IN_Q_OVERFLOW) {
                    for (auto& [wd, list] : m_folders)
                        for (auto& subscriber : list)
                            mark(subscriber, false);
                    continue;
                }
                auto found = m_folders.find(event->wd);
                if (found == m_folders.end())
                    continue;
                const bool gone = event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT);
                if (gone) {
                    for (auto& subscriber : found->second) {
                        subscriber->Lost = true;
                        mark(subscriber, true);
                    }
                    // The kernel dropped the watch (or will): the number may be reused.
                    if (event->mask & IN_IGNORED)
                        m_folders.erase(found);
                    continue;
                }
                // The name is padded with zero bytes, and building from the pointer stops at the
                // first. Events on the folder itself have no name.
                const QByteArray name = event->len ? QByteArray(event->name) : QByteArray();
                for (auto& subscriber : found->second)
                    if (subscriber->Name == name)
                        mark(subscriber, false);
            }
        }
        // Callbacks run after the tables are no longer being walked, so they may add or destroy
        // watches. The shared pointers in due keep a subscriber and its function alive even if its
        // own callback destroys the watch.
        for (auto& [subscriber, lost] : due)
            if (subscriber->Alive && subscriber->Changed)
                subscriber->Changed(lost);
    }

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::map<int, std::vector<std::shared_ptr<Subscriber>>> m_folders;
};

class InotifyWatch final : public DirectoryWatch
{
public:
    explicit InotifyWatch(std::shared_ptr<Subscriber> subscriber) : m_subscriber(std::move(subscriber)) {}
    ~InotifyWatch() override { Inotify::Instance().Remove(m_subscriber); }
    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;
    bool IsLost() const override { return m_subscriber->Lost; }

private:
    std::shared_ptr<Subscriber> m_subscriber;
};

} // namespace

std::unique_ptr<DirectoryWatch> DirectoryWatcher::Watch(const QString& filePath, std::function<void(bool lost)> changed)
{
    if (filePath.isEmpty())
        ThrowArgument(ErrorKind::Argument, QStringLiteral("filePath"));
    return std::make_unique<InotifyWatch>(Inotify::Instance().Add(filePath, std::move(changed)));
}

int DirectoryWatcher::FolderCount()
{
    return Inotify::Instance().FolderCount();
}

} // namespace Velkaris::Demo::Platform
