#pragma once

#include "platform/FileSystem.h"
#include "startup/LaunchPipe.h"
#include "platform/LaunchRequest.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace Velkaris::Testing {

using namespace std::chrono_literals;

// Collects what a launch pipe hands to its callback.
class RequestRecorder
{
public:
    Demo::LaunchPipe::RequestCallback Callback();
    // Waits until at least `count` requests came; returns how many there are.
    std::size_t WaitFor(std::size_t count, std::chrono::milliseconds timeout);
    std::vector<Demo::LaunchRequest> Requests();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Demo::LaunchRequest> m_requests;
};

// The socket address the coordinator uses for a profile folder that exists.
QString SocketPathFor(const QString& profile);
// Whether a socket listens at the address: for an abstract name ("@...") as the kernel lists
// it in /proc/net/unix (looking connects nothing), for a file whether the file exists.
bool IsListening(const QString& address);
// The system's form of an address ("@..." in the abstract namespace, else a file path).
socklen_t FillAddress(const QString& address, sockaddr_un& out);

// The 4-byte big-endian length prefix and the payload.
QByteArray Frame(const QByteArray& payload);
QByteArray LengthPrefix(std::uint32_t length);

// A client that speaks the wire format by hand.
class RawClient
{
public:
    // Connects, retrying for up to a second while no listener is there.
    explicit RawClient(const QString& socketPath);
    void Send(const QByteArray& bytes);
    // The acknowledgement byte; -1 when the server closed without one; nothing on time-out.
    std::optional<int> ReadByte(std::chrono::milliseconds timeout);

private:
    Demo::Platform::UniqueFd m_socket;
};

} // namespace Velkaris::Testing
