#pragma once

#include <sys/types.h>

#include <vector>

namespace Velkaris::Demo::Tools::ProcessTree {

// The living descendants of a process (children, their children, ...), found through the
// parent ids in /proc; processes that have already ended (zombies) are not counted.
std::vector<pid_t> Descendants(pid_t root);

// Kills every descendant of the root with SIGKILL, again and again until none is left (a
// process may fork while its relatives are being killed). When the root is this process,
// ended children are reaped as they go: a child subreaper inherits every orphan below it.
// Gives up after about two seconds; returns whether none was left.
bool KillDescendants(pid_t root);

} // namespace Velkaris::Demo::Tools::ProcessTree
