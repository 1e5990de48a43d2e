#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace Velkaris::Demo::Platform {

// One watched file name: the subscription ends when the object is destroyed.
class DirectoryWatch
{
public:
    virtual ~DirectoryWatch() = default;
    // The folder itself went away (removed, moved or unmounted): no further events come.
    virtual bool IsLost() const = 0;
};

// Changes of one file seen through its folder, so that a file replaced by a rename (how
// most programs save) stays watched. The process has one inotify descriptor, read on the
// thread of the first watch (the UI thread) through a socket notifier; every watch and
// every callback belongs to that thread.
class DirectoryWatcher
{
public:
    DirectoryWatcher() = delete;

    // Calls `changed` after each batch of events that concern the file's name in its
    // folder (created, written, closed after writing, attributes, deleted, moved in or out),
    // after a queue overflow (every watch), and when the folder itself is removed or
    // unmounted (lost = true, and nothing more follows). A folder that cannot be watched
    // fails with the errno's kind: a missing folder as not found, no permission as access
    // denied, the per-user limits (ENOSPC, EMFILE) as input/output errors.
    static std::unique_ptr<DirectoryWatch> Watch(const QString& filePath, std::function<void(bool lost)> changed);

    // Watched folders right now (each counted once, however many names are watched in it).
    static int FolderCount();
};

} // namespace Velkaris::Demo::Platform
