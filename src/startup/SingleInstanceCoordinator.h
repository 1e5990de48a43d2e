#pragma once

#include "startup/LaunchPipe.h"
#include "platform/LaunchRequest.h"

#include <QString>

#include <cstdio>
#include <memory>
#include <optional>
#include <stop_token>

namespace Velkaris::Demo {

// One instance per profile. The process that takes the profile's "instance.lock" becomes the
// primary instance and serves the launch pipe; every later start hands its LaunchRequest to
// it and ends. Nothing here needs the user interface, so it runs before the UI exists.
class SingleInstanceCoordinator
{
public:
    using RequestCallback = LaunchPipe::RequestCallback;
    using ForegroundGrant = LaunchPipe::ForegroundGrant;

    // Becomes the primary instance of the profile root and returns its coordinator, or hands
    // the request to the running primary instance and returns nothing once that accepted
    // it. Blocks (for at most the 3 s start-up deadline plus one exchange); every wait is
    // cancelled by the token. onRequest is called on the listener's thread for every request
    // that a later start hands over.
    // Errors: argument errors for a blank profile directory or a missing callback; invalid
    // data for a request that breaks a limit or does not fit an envelope; the error of
    // opening or locking the lock file; access denied when the pipe's other end runs as
    // another user; and, at the deadline, the last refusal, time-out or pipe error, or the
    // input/output error "The existing Velkaris instance did not accept the launch request.".
    static std::unique_ptr<SingleInstanceCoordinator> Start(const QString& profileDirectory,
                                                            const LaunchRequest& initialRequest,
                                                            RequestCallback onRequest, std::stop_token token = {});
    static std::unique_ptr<SingleInstanceCoordinator> Start(const QString& profileDirectory,
                                                            const LaunchRequest& initialRequest,
                                                            RequestCallback onRequest, ForegroundGrant allowForeground,
                                                            std::stop_token token,
                                                            const LaunchPipe::Timings& timings = {});

    // The default foreground grant. A Linux window brings itself forward when it receives a
    // request, so there is nothing to grant: always false.
    static bool AllowSetForegroundWindow(pid_t processId) noexcept;

    SingleInstanceCoordinator(const SingleInstanceCoordinator&) = delete;
    SingleInstanceCoordinator& operator=(const SingleInstanceCoordinator&) = delete;
    // Disposes, swallowing what Dispose would raise.
    ~SingleInstanceCoordinator();

    // Stops the listener, removes the socket and releases the instance lock, so that another
    // process of the profile can take it at once. A second call does nothing. Raises the
    // listener's failure when, at that moment, it had been unable to serve the pipe (the
    // lock is released all the same). Must not be called from the request callback.
    void Dispose();
    // Dispose for the process exit: a failure is written to `errors` as its message on
    // one line. Returns whether it went cleanly.
    bool DisposeAtExit(std::FILE* errors = stderr) noexcept;

    const QString& SocketPath() const;

private:
    struct State;
    explicit SingleInstanceCoordinator(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

// The entry point's single-instance step over SingleInstanceCoordinator::Start. When
// this process is the primary instance, Coordinator holds it and ExitCode is empty;
// otherwise the process ends with ExitCode: 0 when the running instance accepted the
// request, 1 after a start-up failure, whose message was written to `errors` on one line.
// Errors of other kinds than those a start can meet (cancellation, out of memory) pass on.
struct SingleInstanceStart
{
    std::unique_ptr<SingleInstanceCoordinator> Coordinator;
    std::optional<int> ExitCode;
};
SingleInstanceStart StartSingleInstance(const QString& profileRoot, const LaunchRequest& request,
                                        SingleInstanceCoordinator::RequestCallback onRequest, std::FILE* errors = stderr,
                                        const LaunchPipe::Timings& timings = {});

// Writes the text as one line (line breaks inside it become spaces) in UTF-8 and flushes.
void WriteErrorLine(std::FILE* errors, const QString& message) noexcept;

} // namespace Velkaris::Demo
