// The proxy checker's requests, over libcurl: Qt's network stack can neither speak TLS to a
// proxy nor tell a refused tunnel from other failures.

#include "tools/ProxyChecker.h"

#include "platform/Errors.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace Velkaris::Demo::Tools::ProxyChecker {

namespace {

void ProxyCurlInitialize()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Each checking thread drives its requests through one multi handle of its own, kept for the
// thread's life: its wake-up pair is what lets a cancellation end a wait at once, and making
// one per request would cost two descriptors and a system call pair each time.
class ProxyCurlMulti
{
public:
    ProxyCurlMulti() : m_handle(curl_multi_init()) {}
    ~ProxyCurlMulti()
    {
        if (m_handle)
            curl_multi_cleanup(m_handle);
    }
    ProxyCurlMulti(const ProxyCurlMulti&) = delete;
    ProxyCurlMulti& operator=(const ProxyCurlMulti&) = delete;

    CURLM* Handle() const { return m_handle; }

    static CURLM* OfThread()
    {
        ProxyCurlInitialize();
        thread_local ProxyCurlMulti multi;
        if (!multi.m_handle)
            throw TransportFailure {TransportFailureKind::Other};
        return multi.m_handle;
    }

private:
    CURLM* m_handle;
};

struct ProxyCurlEasyDeleter
{
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// What one request has seen so far.
struct ProxyTransferState
{
    int Status = 0;
    bool HeadersDone = false;
    // The lookup keeps the body (up to the buffer's size); the probe stops at the headers.
    bool KeepBody = false;
    QByteArray Body;
    bool BodyOverflow = false;
    // From the transfer's start to the answer's first byte (name resolution, the connection to
    // the proxy, its tunnel and the probe's request included).
    std::chrono::microseconds FirstByte {};
};

std::size_t ProxyOnHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* state = static_cast<ProxyTransferState*>(user);
    const std::size_t length = size * count;
    const QByteArray line(data, static_cast<qsizetype>(length));
    if (line.startsWith("HTTP/")) {
        const qsizetype space = line.indexOf(' ');
        state->Status = space > 0 ? line.mid(space + 1, 3).toInt() : 0;
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        if (state->Status >= 100 && state->Status < 200)
            return length; // an interim answer; the real one follows
        state->HeadersDone = true;
        // Done at the headers: returning short ends the transfer here.
        if (!state->KeepBody || state->Status < 200 || state->Status > 299)
            return 0;
    }
    return length;
}

std::size_t ProxyOnBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* state = static_cast<ProxyTransferState*>(user);
    const std::size_t length = size * count;
    if (!state->KeepBody)
        return 0;
    const qsizetype room = RegionAnswerBufferBytes - state->Body.size();
    state->Body.append(data, std::min<qsizetype>(room, static_cast<qsizetype>(length)));
    if (state->Body.size() >= RegionAnswerBufferBytes) {
        state->BodyOverflow = true;
        return 0;
    }
    return length;
}

bool ProxyIsTlsFailure(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

TransportFailureKind ProxyClassify(CURL* easy, CURLcode code)
{
    long connectCode = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (connectCode != 0 && (connectCode < 200 || connectCode > 299))
        return TransportFailureKind::TunnelRefused;
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY)
        return TransportFailureKind::NameResolution;
    if (ProxyIsTlsFailure(code))
        return TransportFailureKind::Tls;
    if (code == CURLE_PROXY) {
        long proxyCode = CURLPX_OK;
        curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &proxyCode);
        switch (static_cast<CURLproxycode>(proxyCode)) {
        case CURLPX_RESOLVE_HOST:
            return TransportFailureKind::NameResolution;
        case CURLPX_NO_AUTH:
        case CURLPX_USER_REJECTED:
        case CURLPX_REQUEST_FAILED:
        case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
        case CURLPX_REPLY_COMMAND_NOT_SUPPORTED:
        case CURLPX_REPLY_CONNECTION_REFUSED:
        case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
        case CURLPX_REPLY_HOST_UNREACHABLE:
        case CURLPX_REPLY_NETWORK_UNREACHABLE:
        case CURLPX_REPLY_NOT_ALLOWED:
        case CURLPX_REPLY_TTL_EXPIRED:
        case CURLPX_REPLY_UNASSIGNED:
            return TransportFailureKind::TunnelRefused;
        default:
            break;
        }
    }
    return TransportFailureKind::Other;
}

// One GET through the proxy, driven on this thread until it completes, fails or the token fires.
void ProxyTransfer(const ProxyCheckEndpoints& endpoints, const QString& url, const QString& proxyUri,
                   const std::optional<ProxyCredential>& credential, const std::stop_token& token,
                   ProxyTransferState& state)
{
    Platform::ThrowIfCancellationRequested(token);
    CURLM* multi = ProxyCurlMulti::OfThread();
    std::unique_ptr<CURL, ProxyCurlEasyDeleter> easy(curl_easy_init());
    if (!easy)
        throw TransportFailure {TransportFailureKind::Other};
    CURL* e = easy.get();
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray proxyBytes = proxyUri.toUtf8();
    curl_easy_setopt(e, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Every request goes through the proxy under test, local addresses included, and through
    // a tunnel, so the proxy sees only where it connects to.
    curl_easy_setopt(e, CURLOPT_PROXY, proxyBytes.constData());
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    QByteArray user;
    QByteArray password;
    if (credential) {
        user = credential->UserName.toUtf8();
        password = credential->Password.toUtf8();
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, user.constData());
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, password.constData());
    }
    // No connection is shared between checks, nothing is remembered, nothing is followed.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    QByteArray authorities;
    if (endpoints.TrustedAuthorities) {
        authorities = endpoints.TrustedAuthorities->toLocal8Bit();
        curl_easy_setopt(e, CURLOPT_CAINFO, authorities.constData());
        curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, authorities.constData());
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &ProxyOnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &ProxyOnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &state);

    if (curl_multi_add_handle(multi, e) != CURLM_OK)
        throw TransportFailure {TransportFailureKind::Other};
    CURLcode code = CURLE_OK;
    bool finished = false;
    {
        std::stop_callback wake(token, [multi] { curl_multi_wakeup(multi); });
        while (!token.stop_requested()) {
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued))
                if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
                    code = message->data.result;
                    finished = true;
                }
            if (finished)
                break;
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }
    curl_multi_remove_handle(multi, e);
    if (!finished)
        Platform::ThrowCancelled();
    // Ended at the headers on purpose, the transfer still knows when the answer began.
    curl_off_t firstByte = 0;
    if (curl_easy_getinfo(e, CURLINFO_STARTTRANSFER_TIME_T, &firstByte) == CURLE_OK && firstByte > 0)
        state.FirstByte = std::chrono::microseconds(firstByte);
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && (state.HeadersDone || state.BodyOverflow)))
        return;
    throw TransportFailure {ProxyClassify(e, code)};
}

// The settings' address without the slashes that would double the fixed path's.
QString ProxyBaseAddress(QString address)
{
    while (address.endsWith(u'/'))
        address.chop(1);
    return address;
}

} // namespace

ProbeAnswer Probe(const ProxyCheckEndpoints& endpoints, const QString& proxyUri,
                  const std::optional<ProxyCredential>& credential, std::stop_token token)
{
    ProxyTransferState state;
    ProxyTransfer(endpoints, ProxyBaseAddress(endpoints.ProbeAddress) + QStringLiteral("/generate_204"), proxyUri, credential, token,
                  state);
    return ProbeAnswer(state.Status, state.FirstByte);
}

std::optional<QString> FindRegion(const ProxyCheckEndpoints& endpoints, const QString& proxyUri,
                                  const std::optional<ProxyCredential>& credential, std::stop_token token)
{
    ProxyTransferState state;
    state.KeepBody = true;
    ProxyTransfer(endpoints, ProxyBaseAddress(endpoints.RegionAddress) + QStringLiteral("/?fields=success,country_code,region"),
                  proxyUri, credential, token, state);
    if (state.Status < 200 || state.Status > 299 || state.BodyOverflow)
        return std::nullopt;
    return ParseRegion(state.Body);
}

} // namespace Velkaris::Demo::Tools::ProxyChecker
