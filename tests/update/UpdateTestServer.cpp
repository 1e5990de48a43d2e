/*
 * Runs a small HTTP or HTTPS server on the loopback address for tests, with replies registered by
 * request target. The constructor opens the listener and starts a thread that takes one connection
 * at a time, answers one request on it and closes it. Tests add routes and read request counts
 * from their own thread, so the mutex guards both maps and the total. For HTTPS, a throwaway
 * authority and server certificate are made with the openssl program once per process and shared
 * by later servers.
 */
#include "UpdateTestServer.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Velkaris::Testing {

namespace {

bool ServerRunOpenssl(const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    // A program that cannot be started, runs beyond 30 seconds, crashes or returns a non-zero code
    // counts as failure.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

const TestCertificates& TestCertificates::Get()
{
    // Static like the result, because the returned paths point into this folder and it is deleted
    // when the object is destroyed.
    static QTemporaryDir folder;
    static const TestCertificates made = [] {
        TestCertificates result;
        const QString path = folder.path();
        QFile extensions(path + QStringLiteral("/server.ext"));
        if (!extensions.open(QIODevice::WriteOnly))
            return result;
        extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
        extensions.close();
        // The order is fixed: the authority first, then the server's key and request, then the
        // signing that needs both. The first failure ends the chain and leaves the paths unset.
        const bool ok =
            ServerRunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Velkaris Test CA", "-days", "2",
                              "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                              "keyUsage=critical,keyCertSign,cRLSign"},
                             path)
            && ServerRunOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                 "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
                                path)
            && ServerRunOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                                 "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
                                path);
        if (ok) {
            result.CaFile = path + QStringLiteral("/ca.pem");
            result.CertificateFile = path + QStringLiteral("/server.pem");
            result.KeyFile = path + QStringLiteral("/server.key");
        }
        return result;
    }();
    return made;
}

UpdateTestServer::UpdateTestServer(bool tls) : m_tls(tls)
{
    // The setting holds for the whole process. It is needed for TLS, since SSL_write does not pass
    // the MSG_NOSIGNAL flag used for plain sends.
    std::signal(SIGPIPE, SIG_IGN); // a client that hung up must not end the test program
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, so several servers can run at once; getsockname then
    // tells which it was.
    address.sin_port = 0;
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 16);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    if (m_tls) {
        const TestCertificates& certificates = TestCertificates::Get();
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(context, certificates.CertificateFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context, certificates.KeyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
        m_context = context;
    }
    // Started last, because Serve uses the listener and the TLS context at once.
    m_thread = std::thread([this] { Serve(); });
}

UpdateTestServer::~UpdateTestServer()
{
    // The thread has to end before the listener and context are released, as it uses both. When
    // idle it sees the flag within one 50 ms poll.
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
    if (m_context)
        SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
}

void UpdateTestServer::Route(const QByteArray& target, TestReply reply)
{
    Route(target, std::function<TestReply()>([reply] { return reply; }));
}

void UpdateTestServer::Route(const QByteArray& target, std::function<TestReply()> reply)
{
    std::lock_guard lock(m_mutex);
    m_routes[target] = std::move(reply);
}

QString UpdateTestServer::Base() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port);
}

int UpdateTestServer::Requests(const QByteArray& target) const
{
    std::lock_guard lock(m_mutex);
    // value gives 0 for a target never asked for and adds no entry.
    return m_counts.value(target);
}

int UpdateTestServer::AllRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_all;
}

void UpdateTestServer::Serve()
{
    while (!m_stop) {
        pollfd wait{m_listener, POLLIN, 0};
        // The timeout is what brings the loop back to m_stop when no client connects.
        if (::poll(&wait, 1, 50) <= 0)
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        Handle(client);
        ::close(client);
    }
}

void UpdateTestServer::Handle(int client)
{
    SSL* tls = nullptr;
    if (m_tls) {
        tls = SSL_new(static_cast<SSL_CTX*>(m_context));
        SSL_set_fd(tls, client);
        // A client that rejects the certificate ends here, so its attempt is not counted as a
        // request.
        if (SSL_accept(tls) != 1) {
            SSL_free(tls);
            return;
        }
    }
    auto receive = [&](char* buffer, int size) -> int {
        return tls ? SSL_read(tls, buffer, size) : int(::recv(client, buffer, std::size_t(size), 0));
    };
    auto sendAll = [&](const QByteArray& bytes) -> bool {
        qsizetype done = 0;
        // One call may take only part of the bytes, so sending goes on from where it stopped.
        while (done < bytes.size()) {
            const int sent = tls ? SSL_write(tls, bytes.constData() + done, int(bytes.size() - done))
                                 : int(::send(client, bytes.constData() + done, std::size_t(bytes.size() - done),
                                              MSG_NOSIGNAL));
            if (sent <= 0)
                return false;
            done += sent;
        }
        return true;
    };
    QByteArray request;
    char buffer[4096];
    // Reads up to the blank line that ends the headers; a request body is not waited for.
    while (!request.contains("\r\n\r\n")) {
        const int count = receive(buffer, sizeof buffer);
        if (count <= 0)
            break;
        request.append(buffer, count);
    }
    const QList<QByteArray> first = request.left(request.indexOf("\r\n")).split(' ');
    // "GET /a HTTP/1.1" gives "/a". A line with fewer than two parts is counted under the empty
    // target.
    const QByteArray target = first.size() >= 2 ? first[1] : QByteArray();
    std::function<TestReply()> route;
    {
        std::lock_guard lock(m_mutex);
        ++m_counts[target];
        ++m_all;
        // Copied under the lock but called after it is released, so a route's function may itself
        // call Route or Requests without a deadlock. Counting comes before the reply, so a client
        // that has its answer is already counted.
        route = m_routes.value(target);
    }
    const TestReply reply = route ? route() : TestReply{404, "missing"};
    // Sleeps in 20 ms steps so that the destructor need not wait out a long delay. A delay of 50
    // takes three steps, about 60 ms.
    for (int waited = 0; waited < reply.DelayMs && !m_stop; waited += 20)
        ::usleep(20000);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.Status) + " Reply\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.Headers)
        head += name + ": " + value + "\r\n";
    // DeclaredLength can announce a length other than the body's; a chunked reply announces none.
    if (reply.Chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head += "Content-Length: " + QByteArray::number(reply.DeclaredLength.value_or(reply.Body.size())) + "\r\n";
    head += "\r\n";
    if (sendAll(head)) {
        if (reply.Chunked) {
            // A body of 40,000 bytes goes out as 16,384, 16,384 and 7,232, with the sizes written
            // in hex as 4000, 4000 and 1c40.
            for (qsizetype at = 0; at < reply.Body.size(); at += 16384) {
                const QByteArray piece = reply.Body.mid(at, 16384);
                if (!sendAll(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n"))
                    break;
            }
            sendAll("0\r\n\r\n");
        } else {
            sendAll(reply.Body);
        }
    }
    if (tls) {
        SSL_shutdown(tls);
        SSL_free(tls);
    }
}

} // namespace Velkaris::Testing
