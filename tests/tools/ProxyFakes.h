#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QTemporaryDir;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace Velkaris::Testing {

// A certificate authority and a server certificate for 127.0.0.1, made for one test run by the
// openssl command line in a temporary folder (never committed, gone with the object).
class TestAuthority
{
public:
    TestAuthority();
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    bool Ok() const { return m_ok; }
    const QString& CaFile() const { return m_caFile; }
    // A server context presenting the certificate; owned by the authority.
    SSL_CTX* ServerContext() const { return m_context; }

private:
    QTemporaryDir* m_folderOwner = nullptr;
    QString m_folder;
    QString m_caFile;
    SSL_CTX* m_context = nullptr;
    bool m_ok = false;
};

// One accepted connection of a fake server, plain or TLS.
class FakeConnection
{
public:
    FakeConnection(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
    // Reads until the bytes read hold `terminator`; false when the peer closed first. The bytes
    // up to and including it are returned in `head`, the rest stays for the next read.
    bool ReadUntil(std::string_view terminator, std::string& head);
    bool ReadExact(std::size_t count, std::string& bytes);
    bool Write(std::string_view bytes);
    // Copies bytes both ways between this connection and `other` until either side closes.
    void Pipe(FakeConnection& other);
    int Fd() const { return m_fd; }

private:
    long ReadSome(char* buffer, std::size_t size);

    int m_fd;
    SSL* m_ssl;
    std::string m_pending;
};

// A loopback server: every connection runs the handler on a thread of its own. The destructor
// cuts every open connection and waits for the handlers.
class FakeServer
{
public:
    using Handler = std::function<void(FakeConnection&)>;
    explicit FakeServer(Handler handler, SSL_CTX* tls = nullptr);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int Port() const;
    // "127.0.0.1:<port>"
    QString Endpoint() const;
    int Accepted() const;
    // The most connections that were open at the same time.
    int MaxOpen() const;
    // The first line of the last request a handler recorded with Record.
    std::string LastRequest() const;
    void Record(std::string line);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Handlers.
// Answers every request with the status (and body), recording its request line.
FakeServer::Handler HttpAnswer(FakeServer& server, int status, std::string body = {});
// Requests a fake holds at once: counted from a request's arrival to its answer, so (unlike
// open sockets, closed by the server a moment after the client) never more than the client
// has in flight.
struct FakeGauge
{
    std::atomic<int> Now = 0;
    std::atomic<int> Most = 0;
    void Enter()
    {
        const int now = ++Now;
        int most = Most.load();
        while (now > most && !Most.compare_exchange_weak(most, now)) {
        }
    }
    void Leave() { --Now; }
};

struct ConnectProxyOptions
{
    // When set, CONNECT without this user and password gets 407.
    std::optional<std::pair<std::string, std::string>> Credentials;
    // When not 0: every CONNECT gets this status instead of a tunnel.
    int Refuse = 0;
    // How long a refusal waits before it answers (to hold connections open).
    int RefuseAfterMilliseconds = 0;
    // How long a tunnel waits before it is granted: a proxy that answers in a known time.
    int AnswerAfterMilliseconds = 0;
    // Answers the tunnelled request itself with 204 instead of connecting anywhere.
    bool AnswerItself = false;
    // Counts the requests held between arrival and answer; optional.
    std::shared_ptr<FakeGauge> Gauge;
};
FakeServer::Handler ConnectProxy(ConnectProxyOptions options);
// A SOCKS5 proxy that requires the user name and password.
FakeServer::Handler Socks5Proxy(std::string user, std::string password);
// Accepts and never answers.
FakeServer::Handler Silent();

// Open descriptors of this process.
int OpenDescriptors();

} // namespace Velkaris::Testing
