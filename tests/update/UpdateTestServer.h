#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace Velkaris::Testing {

// One answer of the loopback release service.
struct TestReply
{
    int Status = 200;
    QByteArray Body;
    QList<QPair<QByteArray, QByteArray>> Headers;
    // Sent without Content-Length (chunked), so only the client's running count can stop it.
    bool Chunked = false;
    // A Content-Length header claiming this many bytes; the body sent is still `Body`.
    std::optional<qint64> DeclaredLength;
    int DelayMs = 0;

    static TestReply Json(const QByteArray& body) { return TestReply{200, body, {{"Content-Type", "application/json"}}}; }
    static TestReply Redirect(const QByteArray& location) { return TestReply{302, {}, {{"Location", location}}}; }
};

// A private certificate authority and a server certificate for 127.0.0.1, made for this run.
struct TestCertificates
{
    QString CaFile;
    QString CertificateFile;
    QString KeyFile;

    // Made once per test program in a temporary folder; nothing when openssl failed.
    static const TestCertificates& Get();
};

// An HTTP(S) service on 127.0.0.1 answering GET requests from a table of targets (path and
// query); a target not in the table gets 404. It serves one connection at a time.
class UpdateTestServer
{
public:
    explicit UpdateTestServer(bool tls = false);
    ~UpdateTestServer();
    UpdateTestServer(const UpdateTestServer&) = delete;
    UpdateTestServer& operator=(const UpdateTestServer&) = delete;

    void Route(const QByteArray& target, TestReply reply);
    void Route(const QByteArray& target, std::function<TestReply()> reply);
    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" (or https).
    QString Base() const;
    int Requests(const QByteArray& target) const;
    int AllRequests() const;

private:
    void Serve();
    void Handle(int client);

    bool m_tls = false;
    int m_listener = -1;
    int m_port = 0;
    void* m_context = nullptr; // SSL_CTX
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QMap<QByteArray, std::function<TestReply()>> m_routes;
    QMap<QByteArray, int> m_counts;
    int m_all = 0;
    std::thread m_thread;
};

} // namespace Velkaris::Testing
