#pragma once

#include "tools/ConsoleScreenBuffer.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pollfd;

namespace Velkaris::Demo::Tools {

class TerminalScreen;

// A terminal host serves its screen ring (TerminalScreen::Ring) on a stream socket in the
// user's runtime folder named after its pseudo-terminal's device, so that a console capture
// can read the screen of a shell it did not start. Both ends check that the other runs as
// the same user (SO_PEERCRED).
namespace ConsoleScreenSocket {

// "$XDG_RUNTIME_DIR/velkaris-screen-<major>.<minor>"; nothing without a usable runtime folder
// (unset, relative, or a path too long for a socket).
std::optional<std::string> PathFor(dev_t terminal);

// The host's side: accepts readers of the same user and answers them between the host's own
// reads of the terminal. While a reader holds the screen (one read attempt, at most
// HoldLimit) the host reads nothing more from the shell, so the reader sees one state.
class Server
{
public:
    static constexpr std::chrono::milliseconds HoldLimit {250};
    static constexpr int MaxClients = 4;

    // Binds the socket for the terminal device of `terminalPath`; IsServing() tells whether
    // it could. A socket file left by an ended host is replaced; a live one is not.
    Server(const std::string& terminalPath, const TerminalScreen& screen);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool IsServing() const { return m_listener >= 0; }
    const std::string& Path() const { return m_path; }

    // The descriptors to wait for, appended to `fds`.
    void AddPollFds(std::vector<pollfd>& fds) const;
    // Handles what the wait reported for the descriptors AddPollFds added from `first` on.
    void Handle(const std::vector<pollfd>& fds, std::size_t first);
    // Whether the host must leave the terminal unread now, and for how long at most.
    bool Holding() const;
    int HoldRemainingMs() const;
    // Closes every connection and removes the socket file.
    void Close();

private:
    struct Client
    {
        int Fd = -1;
        std::string Input;
    };

    void Accept();
    bool Serve(Client& client);
    void Drop(std::size_t index);

    const TerminalScreen& m_screen;
    std::string m_path;
    int m_listener = -1;
    std::vector<Client> m_clients;
    int m_holder = -1;
    std::chrono::steady_clock::time_point m_holdUntil {};
    std::vector<ConsoleCell> m_cells;
};

// The reader's side: the screen of the host whose terminal `terminal` is. Errors as
// Platform::Error: no host, another user's host, or a broken connection.
std::unique_ptr<ConsoleScreenSource> Connect(dev_t terminal);

} // namespace ConsoleScreenSocket
} // namespace Velkaris::Demo::Tools
