#pragma once

#include <QString>

#include <sys/types.h>

#include <vector>

namespace Velkaris::Demo {

// The processes that hold a file open for writing, found in one pass over /proc/*/fd: each
// descriptor naming the same device and inode whose fdinfo flags allow writing. Processes
// of other users that /proc hides cannot be seen, and a descriptor closed or opened during
// the pass may be missed: callers look again right before the step that must not meet one.
class FileWriters
{
public:
    FileWriters() = delete;

    struct Writer
    {
        pid_t Pid = 0;
        // The process's command name (/proc/<pid>/comm), empty when it could not be read.
        QString Name;
        bool operator==(const Writer&) const = default;
    };

    // Every process (this one included) holding a descriptor of the file open for writing,
    // each once, in ascending PID order. The /proc root is a parameter for tests only.
    static std::vector<Writer> Find(dev_t device, ino_t inode, const QString& procRoot = QStringLiteral("/proc"));

    // "name (PID 123)" for each writer, joined with ", ".
    static QString Describe(const std::vector<Writer>& writers);

    // Refuses with the input/output error "Файл открыт для записи другим процессом: "
    // followed by the writers when the open file has any (the caller puts what failed in
    // front). `fd` is the caller's own read-only descriptor of the file: it never counts.
    static void RefuseIfWritten(int fd);
};

} // namespace Velkaris::Demo
