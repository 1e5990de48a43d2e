#pragma once

#include <sys/types.h>

#include <functional>
#include <stop_token>

namespace Velkaris::Demo::Tools {

// Calls `visit(pid, folder, name)` for every open descriptor of every process whose
// /proc/<pid>/fd this user may read, process by process; `folder` is that fd folder's open
// descriptor and `name` the entry in it (for fstatat or readlinkat). The process `skip` is
// passed over (0: none). Processes of other users, or ended meanwhile, are passed over
// silently. Throws the cancelled error when `token` stops between two processes.
void ForEachProcessDescriptor(const std::stop_token& token, pid_t skip,
                              const std::function<void(pid_t pid, int folder, const char* name)>& visit);

} // namespace Velkaris::Demo::Tools
