#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

namespace Velkaris::Demo::Tools {

enum class ProxyProtocol : std::int32_t { Http = 0, Https = 1, Socks5 = 2 };

enum class ProxyCheckStatus : std::int32_t { Working = 0, Timeout = 1, Failed = 2, Invalid = 3 };

// One line's outcome. Only a working proxy has a delay and its proxy text (which may carry
// the credentials as typed, so it goes nowhere but the view and what the user copies).
struct ProxyCheckResult
{
    std::int32_t LineNumber = 0;
    QString Address;
    std::optional<ProxyProtocol> Protocol;
    ProxyCheckStatus Status = ProxyCheckStatus::Invalid;
    std::optional<std::int64_t> DelayMilliseconds;
    QString Message;
    std::optional<QString> ProxyText;
    std::optional<QString> Region;
    // The line gave a user name and password (never shown): one proxy listed with and without
    // them is two different checks.
    bool WithCredential = false;

    bool operator==(const ProxyCheckResult&) const = default;
    // "3: host:80 (Working)"; never shows the credentials.
    QString ToString() const;
};

// Where the checks go. Public services by default; the program takes both addresses from the
// user's settings, tests point them at loopback servers of their own and trust their own CA.
struct ProxyCheckEndpoints
{
    QString ProbeAddress = DefaultProbeAddress();
    QString RegionAddress = DefaultRegionAddress();
    // A PEM file of the certificate authorities to trust instead of the system's; none: the
    // system's. Certificates are verified either way.
    std::optional<QString> TrustedAuthorities;

    static QString DefaultProbeAddress();
    static QString DefaultRegionAddress();
    // The host name of an address, for the view's texts ("" when it has none).
    static QString HostOf(const QString& address);
};

namespace ProxyChecker {

// The user name and password for the proxy, percent-decoded.
struct ProxyCredential
{
    QString UserName;
    QString Password;
    bool operator==(const ProxyCredential&) const = default;
};

// A parsed line.
struct ParsedProxy
{
    // Canonical scheme, "://", the host as the transport wants it (international names in
    // their ASCII form, IPv6 in brackets) and the port in decimal: what the transport dials.
    QString ProxyUri;
    std::optional<ProxyCredential> Credential;
    // "host:port": the host lower-cased, the port without leading zeros.
    QString Address;
    // Scheme, "://", the credential text as typed (when there is one) and "@", the endpoint.
    QString ProxyText;
    ProxyProtocol Protocol = ProxyProtocol::Http;
    bool operator==(const ParsedProxy&) const = default;
};

// What a failed request says about why: the categories the result messages are chosen by.
enum class TransportFailureKind { NameResolution, Tls, TunnelRefused, Other };

// A request that failed in the transport (not cancelled): thrown by probe and region
// operations; the check maps its kind to the result's message.
struct TransportFailure
{
    TransportFailureKind Kind = TransportFailureKind::Other;
};

// What the probe saw: the status code of the connectivity check sent through the proxy and
// how long the proxy took to answer it, timed by the transfer itself (from its start to the
// answer's first byte), so nothing before the transfer (loading the transport, a thread's
// first handle) counts. A probe that gives only a status reports no delay (0).
struct ProbeAnswer
{
    ProbeAnswer(int status, std::chrono::microseconds delay = {}) : Status(status), Delay(delay) {}
    int Status = 0;
    std::chrono::microseconds Delay {};
};

// The probe. Throws TransportFailure, or the cancelled error once the token fires.
using ProbeOperation =
    std::function<ProbeAnswer(const QString& proxyUri, const std::optional<ProxyCredential>&, std::stop_token)>;
// The region lookup through the proxy: the region text, or none when the answer is unusable.
using RegionOperation = std::function<std::optional<QString>(
    const QString& proxyUri, const std::optional<ProxyCredential>&, std::stop_token)>;
// Called from several threads at once, once per non-blank line.
using ResultCallback = std::function<void(const ProxyCheckResult&)>;

// Parallel checks never exceed this many, whatever the caller asks for: each holds a
// connection, and a list of thousands would otherwise run out of descriptors.
inline constexpr std::int32_t MaxParallelChecks = 64;
inline constexpr qsizetype RegionAnswerBufferBytes = 4'097;
inline constexpr qsizetype MaxRegionNameLength = 80;

QString ProtocolScheme(ProxyProtocol protocol);
std::optional<ProxyProtocol> ParseProtocol(const QString& scheme);

// The lines of a text one at a time: (1-based number, trimmed line), blank lines skipped but
// counted. Breaks are "\r\n", "\n" and "\r".
class LineReader
{
public:
    explicit LineReader(QString text) : m_text(std::move(text)) {}
    // The next non-blank line; none at the end. Raises the cancelled error once the token fired.
    std::optional<std::pair<std::int32_t, QString>> Next(const std::stop_token& token);

private:
    QString m_text;
    qsizetype m_position = 0;
    std::int32_t m_number = 0;
};

// Text after the scheme → (endpoint, credential text or none).
std::pair<QString, std::optional<QString>> SplitAuthority(const QString& rest);

// One trimmed line; none with `error` set when it does not parse.
std::optional<ParsedProxy> Parse(const QString& line, ProxyProtocol defaultProtocol, QString& error);

// A geo-IP answer: "DE" or "DE · Bavaria"; none when it says nothing usable.
std::optional<QString> ParseRegion(const QByteArray& json);

// The region text of a working proxy: the lookup's answer, else "Регион не определён" (on a
// time-out of its own, a transport failure or no usable answer). The caller's cancellation
// passes through.
QString CheckRegion(const ParsedProxy& proxy, std::chrono::milliseconds timeout, std::stop_token token,
                    const RegionOperation& region);

// One parsed line against the probe (and the region lookup when given).
ProxyCheckResult CheckProxy(const ParsedProxy& proxy, std::int32_t lineNumber, std::chrono::milliseconds timeout,
                            std::stop_token token, const ProbeOperation& probe, const RegionOperation* region);

// Checks every non-blank line, at most min(parallelism, MaxParallelChecks) at once, reporting
// each result through `report` as it completes. Blocks until every line was reported; raises
// the cancelled error when the token fires (no result is reported after that was seen), an
// argument error naming "parallelism" or "timeout" before any line is read, and the first
// unexpected error of a check after stopping the rest.
void Check(const QString& text, ProxyProtocol defaultProtocol, std::chrono::milliseconds timeout,
           std::int32_t parallelism, const ResultCallback& report, std::stop_token token, const ProbeOperation& probe,
           const RegionOperation* region);

// The same with the real transport: probes `endpoints.ProbeAddress` through each proxy and,
// when asked, looks its exit region up at `endpoints.RegionAddress`.
void Check(const QString& text, ProxyProtocol defaultProtocol, std::chrono::milliseconds timeout,
           std::int32_t parallelism, const ResultCallback& report, std::stop_token token, bool lookUpRegion,
           const ProxyCheckEndpoints& endpoints);

// The real operations (libcurl): one fresh connection per request through the proxy, its
// certificates and the target's always verified, no cookies, no redirects, done at the
// response headers (the lookup reads at most RegionAnswerBufferBytes of the body).
ProbeAnswer Probe(const ProxyCheckEndpoints& endpoints, const QString& proxyUri,
                  const std::optional<ProxyCredential>& credential, std::stop_token token);
std::optional<QString> FindRegion(const ProxyCheckEndpoints& endpoints, const QString& proxyUri,
                                  const std::optional<ProxyCredential>& credential, std::stop_token token);

} // namespace ProxyChecker

} // namespace Velkaris::Demo::Tools
