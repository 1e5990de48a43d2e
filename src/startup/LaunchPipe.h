#pragma once

#include "platform/FileSystem.h"
#include "platform/LaunchRequest.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <sys/types.h>

namespace Velkaris::Demo {

// The launch pipe: a local stream socket on which later starts of a profile hand their
// LaunchRequest to the primary instance. One exchange is
//   client -> server: payload length N (4 bytes, big-endian, 1 <= N <= 262,144), then the
//                     N bytes of the LaunchEnvelope JSON;
//   server -> client: one byte, 1 = accepted (queued), anything else = refused.
// Both ends check that the other runs as the same user.
namespace LaunchPipe {

inline constexpr std::uint32_t MaxPayloadBytes = 262'144;

// The waits of the hand-over. Only tests change them.
struct Timings
{
    std::chrono::milliseconds Deadline{3000};        // of a whole start, from the profile folder being ready
    std::chrono::milliseconds Pause{40};             // between attempts
    std::chrono::milliseconds ConnectTimeout{120};   // client: until the listener takes the connection
    std::chrono::milliseconds ExchangeTimeout{700};  // client: send and acknowledgement
    std::chrono::milliseconds ServerReadTimeout{700}; // server: length and payload
    // Called when a start that neither took the lock nor was accepted is about to pause
    // before its next attempt; tests count the retries with it instead of timing them.
    std::function<void()> BeforeRetry;
};

// Called by the server for every request it accepts, on the listener's thread; the
// acknowledgement is sent when it returns. The token is the listener's stop signal.
using RequestCallback = std::function<void(const LaunchRequest&, std::stop_token)>;
// Grants the primary instance (by process id) the right to come to the foreground.
using ForegroundGrant = std::function<bool(pid_t)>;

// "Velkaris-" and the first 16 bytes of the SHA-256 of the UTF-8 profile root (a full path,
// trailing slashes dropped, letter case kept), in upper-case hexadecimal.
QString CreatePipeName(const QString& fullProfileRoot);

// The address of a profile's launch pipe: the socket file "pipe" in the profile's own folder
// "launch" (`SocketFolder`). It depends on nothing else, so every start of the profile meets
// the same listener whatever its environment (runtime folder, home), and two profiles never
// meet. The folder is private to the user (`MakePrivateFolder`), so no other user can bind
// the name before the primary instance, and both ends still check that the other runs as
// this user.
QString SocketAddress(const QString& canonicalProfileRoot);
QString SocketFolder(const QString& canonicalProfileRoot);

// Creates the folder (0700) when missing and makes sure it is the user's own and private: a
// folder of another owner, or a link or anything else in its place, is refused; a mode that
// lets others in is narrowed to 0700. Errors: access denied for a folder that is not the
// user's, the system call's error otherwise.
void MakePrivateFolder(const QString& folder);

// Addresses that start with "@" are in the abstract namespace; any other is a socket file.
//
// Client side of one exchange: sends the request and waits for its acknowledgement.
// Errors: invalid data when the envelope is empty or too large; a time-out when no listener
// takes the connection in time or the acknowledgement is late; access denied when the
// listener runs as another user; input/output errors for a refusal or a broken pipe;
// cancelled when the token is.
void Forward(const QString& socketPath, const LaunchRequest& request, const ForegroundGrant& allowForeground,
             std::stop_token token, const Timings& timings = {});

// Reads one request from a connected socket (non-blocking descriptor) before the deadline
// and validates it. Errors are of the invalid-data, JSON, time-out, end-of-stream and
// cancelled kinds.
LaunchRequest ReadRequest(int socket, std::chrono::steady_clock::time_point deadline, std::stop_token token);

// The listening end of a profile's pipe. It listens from `Listen` until `StopListening`,
// never closing its socket between clients, so its name is never free while it runs; like a
// pipe with a single server instance it serves one client at a time: a client that connects
// meanwhile finds the pipe closed at once and tries again, and one that gave up before it
// was taken is dropped unserved.
// Only the holder of the profile's instance lock listens, so a socket file left at a file
// address by an instance that died is removed first.
class Server
{
public:
    explicit Server(QString socketPath) : m_path(std::move(socketPath)) {}
    Server(Server&&) noexcept = default;
    Server& operator=(Server&&) noexcept = default;
    ~Server() { StopListening(); }

    // Creates the listening socket unless it exists.
    void Listen();
    bool IsListening() const { return m_socket.IsOpen(); }
    // Closes the listening socket and removes its file (when it is still the one bound here).
    void StopListening() noexcept;

    // Listens when not listening, waits for one client and serves its exchange: a request
    // that was read, validated and passed to the callback is acknowledged with 1, any failure
    // with 0. Returns false when the token stopped the wait. Raises only when the listening
    // socket cannot be created or fails.
    bool ServeOne(const RequestCallback& onRequest, std::stop_token token, const Timings& timings = {});

    const QString& SocketPath() const { return m_path; }

private:
    QString m_path;
    Platform::UniqueFd m_socket;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

} // namespace LaunchPipe

} // namespace Velkaris::Demo
