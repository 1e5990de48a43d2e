/*
 * Finds the processes that hold a file, or anything below a folder, by matching device and inode
 * numbers instead of path names. Select turns a path into a Target with a recorded identity and
 * refuses links, mount roots, removable disks and foreign file systems. Inspect takes a snapshot
 * with HolderMap::Scan, walks the tree to collect the held objects, then scans again and reports
 * those still held. It runs Target::EnsureUnchanged, which repeats Select, before and after that
 * work. An object that cannot be checked ends the walk with an error, so the caller gets no
 * partial list.
 */
#include "tools/LockedFileInspection.h"
#include "tools/ProcessDescriptors.h"

#include "platform/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Velkaris::Demo::Tools::LockedFileInspection {

using Platform::Error;
using Platform::ErrorKind;

namespace {

[[noreturn]] void InspectionFail(const QString& text)
{
    throw Error(ErrorKind::InputOutput, text);
}

// The system's reason, in the words the user sees for any path that could not be checked.
[[noreturn]] void InspectionFailErrno(int err, const QString& path)
{
    throw Error(Platform::KindFromErrno(err), QStringLiteral("Не удалось проверить «") + path + QStringLiteral("»: ") +
                                                  QString::fromLocal8Bit(std::strerror(err)))
        .WithErrno(err);
}

// File systems that are not a local disk of this machine: network and FUSE mounts (whose
// deletion and trash rules belong to another machine or program) and the kernel's own.
bool InspectionIsForeignFileSystem(unsigned long type)
{
    static constexpr unsigned long foreign[] = {
        NFS_SUPER_MAGIC, SMB_SUPER_MAGIC, 0xFF534D42ul /* cifs */, 0xFE534D42ul /* smb2 */,
        0x65735546ul /* fuse */, 0x65735543ul /* fusectl */, 0x00c36400ul /* ceph */, V9FS_MAGIC,
        AFS_SUPER_MAGIC, CODA_SUPER_MAGIC, NCP_SUPER_MAGIC, 0x67596969ul /* rpc_pipefs */,
        PROC_SUPER_MAGIC, SYSFS_MAGIC, DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,
        DEBUGFS_MAGIC, TRACEFS_MAGIC, SECURITYFS_MAGIC, PSTOREFS_MAGIC, BPF_FS_MAGIC, EFIVARFS_MAGIC,
        0x62656570ul /* configfs */, SELINUX_MAGIC, 0x19800202ul /* mqueue */, BINFMTFS_MAGIC,
        NSFS_MAGIC, AUTOFS_SUPER_MAGIC, 0x6e736673ul, 0x73717368ul /* squashfs: read-only images */,
    };
    return std::find(std::begin(foreign), std::end(foreign), type) != std::end(foreign);
}

// A block device the kernel calls removable (a USB stick, a card); a partition asks its disk.
bool InspectionIsRemovableDevice(dev_t device)
{
    if (major(device) == 0)
        return false; // anonymous devices: tmpfs, overlay, btrfs subvolumes
    char path[96];
    // A whole disk has its own "removable" file. A partition has none, but its sysfs folder lies
    // inside that of its disk, so ".." reaches the disk's file. The first file that can be read
    // decides; if neither can, the device counts as fixed.
    for (const char* relative : {"removable", "../removable"}) {
        std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/%s", major(device), minor(device), relative);
        if (FILE* file = std::fopen(path, "re")) {
            char value = 0;
            const bool read = std::fread(&value, 1, 1, file) == 1;
            std::fclose(file);
            if (read)
                return value == '1';
        }
    }
    return false;
}

// Asks statx first, because a bind mount can share its parent's device number and only the
// attribute shows it. The mask tells whether the kernel reports the attribute at all; if not, a
// device number different from the parent folder's is taken as the sign of a mount.
bool InspectionIsMountRoot(const QByteArray& native, const struct stat& own)
{
    struct statx extended{};
    if (statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &extended) == 0 &&
        (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    const QByteArray parent = QFile::encodeName(QFileInfo(QFile::decodeName(native)).path());
    struct stat above{};
    return lstat(parent.constData(), &above) == 0 && above.st_dev != own.st_dev;
}

Identity InspectionReadIdentity(const QString& path, const QByteArray& native, bool& directory)
{
    // O_PATH pins the object without needing read permission, and O_NOFOLLOW makes a link in the
    // last place open as the link itself. Type, device, inode and generation are then all taken
    // from this one object, even if the path is changed meanwhile.
    const int handle = open(native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0)
        InspectionFailErrno(errno, path);
    struct stat st{};
    if (fstat(handle, &st) != 0) {
        // Saved first because close may overwrite errno; the walk below does the same before close
        // and closedir.
        const int err = errno;
        close(handle);
        InspectionFailErrno(err, path);
    }
    // The generation needs a real descriptor; reopening the pinned one cannot land elsewhere.
    // Files this user may not read keep generation 0 on every look, which compares equal.
    long generation = 0;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        char self[48];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", handle);
        const int readable = open(self, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (readable >= 0) {
            if (ioctl(readable, FS_IOC_GETVERSION, &generation) != 0)
                generation = 0;
            close(readable);
        }
    }
    close(handle);
    directory = S_ISDIR(st.st_mode);
    // The inode number alone can be handed to a new file after a deletion; the generation in
    // IdHigh tells the two apart where the file system provides it.
    return Identity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(std::uint32_t(generation))};
}

// One object the walk found held, kept between the probe rounds.
struct InspectionCandidate
{
    QString Path;
    dev_t Device;
    ino_t Inode;
};

// A folder still to be listed, with the device and inode seen when it was found. Inspect compares
// both after opening it by path.
struct InspectionFolder
{
    QByteArray Native;
    dev_t Device;
    ino_t Inode;
};

QString InspectionDecode(const QByteArray& native)
{
    return QFile::decodeName(native);
}

} // namespace

QString Identity::ToString() const
{
    return QStringLiteral("Identity { Volume = %1, IdLow = %2, IdHigh = %3 }").arg(Volume).arg(IdLow).arg(IdHigh);
}

QString Target::ToString() const
{
    return QStringLiteral("Target { Path = %1, Directory = %2, FileId = %3 }")
        .arg(Path, Directory ? QStringLiteral("True") : QStringLiteral("False"), FileId.ToString());
}

QString BlockedItem::ToString() const
{
    QStringList ids;
    for (pid_t id : ProcessIds)
        ids.append(QString::number(id));
    return QStringLiteral("BlockedItem { Path = %1, ProcessIds = [%2] }").arg(Path, ids.join(QStringLiteral(", ")));
}

void Target::EnsureUnchanged() const
{
    // Select applies all its refusals again, so a path that now leads through a link raises that
    // error and does not reach the comparison.
    if (Select(Path) != *this)
        InspectionFail(ReplacedText);
}

Target Select(const QString& path)
{
    if (!path.startsWith(u'/') || path.contains(QChar(0)))
        InspectionFail(NotPlainPathText);
    // Removes "." and "..", doubled slashes and a trailing slash, so the loop below meets each
    // level once and the walk can append "/" and a name directly.
    const QString full = QDir::cleanPath(path);
    if (full == QStringLiteral("/"))
        InspectionFail(NotLocalFixedText);
    const QByteArray native = QFile::encodeName(full);

    // What kind of disk it is on; a path that does not exist is reported by the level checks.
    struct statfs fs{};
    if (statfs(native.constData(), &fs) == 0 && InspectionIsForeignFileSystem(static_cast<unsigned long>(fs.f_type)))
        InspectionFail(NotLocalFixedText);

    // Every level up to "/" is looked at itself: a link anywhere would make the path name
    // something other than what the user saw.
    struct stat own{};
    // For "/a/b/c" this looks at "/a/b/c", "/a/b", "/a" and "/". The first round's result is kept
    // in own for the mount and device checks, which therefore need the loop to have finished.
    for (QString level = full;; level = QFileInfo(level).path()) {
        struct stat st{};
        const QByteArray levelNative = QFile::encodeName(level);
        if (lstat(levelNative.constData(), &st) != 0)
            InspectionFailErrno(errno, level);
        if (S_ISLNK(st.st_mode))
            InspectionFail(ThroughLinkText);
        if (level == full)
            own = st;
        if (level == QStringLiteral("/"))
            break;
    }
    if (InspectionIsMountRoot(native, own) || InspectionIsRemovableDevice(own.st_dev))
        InspectionFail(NotLocalFixedText);

    Target target;
    target.Path = full;
    target.FileId = InspectionReadIdentity(full, native, target.Directory);
    return target;
}

// Compares whole path components: for the root "/home/a", "/home/a/x" is inside, but "/home/ab" is
// not, since the character after the prefix is "b". The root "/" shrinks to an empty prefix, so
// every longer absolute path lies inside it. Nothing is resolved on disk; both paths must already
// be clean.
bool ContainsPath(const QString& root, const QString& path)
{
    if (path == root)
        return true;
    QString prefix = root;
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    return path.size() > prefix.size() && path.startsWith(prefix) && path.at(prefix.size()) == u'/';
}

// --- Holders -----------------------------------------------------------------------------------

HolderMap HolderMap::Scan(std::stop_token token)
{
    // Open descriptors and locks go into one map keyed by device and inode, so an object appears
    // once however many names it has.
    HolderMap map;
    const pid_t self = getpid();
    ForEachProcessDescriptor(token, self, [&map](pid_t id, int folder, const char* name) {
        struct stat st{};
        // Follows the descriptor to the object it has open.
        if (fstatat(folder, name, &st, 0) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
            return;
        std::vector<pid_t>& holders = map.m_holders[{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}].Processes;
        // Drops only repeats in a row, which keeps the lists short; the sort and unique at the end
        // remove the others, including a process that both has the file open and locks it.
        if (holders.empty() || holders.back() != id)
            holders.push_back(id);
    });

    // Locks: "1: POSIX  ADVISORY  WRITE 1234 08:02:131 0 EOF"; "->" marks a waiter, which holds
    // nothing yet; open-file-description locks show the pid -1 (their holder is unknown here).
    if (FILE* locks = std::fopen("/proc/locks", "re")) {
        char line[512];
        while (std::fgets(line, sizeof line, locks)) {
            if (std::strstr(line, "->"))
                continue;
            char* tokens[12] = {};
            int count = 0;
            char* state = nullptr;
            for (char* piece = strtok_r(line, " \t\n", &state); piece && count < 12;
                 piece = strtok_r(nullptr, " \t\n", &state))
                tokens[count++] = piece;
            // Looks for the token shaped like device and inode and takes the pid from the one
            // before it. In the sample line, "08:02:131" is token 5, giving major 8, minor 2 and
            // inode 131, and token 4 gives the pid 1234. Major and minor are hexadecimal, the
            // inode is decimal.
            for (int i = 1; i < count; ++i) {
                unsigned int majorNumber = 0, minorNumber = 0;
                unsigned long long inode = 0;
                int consumed = 0;
                // %n does not count towards sscanf's result, hence 3 for four outputs. It stores
                // where parsing stopped, and a token with text after the inode is rejected.
                if (std::sscanf(tokens[i], "%x:%x:%llu%n", &majorNumber, &minorNumber, &inode, &consumed) != 3 ||
                    tokens[i][consumed] != 0)
                    continue;
                const long holder = std::strtol(tokens[i - 1], nullptr, 10);
                // Our own locks do not count as holding anything.
                if (holder == self)
                    break;
                Entry& entry = map.m_holders[{std::uint64_t(makedev(majorNumber, minorNumber)), std::uint64_t(inode)}];
                entry.Locked = true;
                // With the pid -1 the entry is still created but gains no process. Find then
                // returns a list that may be empty, not null, so Inspect can report an item
                // without process ids.
                if (holder > 0)
                    entry.Processes.push_back(pid_t(holder));
                break;
            }
        }
        std::fclose(locks);
    }
    // Leaves each list ascending and without repeats.
    for (auto& [key, entry] : map.m_holders) {
        std::sort(entry.Processes.begin(), entry.Processes.end());
        entry.Processes.erase(std::unique(entry.Processes.begin(), entry.Processes.end()), entry.Processes.end());
    }
    return map;
}

// Null means nobody holds the object. The pointer refers into this map and is valid only as long
// as the map lives; locked is written only when an entry exists.
const std::vector<pid_t>* HolderMap::Find(dev_t device, ino_t inode, bool* locked) const
{
    const auto found = m_holders.find({std::uint64_t(device), std::uint64_t(inode)});
    if (found == m_holders.end())
        return nullptr;
    if (locked)
        *locked = found->second.Locked;
    return &found->second.Processes;
}

std::vector<pid_t> FindProcessIds(const QString& path)
{
    struct stat st{};
    // lstat looks at a link itself, not at what it points to. A path that cannot be read gives an
    // empty list, the same answer as for a path nobody holds.
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    const HolderMap holders = HolderMap::Scan();
    const std::vector<pid_t>* found = holders.Find(st.st_dev, st.st_ino);
    return found ? *found : std::vector<pid_t>{};
}

// --- The walk ----------------------------------------------------------------------------------

std::vector<BlockedItem> Inspect(const Target& target, std::stop_token token,
                                 const std::function<void()>& betweenProbes)
{
    target.EnsureUnchanged();
    // Taken before the walk, so each object met can be looked up at once and only the held ones
    // need to be remembered.
    const HolderMap first = HolderMap::Scan(token);
    std::vector<InspectionCandidate> candidates;
    const auto probe = [&](const QString& path, dev_t device, ino_t inode) {
        if (first.Find(device, inode))
            candidates.push_back({path, device, inode});
    };

    const dev_t device = dev_t(target.FileId.Volume);
    probe(target.Path, device, ino_t(target.FileId.IdLow));
    // An explicit stack replaces recursion, so deep trees cost heap memory and not call stack, and
    // only one folder is open at a time.
    std::vector<InspectionFolder> stack;
    if (target.Directory)
        stack.push_back({QFile::encodeName(target.Path), device, ino_t(target.FileId.IdLow)});
    QByteArray entryPath;
    while (!stack.empty()) {
        Platform::ThrowIfCancellationRequested(token);
        const InspectionFolder folder = std::move(stack.back());
        stack.pop_back();
        // O_NOFOLLOW guards only the last component of the path; the comparison after fstat covers
        // the levels above it.
        const int handle = open(folder.Native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (handle < 0) {
            const int err = errno;
            if (err == ELOOP || err == ENOTDIR)
                InspectionFail(ReplacedText);
            InspectionFailErrno(err, InspectionDecode(folder.Native));
        }
        // The folder was opened by its path: a level swapped for a link since it was listed
        // would lead elsewhere, which its identity shows.
        struct stat opened{};
        if (fstat(handle, &opened) != 0 || opened.st_dev != folder.Device || opened.st_ino != folder.Inode) {
            close(handle);
            InspectionFail(ReplacedText);
        }
        // From here the listing owns the descriptor, and closedir closes it. Only when fdopendir
        // fails must it be closed by hand.
        DIR* listing = fdopendir(handle);
        if (!listing) {
            const int err = errno;
            close(handle);
            InspectionFailErrno(err, InspectionDecode(folder.Native));
        }
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart, so it is cleared before each call.
            errno = 0;
            dirent* entry = readdir(listing);
            if (!entry) {
                const int err = errno;
                closedir(listing);
                if (err != 0)
                    InspectionFailErrno(err, InspectionDecode(folder.Native));
                break;
            }
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            if (token.stop_requested()) {
                closedir(listing);
                Platform::ThrowCancelled();
            }
            struct stat st{};
            if (fstatat(dirfd(listing), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                const int err = errno;
                if (err == ENOENT)
                    continue; // gone while listed: nothing holds it any more
                entryPath = folder.Native + '/' + name;
                closedir(listing);
                InspectionFailErrno(err, InspectionDecode(entryPath));
            }
            // A link or an object on another device, such as a mount inside the folder, stops the
            // whole inspection, since what lies behind it is outside the selected tree.
            if (S_ISLNK(st.st_mode) || st.st_dev != folder.Device) {
                // Built before closedir, because name points into the listing's memory.
                entryPath = folder.Native + '/' + name;
                closedir(listing);
                InspectionFail(LinkInsideText + InspectionDecode(entryPath));
            }
            const bool held = first.Find(st.st_dev, st.st_ino) != nullptr;
            // Most files end here, before a path is built for them; folders go on even when not
            // held, since something inside them may be.
            if (!held && !S_ISDIR(st.st_mode))
                continue;
            entryPath = folder.Native + '/' + name;
            if (held)
                candidates.push_back({InspectionDecode(entryPath), st.st_dev, st.st_ino});
            if (S_ISDIR(st.st_mode))
                stack.push_back({entryPath, st.st_dev, st.st_ino});
        }
    }

    // Runs after the walk and before the second scan, also when nothing was found held.
    if (betweenProbes)
        betweenProbes();
    std::vector<BlockedItem> blocked;
    if (!candidates.empty()) {
        // Filters out brief holders: an object must be held in both scans to be reported. The ids
        // come from the second one, so a file held first by 10 and then by 20 is listed with 20
        // alone.
        const HolderMap second = HolderMap::Scan(token);
        for (InspectionCandidate& candidate : candidates)
            if (const std::vector<pid_t>* holders = second.Find(candidate.Device, candidate.Inode))
                blocked.push_back({std::move(candidate.Path), *holders});
    }
    // Proves the path still names the object that was selected; if it was replaced during the
    // walk, the result is dropped by the exception.
    target.EnsureUnchanged();
    return blocked;
}

} // namespace Velkaris::Demo::Tools::LockedFileInspection
