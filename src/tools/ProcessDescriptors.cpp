/*
 * Walks /proc and, for each process it can look into, hands the open descriptors to the caller's
 * visitor. Both folder handles are owned by smart pointers, so they are closed even when the
 * visitor or the cancellation throws.
 */
#include "tools/ProcessDescriptors.h"

#include "platform/Errors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Velkaris::Demo::Tools {

void ForEachProcessDescriptor(const std::stop_token& token, pid_t skip,
                              const std::function<void(pid_t pid, int folder, const char* name)>& visit)
{
    using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;
    const Folder proc(opendir("/proc"), &closedir);
    if (!proc)
        return;
    while (dirent* entry = readdir(proc.get())) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        // Keeps names that are wholly a positive number: "self" converts to 0 and "12x" leaves
        // text behind.
        if (id <= 0 || *end != 0 || (skip != 0 && id == skip))
            continue;
        if (token.stop_requested())
            Platform::ThrowCancelled();
        char fdPath[48];
        std::snprintf(fdPath, sizeof fdPath, "/proc/%ld/fd", id);
        const int folder = open(fdPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            continue; // another user's process, or one that has just ended
        // On success the stream owns the descriptor and closes it; on failure it is still ours to
        // close.
        const Folder descriptors(fdopendir(folder), &closedir);
        if (!descriptors) {
            close(folder);
            continue;
        }
        while (dirent* fd = readdir(descriptors.get()))
            if (fd->d_name[0] != '.')
                visit(pid_t(id), dirfd(descriptors.get()), fd->d_name);
    }
}

} // namespace Velkaris::Demo::Tools
