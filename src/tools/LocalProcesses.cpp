/*
 * Reads /proc to tell which process an id names and whether it may be ended, then closes its
 * windows or kills it. Describe stores the id, the start time and the verdict in an Owner, the
 * only thing carried from one call to the next. RequestClose and TryForceClose take that Owner
 * back later, open a new pidfd and pass through Matches, which reads the start time again and
 * repeats the checks of CanAct before anything is sent. A CanClose of true is therefore
 * provisional, while false is final.
 */
#include "tools/LocalProcesses.h"

#include "platform/Errors.h"
#include "tools/X11Windows.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

namespace Velkaris::Demo::Tools::LocalProcesses {

namespace {

// All 32 bits set, the kernel's mark for a process without an audit session; CanAct skips the
// session comparison when our own session reads as this.
constexpr std::uint32_t ProcessesNoAuditSession = 4294967295u;
constexpr unsigned long ProcessesKernelThreadFlag = 0x00200000ul; // PF_KTHREAD

// A small /proc file read whole (they are produced on read; one read call is one snapshot).
std::optional<std::string> ProcessesReadSmall(pid_t id, const char* file)
{
    char path[64];
    // An id of 0 or below means this process itself; CanAct uses that to read its own audit
    // session.
    if (id > 0)
        std::snprintf(path, sizeof path, "/proc/%d/%s", int(id), file);
    else
        std::snprintf(path, sizeof path, "/proc/self/%s", file);
    const int handle = open(path, O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return std::nullopt;
    // Anything past 4096 bytes is cut off, and an empty file counts as unreadable.
    std::string text(4096, '\0');
    const ssize_t got = read(handle, text.data(), text.size());
    close(handle);
    if (got <= 0)
        return std::nullopt;
    text.resize(std::size_t(got));
    return text;
}

// The fields after the command name of /proc/<pid>/stat: [0] is field 3 (state).
std::vector<std::string> ProcessesStatFields(pid_t id)
{
    std::vector<std::string> fields;
    const std::optional<std::string> stat = ProcessesReadSmall(id, "stat");
    if (!stat)
        return fields;
    // The command name stands in parentheses and may itself hold spaces or ")", so the split
    // starts after the last one: "42 (a) b) S 1 ..." gives "S" as [0] and the parent "1" as [1].
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos)
        return fields;
    std::size_t at = close + 1;
    while (at < stat->size()) {
        while (at < stat->size() && (*stat)[at] == ' ')
            ++at;
        const std::size_t end = stat->find_first_of(" \n", at);
        if (at < stat->size())
            fields.push_back(stat->substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return fields;
}

std::optional<std::uint32_t> ProcessesAuditSession(pid_t id)
{
    const std::optional<std::string> text = ProcessesReadSmall(id, "sessionid");
    if (!text)
        return std::nullopt;
    return std::uint32_t(std::strtoul(text->c_str(), nullptr, 10));
}

std::optional<uid_t> ProcessesRealUid(pid_t id)
{
    const std::optional<std::string> status = ProcessesReadSmall(id, "status");
    if (!status)
        return std::nullopt;
    // The leading newline ties the match to the start of a line. The 5 skipped characters are that
    // newline and "Uid:"; the first number after them is the real uid, and strtoul stops there,
    // before the effective one.
    const std::size_t at = status->find("\nUid:");
    if (at == std::string::npos)
        return std::nullopt;
    return uid_t(std::strtoul(status->c_str() + at + 5, nullptr, 10));
}

// Our own ancestors: ending one (the shell or terminal the program runs under, the session's
// service manager) would take the user's session with it.
std::set<pid_t> ProcessesAncestors()
{
    std::set<pid_t> ancestors;
    pid_t at = getppid();
    // Climbs by parent id until pid 1 or 0, with two guards against an endless climb: 64 levels,
    // and an id already in the set, for which insert reports false. An ancestor whose stat cannot
    // be read stays in the set but ends the climb.
    for (int depth = 0; at > 1 && depth < 64 && ancestors.insert(at).second; ++depth) {
        const std::vector<std::string> fields = ProcessesStatFields(at);
        if (fields.size() < 2)
            break;
        at = pid_t(std::strtol(fields[1].c_str(), nullptr, 10));
    }
    return ancestors;
}

// Straight system calls: this C library's <sys/pidfd.h> lacks C linkage for C++.
int ProcessesOpen(pid_t id)
{
    return id > 0 ? int(syscall(SYS_pidfd_open, id, 0u)) : -1;
}

int ProcessesSignal(int pidfd, int signal)
{
    return int(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

// Owns one pidfd for a scope. A failed open leaves Fd negative, which CanAct and Matches refuse;
// copying is deleted because two owners would close the same descriptor twice.
struct ProcessesPidfd
{
    int Fd;
    explicit ProcessesPidfd(pid_t id) : Fd(ProcessesOpen(id)) {}
    ~ProcessesPidfd()
    {
        if (Fd >= 0)
            close(Fd);
    }
    ProcessesPidfd(const ProcessesPidfd&) = delete;
    ProcessesPidfd& operator=(const ProcessesPidfd&) = delete;
};

} // namespace

QString Owner::Label() const
{
    return Name + QStringLiteral(" (PID ") + QString::number(Id) + u')';
}

QString Owner::ToString() const
{
    return QStringLiteral("Owner { Id = %1, Name = %2, Started = %3, CanClose = %4, Label = %5 }")
        .arg(QString::number(Id), Name, QString::number(Started), CanClose ? QStringLiteral("True") : QStringLiteral("False"),
             Label());
}

std::uint64_t ReadStart(pid_t id)
{
    if (id <= 0)
        return 0;
    const std::vector<std::string> fields = ProcessesStatFields(id);
    // Field 22 sits at index 19 because the list starts at field 3. Fewer than 20 fields give 0,
    // which Matches never accepts.
    return fields.size() > 19 ? std::strtoull(fields[19].c_str(), nullptr, 10) : 0;
}

QString ReadName(pid_t id)
{
    if (id <= 0)
        return UnknownProcessName;
    QString name;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", int(id));
    char target[4096];
    // readlink writes no terminator, so the returned length bounds the name.
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length > 0) {
        QString path = QFile::decodeName(QByteArray(target, int(length)));
        // The kernel adds this 10-character suffix once the executable's file was removed or
        // replaced: "/usr/bin/foo (deleted)" becomes "foo".
        if (path.endsWith(QStringLiteral(" (deleted)")))
            path.chop(10);
        name = QFileInfo(path).fileName();
    }
    // The link is unreadable for many processes of other users; comm is the fallback, which the
    // kernel cuts to 15 characters.
    if (name.isEmpty())
        if (const std::optional<std::string> comm = ProcessesReadSmall(id, "comm"))
            name = QString::fromUtf8(comm->c_str()).trimmed();
    if (name.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    return name.isEmpty() ? UnknownProcessName : name;
}

// Each check can only refuse, and data that cannot be read for the process in question refuses
// too. Only a process that passes them all and runs under our real uid is accepted.
bool CanAct(int pidfd, pid_t id)
{
    if (pidfd < 0)
        return false;
    if (id == getpid() || id <= 4)
        return false;
    // Protected: init, kernel threads, our session's leader and our ancestors.
    if (id == 1 || id == getsid(0))
        return false;
    const std::vector<std::string> fields = ProcessesStatFields(id);
    if (fields.size() < 7)
        return false;
    // Index 1 is the parent id (field 4) and index 6 the kernel flags (field 9). Pid 2 is the
    // parent of the kernel's threads.
    const pid_t parent = pid_t(std::strtol(fields[1].c_str(), nullptr, 10));
    const unsigned long flags = std::strtoul(fields[6].c_str(), nullptr, 10);
    if ((flags & ProcessesKernelThreadFlag) || id == 2 || parent == 2)
        return false;
    if (ProcessesAncestors().contains(id))
        return false;
    // The same login session, where the system keeps audit sessions.
    const std::optional<std::uint32_t> ours = ProcessesAuditSession(0);
    // An unreadable session of the other process compares unequal to ours and refuses. If our own
    // is unreadable or unset, this check is skipped and the uid decides.
    if (ours && *ours != ProcessesNoAuditSession && ProcessesAuditSession(id) != ours)
        return false;
    const std::optional<uid_t> uid = ProcessesRealUid(id);
    return uid && *uid == getuid();
}

bool Matches(const Owner& owner, int pidfd)
{
    // The pidfd was opened before the start time is read: the same start time proves it names
    // the process that was described, so a signal through it cannot reach a newcomer.
    return owner.Started != 0 && pidfd >= 0 && ReadStart(owner.Id) == owner.Started && CanAct(pidfd, owner.Id);
}

std::vector<Owner> Describe(std::vector<pid_t> ids)
{
    // unique drops only neighbouring repeats, so the sort must come first; it also gives the
    // ascending order.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<Owner> owners;
    for (pid_t id : ids) {
        ProcessesPidfd handle(id);
        Owner owner;
        owner.Id = id;
        owner.Name = ReadName(id);
        owner.Started = ReadStart(id);
        // Without a start time the owner could never be matched again, so it is not offered for
        // closing.
        owner.CanClose = owner.Started != 0 && owner.Name != UnknownProcessName && CanAct(handle.Fd, id);
        owners.push_back(std::move(owner));
    }
    return owners;
}

std::vector<Owner> Describe(const std::vector<LockedFileInspection::BlockedItem>& items)
{
    // Sharing one item is enough to bar a process from the whole list: with A held by 10 and B by
    // 10 and 20, both 10 and 20 lose CanClose, although 10 alone holds A.
    std::set<pid_t> shared;
    std::vector<pid_t> all;
    for (const LockedFileInspection::BlockedItem& item : items) {
        if (item.ProcessIds.size() != 1)
            shared.insert(item.ProcessIds.begin(), item.ProcessIds.end());
        all.insert(all.end(), item.ProcessIds.begin(), item.ProcessIds.end());
    }
    std::vector<Owner> owners = Describe(std::move(all));
    for (Owner& owner : owners)
        if (shared.contains(owner.Id))
            owner.CanClose = false;
    return owners;
}

void RequestClose(const std::vector<Owner>& owners, std::stop_token token)
{
    // Created at the first owner that still matches, so a list with nothing to close never sets it
    // up.
    std::optional<X11Windows> windows;
    for (const Owner& owner : owners) {
        Platform::ThrowIfCancellationRequested(token);
        if (!owner.CanClose)
            continue;
        ProcessesPidfd handle(owner.Id);
        if (!Matches(owner, handle.Fd))
            continue;
        if (!windows)
            windows.emplace();
        windows->RequestClose(owner.Id);
    }
}

void ForceClose(const std::vector<Owner>& owners, std::stop_token token)
{
    for (const Owner& owner : owners)
        TryForceClose(owner, token, false);
}

bool TryForceClose(const Owner& owner, std::stop_token token, bool wait)
{
    Platform::ThrowIfCancellationRequested(token);
    if (!owner.CanClose)
        return false;
    ProcessesPidfd handle(owner.Id);
    if (!Matches(owner, handle.Fd))
        return false;
    // Last point at which cancelling prevents the kill; after the signal it only ends the waiting,
    // by an exception.
    Platform::ThrowIfCancellationRequested(token);
    if (ProcessesSignal(handle.Fd, SIGKILL) != 0)
        return false;
    if (!wait)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ended{handle.Fd, POLLIN, 0};
        // Waits in slices of at most 100 ms so that cancellation is noticed soon: 5000 ms left
        // polls for 100, 30 left for 30. With the time used up it polls once more for 0 ms before
        // the time-out is raised.
        const int ready = poll(&ended, 1, int(std::clamp<long long>(left.count(), 0, 100)));
        Platform::ThrowIfCancellationRequested(token);
        // A pidfd turns readable when its process ends.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            Platform::ThrowErrno(errno, QStringLiteral("poll"));
        if (left.count() <= 0)
            throw Platform::Error(Platform::ErrorKind::TimeOut, StillRunningText);
    }
}

} // namespace Velkaris::Demo::Tools::LocalProcesses
