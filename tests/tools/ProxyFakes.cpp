/*
 * Runs real loopback servers for tests that need a proxy or an HTTP endpoint, with optional TLS
 * from certificates generated on the spot. A server accepts on one thread and gives each
 * connection a detached thread, which wraps the socket in a connection object and passes it to the
 * handler chosen at construction. The HTTP, CONNECT, SOCKS5 and silent behaviours are such
 * handlers; the two proxies tunnel by opening a second loopback socket and piping bytes between
 * both sides. Counters and open descriptors live in a shared state guarded by one mutex. The TLS
 * context is borrowed, so its authority must outlive the server using it.
 */
#include "ProxyFakes.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace Velkaris::Testing {

namespace {

bool FakeRunOpenSsl(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    // False also covers a missing openssl program and a run longer than 30 seconds. The exit code
    // is read last because it means something only after a normal exit.
    return process.waitForFinished(30'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Returns a connected descriptor that the caller must close, or -1, in which case nothing is left
// open.
int FakeConnectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

std::string FakeBase64(std::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size())).toBase64().toStdString();
}

} // namespace

// --- TestAuthority ----------------------------------------------------------------------------

TestAuthority::TestAuthority()
{
    m_folderOwner = new QTemporaryDir();
    m_folder = m_folderOwner->path();
    const QString ca = m_folder + QStringLiteral("/ca.pem");
    const QString caKey = m_folder + QStringLiteral("/ca.key");
    const QString cert = m_folder + QStringLiteral("/server.pem");
    const QString key = m_folder + QStringLiteral("/server.key");
    // The key is written without a passphrase (-nodes), since nobody is there to answer a prompt
    // when it is loaded.
    const QStringList makeCa = {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), ca,
                                QStringLiteral("-subj"), QStringLiteral("/CN=Velkaris test authority"),
                                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-addext"),
                                QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")};
    // Must run after the authority's command: -CA and -CAkey read the files it wrote. The address
    // is put in subjectAltName because clients that connect to an IP address check it there.
    const QStringList makeServer = {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                    QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                    QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                    QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                                    QStringLiteral("-CA"), ca, QStringLiteral("-CAkey"), caKey,
                                    QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-addext"),
                                    QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-addext"),
                                    QStringLiteral("basicConstraints=CA:FALSE")};
    if (!FakeRunOpenSsl(m_folder, makeCa) || !FakeRunOpenSsl(m_folder, makeServer))
        return;
    // Set before the context is built, so a non-empty CaFile() does not prove success; Ok() turns
    // true only once the certificate and key are loaded as well.
    m_caFile = ca;
    m_context = SSL_CTX_new(TLS_server_method());
    if (!m_context || SSL_CTX_use_certificate_chain_file(m_context, cert.toLocal8Bit().constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_context, key.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1)
        return;
    m_ok = true;
}

TestAuthority::~TestAuthority()
{
    // The context can exist even when Ok() is false, because a failed certificate or key load
    // leaves it in place to be freed here.
    if (m_context)
        SSL_CTX_free(m_context);
    delete m_folderOwner;
}

// --- FakeConnection ---------------------------------------------------------------------------

long FakeConnection::ReadSome(char* buffer, std::size_t size)
{
    // Folds an orderly close and an error into 0, so callers have a single end condition. This
    // bypasses m_pending; callers must use up the buffered bytes first.
    if (m_ssl) {
        const int read = SSL_read(m_ssl, buffer, static_cast<int>(size));
        return read > 0 ? read : 0;
    }
    const ssize_t read = ::recv(m_fd, buffer, size, 0);
    return read > 0 ? static_cast<long>(read) : 0;
}

bool FakeConnection::ReadUntil(std::string_view terminator, std::string& head)
{
    for (;;) {
        // The whole buffer is searched after each read, so a terminator split over two reads is
        // still found. With "A\r\n\r\nBC" buffered and "\r\n\r\n" wanted, head becomes "A\r\n\r\n"
        // and "BC" stays pending.
        if (const std::size_t at = m_pending.find(terminator); at != std::string::npos) {
            head = m_pending.substr(0, at + terminator.size());
            m_pending.erase(0, at + terminator.size());
            return true;
        }
        char buffer[4096];
        const long read = ReadSome(buffer, sizeof buffer);
        if (read <= 0)
            return false;
        m_pending.append(buffer, static_cast<std::size_t>(read));
    }
}

bool FakeConnection::ReadExact(std::size_t count, std::string& bytes)
{
    // Bytes left over from an earlier read count first, so a request already in the buffer, or a
    // count of 0, succeeds without touching the socket. On failure `bytes` is unchanged and what
    // did arrive stays pending.
    while (m_pending.size() < count) {
        char buffer[4096];
        const long read = ReadSome(buffer, sizeof buffer);
        if (read <= 0)
            return false;
        m_pending.append(buffer, static_cast<std::size_t>(read));
    }
    bytes = m_pending.substr(0, count);
    m_pending.erase(0, count);
    return true;
}

bool FakeConnection::Write(std::string_view bytes)
{
    while (!bytes.empty()) {
        // One call may take only part of the data, hence the loop. MSG_NOSIGNAL makes a plain send
        // to a departed peer fail with an error instead of killing the test process with SIGPIPE.
        const long written = m_ssl ? SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()))
                                   : static_cast<long>(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void FakeConnection::Pipe(FakeConnection& other)
{
    // A client may send its first tunnel bytes together with the request head; they already sit in
    // m_pending, where poll cannot see them, so they go out first. Bytes buffered in `other` are
    // not forwarded, so it should be a fresh connection.
    if (!m_pending.empty() && !other.Write(m_pending))
        return;
    m_pending.clear();
    FakeConnection* sides[2] = {this, &other};
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {other.m_fd, POLLIN, 0}};
        // OpenSSL may hold decrypted bytes that the socket no longer shows as readable. Waiting in
        // poll would then delay them, so it is skipped; revents stays 0 and the buffered side is
        // picked by SSL_pending below.
        const bool buffered = (m_ssl && SSL_pending(m_ssl) > 0) || (other.m_ssl && SSL_pending(other.m_ssl) > 0);
        if (!buffered && ::poll(fds, 2, 200) < 0)
            return;
        for (int i = 0; i < 2; ++i) {
            FakeConnection* from = sides[i];
            // Hang-up and error count as ready, so that the following read reports the end and
            // stops the pipe. After a 200 ms timeout neither side is ready and the loop simply
            // polls again.
            const bool ready = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) || (from->m_ssl && SSL_pending(from->m_ssl) > 0);
            if (!ready)
                continue;
            char buffer[16384];
            const long read = from->ReadSome(buffer, sizeof buffer);
            if (read <= 0 || !sides[1 - i]->Write(std::string_view(buffer, static_cast<std::size_t>(read))))
                return;
        }
    }
}

// --- FakeServer -------------------------------------------------------------------------------

struct FakeServer::State
{
    int Listener = -1;
    int Port = 0;
    Handler OnConnection;
    SSL_CTX* Tls = nullptr;
    // Guards OpenFds, the counters, Stopping and LastRequest. Listener, Port, OnConnection and Tls
    // are set before the acceptor starts, and threads read them without the lock.
    std::mutex Mutex;
    std::condition_variable Idle;
    std::set<int> OpenFds;
    // Connections whose thread has not reached Finish yet; the destructor waits for this to become
    // 0.
    int Running = 0;
    int MaxOpen = 0;
    int Accepted = 0;
    bool Stopping = false;
    std::string LastRequest;
    std::thread Acceptor;

    // Runs on the connection's own thread and owns fd and the TLS session. Each path ends in
    // Finish, without which the destructor would wait forever.
    void Serve(int fd)
    {
        SSL* ssl = nullptr;
        if (Tls) {
            ssl = SSL_new(Tls);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ssl = nullptr;
                Finish(fd);
                return;
            }
        }
        {
            FakeConnection connection(fd, ssl);
            OnConnection(connection);
        }
        if (ssl) {
            // The TLS close message needs the socket still open, so this comes before Finish
            // closes it.
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        Finish(fd);
    }

    void Finish(int fd)
    {
        // Removing and closing the descriptor under one lock keeps the destructor from shutting
        // down a number that the system has already given to another socket.
        std::lock_guard lock(Mutex);
        OpenFds.erase(fd);
        ::close(fd);
        --Running;
        Idle.notify_all();
    }
};

FakeServer::FakeServer(Handler handler, SSL_CTX* tls) : m_state(std::make_shared<State>())
{
    m_state->OnConnection = std::move(handler);
    m_state->Tls = tls;
    m_state->Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the system picks a free one at bind; getsockname then
    // reads back which.
    socklen_t length = sizeof address;
    ::bind(m_state->Listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_state->Listener, 512);
    ::getsockname(m_state->Listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_state->Port = ntohs(address.sin_port);
    // The thread holds its own reference to the state, as does each connection thread, so a thread
    // still leaving Finish keeps the mutex alive after the server object is gone.
    m_state->Acceptor = std::thread([state = m_state] {
        for (;;) {
            const int fd = ::accept4(state->Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                std::lock_guard lock(state->Mutex);
                if (state->Stopping)
                    return;
                continue;
            }
            {
                // Checking Stopping and registering the connection under one lock leaves two
                // outcomes: the destructor sees the descriptor and cuts it, or the connection is
                // closed here unserved.
                std::lock_guard lock(state->Mutex);
                if (state->Stopping) {
                    ::close(fd);
                    return;
                }
                state->OpenFds.insert(fd);
                // Counted before the thread starts; counting inside it would let the destructor
                // see 0 while a handler was about to run.
                ++state->Running;
                ++state->Accepted;
                state->MaxOpen = std::max(state->MaxOpen, static_cast<int>(state->OpenFds.size()));
            }
            std::thread([state, fd] { state->Serve(fd); }).detach();
        }
    });
}

FakeServer::~FakeServer()
{
    {
        // Stopping is set before the listener is shut down, so the acceptor, woken by the failing
        // accept, finds it and returns instead of looping.
        std::lock_guard lock(m_state->Mutex);
        m_state->Stopping = true;
        for (int fd : m_state->OpenFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(m_state->Listener, SHUT_RDWR);
    // The listener is closed only after the join, so its number cannot be reused while accept may
    // still be called on it.
    m_state->Acceptor.join();
    ::close(m_state->Listener);
    std::unique_lock lock(m_state->Mutex);
    for (;;) {
        for (int fd : m_state->OpenFds)
            ::shutdown(fd, SHUT_RDWR);
        // The wait releases the lock so that Finish can run, and the cut is repeated every 100 ms.
        // Shutdown wakes blocked reads but not sleeps, so a handler in a configured delay holds
        // the destructor until it returns.
        if (m_state->Idle.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_state->Running == 0; }))
            break;
    }
}

int FakeServer::Port() const
{
    return m_state->Port;
}

QString FakeServer::Endpoint() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(m_state->Port);
}

int FakeServer::Accepted() const
{
    std::lock_guard lock(m_state->Mutex);
    return m_state->Accepted;
}

int FakeServer::MaxOpen() const
{
    std::lock_guard lock(m_state->Mutex);
    return m_state->MaxOpen;
}

std::string FakeServer::LastRequest() const
{
    std::lock_guard lock(m_state->Mutex);
    return m_state->LastRequest;
}

void FakeServer::Record(std::string line)
{
    std::lock_guard lock(m_state->Mutex);
    m_state->LastRequest = std::move(line);
}

// --- Handlers ---------------------------------------------------------------------------------

FakeServer::Handler HttpAnswer(FakeServer& server, int status, std::string body)
{
    // The server is captured by reference and must be alive while the handler runs. When it is the
    // server running the handler, its destructor's wait ensures that.
    return [&server, status, body](FakeConnection& connection) {
        std::string head;
        if (!connection.ReadUntil("\r\n\r\n", head))
            return;
        server.Record(head.substr(0, head.find("\r\n")));
        std::string answer = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n";
        // A 204 answer has no body by definition, so a body passed with that status is dropped
        // along with its headers.
        if (status != 204)
            answer += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        answer += "Connection: close\r\n\r\n";
        if (status != 204)
            answer += body;
        connection.Write(answer);
    };
}

FakeServer::Handler ConnectProxy(ConnectProxyOptions options)
{
    return [options](FakeConnection& connection) {
        std::string head;
        if (!connection.ReadUntil("\r\n\r\n", head) || head.rfind("CONNECT ", 0) != 0)
            return;
        // Refusal is decided before the credentials are looked at, so it wins even over a correct
        // login. The gauge is used only on this path.
        if (options.Refuse != 0) {
            if (options.Gauge)
                options.Gauge->Enter();
            if (options.RefuseAfterMilliseconds > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(options.RefuseAfterMilliseconds));
            // Leaves before the answer is written: a client that sends its next request as soon as
            // it is answered would otherwise be counted twice for a moment.
            if (options.Gauge)
                options.Gauge->Leave();
            connection.Write("HTTP/1.1 " + std::to_string(options.Refuse) +
                             " Refused\r\nProxy-Authenticate: Basic realm=\"fake\"\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        if (options.Credentials) {
            // The match is exact, including the header's letter case. User "a" and password "b"
            // give "Proxy-Authorization: Basic YTpi".
            const std::string expected = "Proxy-Authorization: Basic " +
                                         FakeBase64(options.Credentials->first + ':' + options.Credentials->second) +
                                         "\r\n";
            if (head.find(expected) == std::string::npos) {
                connection.Write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                                 "realm=\"fake\"\r\nContent-Length: 0\r\n\r\n");
                return;
            }
        }
        if (options.AnswerAfterMilliseconds > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.AnswerAfterMilliseconds));
        if (options.AnswerItself) {
            // The tunnel is granted first, because the client sends its inner request only after
            // the 200; that request is read up to its blank line and its content ignored.
            std::string request;
            if (connection.Write("HTTP/1.1 200 Connection established\r\n\r\n") &&
                connection.ReadUntil("\r\n\r\n", request))
                connection.Write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
            return;
        }
        const std::size_t colon = head.find(':', 8);
        const std::size_t space = head.find(' ', 8);
        if (colon == std::string::npos || space == std::string::npos || colon > space)
            return;
        const int port = std::atoi(head.substr(colon + 1, space - colon - 1).c_str());
        // The requested host is ignored: whatever name the client asks for, the tunnel goes to
        // that port on loopback.
        const int upstream = FakeConnectLoopback(port);
        if (upstream < 0) {
            connection.Write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        FakeConnection target(upstream, nullptr);
        if (connection.Write("HTTP/1.1 200 Connection established\r\n\r\n"))
            connection.Pipe(target);
        ::close(upstream);
    };
}

FakeServer::Handler Socks5Proxy(std::string user, std::string password)
{
    return [user, password](FakeConnection& connection) {
        std::string bytes;
        // The greeting holds the version and the number of login methods, followed by one byte for
        // each method.
        if (!connection.ReadExact(2, bytes) || bytes[0] != 5)
            return;
        std::string methods;
        if (!connection.ReadExact(static_cast<unsigned char>(bytes[1]), methods))
            return;
        // Method 2 is user name and password. A client that does not offer it is told 0xff, no
        // acceptable method, and dropped.
        if (methods.find('\x02') == std::string::npos) {
            connection.Write(std::string("\x05\xff", 2));
            return;
        }
        // The length is given explicitly here and below because several replies contain zero
        // bytes, at which a plain C string would end.
        connection.Write(std::string("\x05\x02", 2));
        std::string part;
        // The login message holds its own version and the name length, then the name, the password
        // length and the password.
        if (!connection.ReadExact(2, part))
            return;
        std::string name;
        connection.ReadExact(static_cast<unsigned char>(part[1]), name);
        std::string length;
        std::string secret;
        connection.ReadExact(1, length);
        connection.ReadExact(static_cast<unsigned char>(length[0]), secret);
        const bool accepted = name == user && secret == password;
        connection.Write(std::string(accepted ? "\x01\x00" : "\x01\x01", 2));
        if (!accepted)
            return;
        std::string request;
        // The four bytes are version, command, a reserved byte and the address type; only command
        // 1, connect, is served.
        if (!connection.ReadExact(4, request) || request[1] != 1)
            return;
        std::string target;
        // The address is read just to reach the port behind it. Type 1 is four bytes of IPv4, type
        // 3 a name with a length byte in front; other types, such as IPv6, end the connection
        // without a reply.
        if (request[3] == 1) {
            connection.ReadExact(4, target);
        } else if (request[3] == 3) {
            std::string size;
            connection.ReadExact(1, size);
            connection.ReadExact(static_cast<unsigned char>(size[0]), target);
        } else {
            return;
        }
        std::string portBytes;
        connection.ReadExact(2, portBytes);
        // The port arrives high byte first: 0x1f 0x90 is 31 * 256 + 144 = 8080. Without the
        // unsigned casts, 0x90 would be negative where char is signed.
        const int port = (static_cast<unsigned char>(portBytes[0]) << 8) | static_cast<unsigned char>(portBytes[1]);
        const int upstream = FakeConnectLoopback(port);
        if (upstream < 0) {
            // Reply code 5 means connection refused; the address and port that fill the rest are
            // zero.
            connection.Write(std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
            return;
        }
        FakeConnection tunnel(upstream, nullptr);
        if (connection.Write(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10)))
            connection.Pipe(tunnel);
        ::close(upstream);
    };
}

FakeServer::Handler Silent()
{
    return [](FakeConnection& connection) {
        std::string never;
        // Keeps reading and discarding the result, so the connection stays open until the peer
        // closes, the server cuts it, or these eight bytes happen to arrive.
        connection.ReadUntil(std::string_view("\x01\x02\x03never", 8), never);
    };
}

int OpenDescriptors()
{
    // Listing the directory opens a descriptor that is itself counted, so compare two results
    // rather than relying on the absolute number.
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace Velkaris::Testing
