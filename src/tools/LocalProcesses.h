#pragma once

#include "tools/LockedFileInspection.h"

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo::Tools {

// Turns the ids of processes holding something into described owners, and asks those owners to
// close or ends them under one fixed set of safety rules. Every action re-proves the process's
// identity first (a pidfd, then the same start time), so an id reused by a new process is never
// touched, and signals go through that pidfd, never through the bare id. Blocking; no state.
namespace LocalProcesses {

struct Owner
{
    pid_t Id = 0;
    QString Name;
    // Start time in clock ticks since boot (field 22 of /proc/<pid>/stat); 0 when unreadable.
    std::uint64_t Started = 0;
    bool CanClose = false;

    QString Label() const;
    QString ToString() const;
    friend bool operator==(const Owner&, const Owner&) = default;
};

inline const QString UnknownProcessName = QStringLiteral("Неизвестный процесс");
inline const QString StillRunningText = QStringLiteral("Запрос на завершение отправлен, но процесс ещё не закрылся.");

// One owner per distinct id, in ascending id order.
std::vector<Owner> Describe(std::vector<pid_t> ids);
// The holders of the blocked items; a process that holds an item together with another
// process is never closable through this list.
std::vector<Owner> Describe(const std::vector<LockedFileInspection::BlockedItem>& items);

// Asks each closable owner whose identity still holds to close its top-level X11 windows
// (WM_DELETE_WINDOW to the windows whose _NET_WM_PID is the process). A process without such a
// window is left alone; nothing waits for it to end.
void RequestClose(const std::vector<Owner>& owners, std::stop_token token);
// Ends each closable owner (TryForceClose without waiting); results ignored.
void ForceClose(const std::vector<Owner>& owners, std::stop_token token);
// Sends SIGKILL to one owner through its pidfd after proving its identity; with `wait`, returns
// only once it ended, raising a time-out error after 5 s. False when it was not acted on.
bool TryForceClose(const Owner& owner, std::stop_token token, bool wait);

// The process's start time, 0 when it cannot be read.
std::uint64_t ReadStart(pid_t id);
// The image name: the base name of /proc/<pid>/exe, else its comm; a trailing ".exe" dropped.
QString ReadName(pid_t id);
// The safety rules, for a process whose pidfd is open.
bool CanAct(int pidfd, pid_t id);
// The owner's identity re-proven on the open pidfd, plus the safety rules.
bool Matches(const Owner& owner, int pidfd);

} // namespace LocalProcesses
} // namespace Velkaris::Demo::Tools
