/*
 * Fetches release data over HTTP with libcurl, from the GitHub release addresses or from one
 * substitute host. The endpoints object builds the addresses and decides which may be requested
 * first and where a redirect may lead. SendFollowingAllowedRedirects checks the first address, has
 * Perform make one request per hop and checks each redirect target before the next. libcurl calls
 * back into a Transfer on Perform's stack; the callbacks can only stop the transfer and leave a
 * flag, which Perform turns into an exception or a status. Perform reads m_deadline without
 * renewing it, so the hops share one time budget.
 */
#include "update/UpdateService.h"

#include "platform/Errors.h"

#include <QUrl>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>

namespace Velkaris::Demo::Update {

using Platform::Error;
using Platform::ErrorKind;

namespace {

constexpr const char* ClientPublicApiHost = "api.github.com";
constexpr const char* ClientPublicSiteHost = "github.com";
constexpr const char* ClientRepositoryPath = "/repos/Tolvek/Velkaris/releases";
constexpr const char* ClientSitePath = "/Tolvek/Velkaris/releases/";
// Redirects followed after the first request, so one download makes at most 1 + 5 = 6 requests.
constexpr int ClientMaxRedirects = 5;

// call_once makes clients that are built at the same moment on several threads wait for the one
// initialisation.
void ClientGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Judges the text alone and looks up no name: a host name other than localhost gives false even if
// it resolves to 127.0.0.1. FromBase relies on this to limit plain http to this computer.
bool ClientIsLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // An address literal: 127.0.0.0/8 in any form inet_aton reads ("127.1" too), ::1, or
    // an IPv4-mapped IPv6 address of 127.0.0.0/8; a zone ("%eth0") is ignored.
    const QByteArray text = host.section(u'%', 0, 0).toLatin1();
    in_addr v4 {};
    if (!text.contains(':'))
        return ::inet_aton(text.constData(), &v4) != 0 && (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    if (::inet_pton(AF_INET6, text.constData(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    // A mapped address keeps its IPv4 part in the last four of 16 bytes, so byte 12 holds the 127
    // of ::ffff:127.0.0.1.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// The standard name of an HTTP status, written as one capitalised word.
QString ClientStatusName(long status)
{
    switch (status) {
    case 400: return QStringLiteral("BadRequest");
    case 401: return QStringLiteral("Unauthorized");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("NotFound");
    case 405: return QStringLiteral("MethodNotAllowed");
    case 406: return QStringLiteral("NotAcceptable");
    case 408: return QStringLiteral("RequestTimeout");
    case 409: return QStringLiteral("Conflict");
    case 410: return QStringLiteral("Gone");
    case 422: return QStringLiteral("UnprocessableEntity");
    case 429: return QStringLiteral("TooManyRequests");
    case 500: return QStringLiteral("InternalServerError");
    case 501: return QStringLiteral("NotImplemented");
    case 502: return QStringLiteral("BadGateway");
    case 503: return QStringLiteral("ServiceUnavailable");
    case 504: return QStringLiteral("GatewayTimeout");
    case 100: return QStringLiteral("Continue");
    case 101: return QStringLiteral("SwitchingProtocols");
    case 204: return QStringLiteral("NoContent");
    // A status without a name here stands for itself, so 418 appears in the error text as "HTTP
    // 418 (418)".
    default: return QString::number(status);
    }
}

} // namespace

// --- Endpoints ------------------------------------------------------------------------------

UpdateEndpoints UpdateEndpoints::Public()
{
    UpdateEndpoints endpoints;
    endpoints.m_scheme = QStringLiteral("https");
    endpoints.m_port = 443;
    endpoints.m_apiHost = QLatin1String(ClientPublicApiHost);
    endpoints.m_siteHost = QLatin1String(ClientPublicSiteHost);
    endpoints.m_assetHosts = {QStringLiteral("objects.githubusercontent.com"),
                              QStringLiteral("release-assets.githubusercontent.com")};
    return endpoints;
}

// Builds endpoints in which one host plays the API, the site and the asset store. The base may
// carry a host and a port but no path, because the fixed paths are appended to the bare origin.
// Unusable input throws instead of falling back to the public hosts.
UpdateEndpoints UpdateEndpoints::FromBase(const QString& base)
{
    const QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool pathless = url.path().isEmpty() || url.path() == QLatin1String("/");
    // With http, localhost:8080 is accepted and example.org is refused; with https both are
    // accepted.
    const bool valid = url.isValid() && !url.host().isEmpty() && pathless && !url.hasQuery() && !url.hasFragment()
        && url.userInfo().isEmpty()
        && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && ClientIsLoopbackHost(url.host())));
    if (!valid)
        Platform::ThrowError(ErrorKind::InvalidOperation,
                             QStringLiteral("VELKARIS_UPDATE_BASE_ADDRESS is not an https address, or a plain http "
                                            "address of this computer, without a path."));
    UpdateEndpoints endpoints;
    endpoints.m_scheme = scheme;
    endpoints.m_port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    endpoints.m_apiHost = url.host();
    endpoints.m_siteHost = url.host();
    endpoints.m_assetHosts = {url.host()};
    return endpoints;
}

UpdateEndpoints UpdateEndpoints::FromEnvironment()
{
    const QByteArray base = qgetenv("VELKARIS_UPDATE_BASE_ADDRESS");
    return base.isEmpty() ? Public() : FromBase(QString::fromUtf8(base));
}

// Returns scheme, host and port without a slash at the end, since the path constants begin with
// one. The default port is left out because IsAllowedInitialUri compares addresses as text, where
// an added ":443" would make a difference.
QString UpdateEndpoints::Origin(const QString& host) const
{
    QUrl url;
    url.setScheme(m_scheme);
    url.setHost(host);
    if (m_port != (m_scheme == QLatin1String("https") ? 443 : 80))
        url.setPort(m_port);
    return url.toString(QUrl::FullyEncoded);
}

QString UpdateEndpoints::LatestReleaseAddress() const
{
    return Origin(m_apiHost) + QLatin1String(ClientRepositoryPath) + QStringLiteral("/latest");
}

QString UpdateEndpoints::ReleaseListAddress() const
{
    return Origin(m_apiHost) + QLatin1String(ClientRepositoryPath);
}

// IsAllowedInitialUri spells out the same query text; change both together, or the pages built
// here are refused.
QString UpdateEndpoints::ReleaseListPageAddress(int page) const
{
    return ReleaseListAddress() + QStringLiteral("?per_page=100&page=") + QString::number(page);
}

QString UpdateEndpoints::ReleasePageAddress(const QString& tag) const
{
    return QUrl(Origin(m_siteHost) + QLatin1String(ClientSitePath) + QStringLiteral("tag/") + tag)
        .toString(QUrl::FullyEncoded);
}

QString UpdateEndpoints::DownloadPrefix() const
{
    return Origin(m_siteHost) + QLatin1String(ClientSitePath) + QStringLiteral("download/");
}

// Holds the first address to a narrower rule than a redirect target: it must be the latest
// release, a page of the release list, or the archive or its .sha256 file under the download
// prefix.
bool UpdateEndpoints::IsAllowedInitialUri(const QString& uri) const
{
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString absolute = url.toString(QUrl::FullyEncoded);
    if (absolute == LatestReleaseAddress())
        return true;
    const QString listPrefix = ReleaseListAddress() + QStringLiteral("?per_page=100&page=");
    if (absolute.startsWith(listPrefix)) {
        bool ok = false;
        // What follows the prefix must be a whole number: 100 passes, 101 is out of range and
        // "3&x=1" does not parse. A rejected page goes on to the download test below and fails
        // there, because its path differs.
        const int page = absolute.mid(listPrefix.size()).trimmed().toInt(&ok);
        if (ok && page >= 1 && page <= 100)
            return true;
    }
    const QString archiveSuffix = u'/' + QLatin1String(UpdateService::ArchiveName);
    return absolute.startsWith(DownloadPrefix())
        && (absolute.endsWith(archiveSuffix) || absolute.endsWith(archiveSuffix + QStringLiteral(".sha256")));
}

// Compares scheme, port and host but not the path, as the path on a storage host cannot be known
// beforehand. The scheme must equal the one in use, so an https download cannot be led to plain
// http.
bool UpdateEndpoints::IsAllowedRedirect(const QString& uri) const
{
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != m_scheme)
        return false;
    if (url.port(m_scheme == QLatin1String("https") ? 443 : 80) != m_port)
        return false;
    const QString host = url.host();
    if (host.compare(m_apiHost, Qt::CaseInsensitive) == 0 || host.compare(m_siteHost, Qt::CaseInsensitive) == 0)
        return true;
    for (const QString& asset : m_assetHosts)
        if (host.compare(asset, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// --- Client ---------------------------------------------------------------------------------

UpdateClient::UpdateClient(std::chrono::milliseconds timeout, UpdateEndpoints endpoints)
    : m_timeout(timeout), m_endpoints(std::move(endpoints))
{
    ClientGlobalInit();
}

UpdateClient::~UpdateClient() = default;

// State of one request, handed to libcurl as the callbacks' user pointer. The pointers in it are
// borrowed and must stay valid while curl_easy_perform runs. The flags are needed because libcurl
// reports a stopped transfer with a general code that does not tell which rule stopped it.
struct UpdateClient::Transfer
{
    const UpdateClient* client = nullptr;
    const std::stop_token* token = nullptr;
    // Compared with the declared Content-Length alone. Arriving bytes are not counted here, so a
    // sink must enforce its own limit for a response that declares no length.
    std::int64_t cap = 0;
    const BodySink* sink = nullptr;
    long status = 0;
    bool headersDone = false;
    bool tooLarge = false;
    bool cancelled = false;
    bool timedOut = false;
    // Carries what the sink threw past libcurl's C code, which an exception must not cross.
    std::exception_ptr sinkError;
    QByteArray location;
    std::optional<std::int64_t> contentLength;
    CURL* curl = nullptr;

    // Runs for each header line and for the blank line that ends a header block. The lines before
    // it just fill in location and length; at the blank line the response is judged. Returning
    // anything but length makes libcurl stop, so 0 refuses the body.
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto& t = *static_cast<Transfer*>(self);
        const std::size_t length = size * count;
        const QByteArray line = QByteArray(data, qsizetype(length)).trimmed();
        if (line.startsWith("HTTP/")) {
            // A new response (an interim 1xx one came before): forget what the last said.
            t.location.clear();
            t.contentLength.reset();
            return length;
        }
        if (!line.isEmpty()) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "location")
                    t.location = value;
                else if (name == "content-length") {
                    bool ok = false;
                    const qlonglong declared = value.toLongLong(&ok);
                    t.contentLength = ok ? std::optional<std::int64_t>(declared) : std::nullopt;
                }
            }
            return length;
        }
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
        if (t.status >= 100 && t.status < 200)
            return length; // an interim response; the final one follows
        // From here on Perform can tell an answer that was refused on its header from a request
        // that failed: both end with a libcurl error, but just the first has headersDone set.
        t.headersDone = true;
        // Only a successful response's body is wanted; a too large one is refused on its header.
        if (t.status < 200 || t.status > 299)
            return 0;
        if (t.contentLength && *t.contentLength > t.cap) {
            t.tooLarge = true;
            return 0;
        }
        return length;
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto& t = *static_cast<Transfer*>(self);
        const std::size_t length = size * count;
        try {
            (*t.sink)(data, length);
        } catch (...) {
            t.sinkError = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
        return length;
    }

    // libcurl calls this also while no data arrives, so a stalled server does not hold up
    // cancelling. A non-zero result stops the transfer. Cancelling is looked at first and wins if
    // the deadline has passed as well.
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto& t = *static_cast<Transfer*>(self);
        if (t.token->stop_requested()) {
            t.cancelled = true;
            return 1;
        }
        if (std::chrono::steady_clock::now() >= t.client->m_deadline) {
            t.timedOut = true;
            return 1;
        }
        return 0;
    }
};

namespace {

[[noreturn]] void ClientThrowTimeout()
{
    Platform::ThrowError(ErrorKind::TimeOut, QString::fromUtf8(UpdateService::TimeoutMessage));
}

} // namespace

// Makes a single request and returns its status, with location filled in from the header if the
// status lies outside 200 to 299. Cancelling, timeouts, size errors and transport failures leave
// as exceptions, so the caller has only statuses to sort.
int UpdateClient::Perform(const QString& uri, std::int64_t cap, const BodySink& sink, QString& location,
                          const std::stop_token& token)
{
    Platform::ThrowIfCancellationRequested(token);
    const auto now = std::chrono::steady_clock::now();
    if (now >= m_deadline)
        ClientThrowTimeout();

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        Platform::ThrowError(ErrorKind::HttpRequest, QStringLiteral("The HTTP client could not be created."));
    CURL* handle = curl.get();
    Transfer transfer;
    transfer.client = this;
    transfer.token = &token;
    transfer.cap = cap;
    transfer.sink = &sink;
    transfer.curl = handle;

    struct curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: application/vnd.github+json");
    headers = curl_slist_append(headers, "X-GitHub-Api-Version: 2022-11-28");
    // libcurl keeps the list's pointer without copying the list, so this owner has to live past
    // curl_easy_perform.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);

    const QByteArray url = uri.toUtf8();
    const QByteArray caFile = m_caFile.toLocal8Bit();
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - now);
    // The shorter of the request timeout and the time left applies: 30000 ms allowed with 12000 ms
    // left gives 12000. The floor of 1 matters because the cast cuts 0.4 ms to 0, which libcurl
    // reads as no limit.
    const long requestTimeout = long(std::min(m_timeout, std::max(remaining, std::chrono::milliseconds(1))).count());
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Velkaris.Zeth/1.0");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.constData());
    // The "*" turns off proxies for this request, those named in the environment included. Through
    // a proxy, localhost would mean the proxy's own machine.
    if (m_endpoints.IsLoopbackPlainHttp())
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, requestTimeout);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 1L << 20);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    // Progress calls are off by default; without this line OnProgress would not run and cancelling
    // would go unnoticed until the transfer ended.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode result = curl_easy_perform(handle);
    // What the callbacks recorded is examined before result, because a transfer they stopped also
    // ends with an error code. An error from the sink thus keeps its own type and message.
    if (transfer.sinkError)
        std::rethrow_exception(transfer.sinkError);
    if (transfer.cancelled || token.stop_requested())
        Platform::ThrowCancelled();
    if (transfer.timedOut || result == CURLE_OPERATION_TIMEDOUT)
        ClientThrowTimeout();
    if (transfer.tooLarge)
        Platform::ThrowError(ErrorKind::InvalidData,
                             QStringLiteral("The update response exceeds its declared size limit."));
    // OnHeader cut this answer off, so result holds an error although the server did answer. This
    // test must stay above the one on result, or redirects would be reported as failed requests.
    if (transfer.headersDone && (transfer.status < 200 || transfer.status > 299)) {
        location = QString::fromUtf8(transfer.location);
        return int(transfer.status);
    }
    if (result != CURLE_OK) {
        const QString detail = errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(result));
        Platform::ThrowError(ErrorKind::HttpRequest, QStringLiteral("The update request failed: ") + detail);
    }
    return int(transfer.status);
}

void UpdateClient::SendFollowingAllowedRedirects(const QString& uri, std::int64_t cap, const BodySink& sink,
                                                 const std::stop_token& token)
{
    if (!m_endpoints.IsAllowedInitialUri(uri))
        Platform::ThrowError(ErrorKind::InvalidData,
                             QStringLiteral("The update URL is outside the Velkaris GitHub release endpoints."));
    QUrl current(uri);
    for (int redirects = 0;; ++redirects) {
        // At 5 the sixth request is still made; if that is redirected too, the count reaches 6 and
        // throws.
        if (redirects > ClientMaxRedirects)
            Platform::ThrowError(ErrorKind::HttpRequest, QStringLiteral("GitHub exceeded the allowed redirect count."));
        QString location;
        const int status = Perform(current.toString(QUrl::FullyEncoded), cap, sink, location, token);
        if (status >= 300 && status <= 399) {
            if (location.isEmpty())
                Platform::ThrowError(ErrorKind::HttpRequest,
                                     QStringLiteral("GitHub returned a redirect without a location."));
            // A relative location is completed from the address that sent it, not from the first
            // one, so the check below sees the full target.
            current = current.resolved(QUrl(location));
            if (!m_endpoints.IsAllowedRedirect(current.toString(QUrl::FullyEncoded)))
                Platform::ThrowError(ErrorKind::HttpRequest,
                                     QStringLiteral("GitHub redirected the update download outside the allowed hosts."));
            continue;
        }
        if (status < 200 || status > 299)
            Platform::ThrowError(ErrorKind::HttpRequest, QStringLiteral("GitHub returned HTTP %1 (%2).")
                                                             .arg(status)
                                                             .arg(ClientStatusName(status)));
        return;
    }
}

QByteArray UpdateClient::GetLimitedBytes(const QString& uri, std::int32_t cap, const std::stop_token& token)
{
    QByteArray bytes;
    // The size is tested before the append, so bytes does not grow past cap: with a cap of 1000
    // and 900 held, a piece of 200 would make 1100 and throws. The exception reaches the caller by
    // way of OnBody and Perform. Bodies of redirects do not get here, as OnHeader refuses them.
    const BodySink sink = [&bytes, cap](const char* data, std::size_t size) {
        if (std::int64_t(bytes.size()) + std::int64_t(size) > cap)
            Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("The update response exceeds its size limit."));
        bytes.append(data, qsizetype(size));
    };
    SendFollowingAllowedRedirects(uri, cap, sink, token);
    return bytes;
}

} // namespace Velkaris::Demo::Update
