/*
 * Reads proxy addresses from a text, one per line, tests them on parallel workers and reports
 * results through a callback as they finish. Check hands out lines from one shared LineReader;
 * Parse turns a line into a ParsedProxy or an error text, and CheckProxy runs the probe and then,
 * for a working proxy, CheckRegion. Time-outs come from one clock thread that fires stop sources,
 * so a stop may mean the caller's cancellation or elapsed time, and the handlers ask the caller's
 * token first to tell which. Faults of a single line become results, while unexpected exceptions
 * end the run.
 */
#include "tools/ProxyChecker.h"

#include "platform/Errors.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Velkaris::Demo::Tools {

namespace {

const QString ProxySchemeMessage = QStringLiteral("Поддерживаются HTTP, HTTPS и SOCKS5");
const QString ProxyAddressMessage = QStringLiteral("Ожидается адрес и порт от 1 до 65535");
const QString ProxyCredentialMessage = QStringLiteral("Ожидаются данные авторизации в формате логин:пароль");
const QString ProxyRegionFallback = QStringLiteral("Регион не определён");

// Covers the C0 range, DEL and the C1 range (0x7F to 0x9F). Testing single UTF-16 units is enough,
// as surrogates lie far above these values.
bool ProxyIsControl(QChar c)
{
    const char16_t u = c.unicode();
    return u <= 0x1F || (u >= 0x7F && u <= 0x9F);
}

bool ProxyHasControl(const QString& text)
{
    for (QChar c : text)
        if (ProxyIsControl(c))
            return true;
    return false;
}

// The time-outs of running checks: a linked stop source is armed here and fired when its
// time comes. One thread serves the whole process; it sleeps while nothing is armed.
class ProxyDeadlineClock
{
public:
    using Clock = std::chrono::steady_clock;
    using Key = std::pair<Clock::time_point, std::uint64_t>;

    static ProxyDeadlineClock& Process()
    {
        // Never destroyed: a check may still be running while the process exits.
        static auto* clock = new ProxyDeadlineClock();
        return *clock;
    }

    // The thread starts with the first time-out. The counter in the key keeps two time-outs with
    // the same time point apart; without it the second emplace would be dropped and that check
    // would never time out.
    Key Arm(Clock::time_point at, std::stop_source source)
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
        const Key key {at, ++m_next};
        // Must be worked out before the insertion. The thread already sleeps until the earliest
        // time, so only a new earliest entry has to wake it.
        const bool earliest = m_armed.empty() || at < m_armed.begin()->first.first;
        m_armed.emplace(key, std::move(source));
        if (earliest)
            m_wake.notify_one();
        return key;
    }

    // Erasing a key that has already fired does nothing, so the caller need not know whether its
    // time has come.
    void Disarm(const Key& key)
    {
        std::lock_guard lock(m_mutex);
        m_armed.erase(key);
    }

private:
    ProxyDeadlineClock() = default;

    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Neither wait has a predicate: after any wake-up, spurious ones included, the loop
            // starts over and looks at the map afresh.
            if (m_armed.empty()) {
                m_wake.wait(lock);
                continue;
            }
            const Clock::time_point next = m_armed.begin()->first.first;
            if (Clock::now() < next) {
                m_wake.wait_until(lock, next);
                continue;
            }
            std::vector<std::stop_source> due;
            while (!m_armed.empty() && m_armed.begin()->first.first <= Clock::now()) {
                due.push_back(std::move(m_armed.begin()->second));
                m_armed.erase(m_armed.begin());
            }
            // request_stop runs the registered stop callbacks on this thread. With the mutex held,
            // a callback that arms or disarms a time-out would deadlock, and a slow one would
            // block every other check.
            lock.unlock();
            for (auto& source : due)
                source.request_stop();
            // Lets go of the sources before the lock is taken again, so that their release does
            // not happen under it.
            due.clear();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<Key, std::stop_source> m_armed;
    std::uint64_t m_next = 0;
    std::thread m_thread;
};

// A stop source that fires when the caller's token does or when the time-out has passed;
// disarmed when the step ends, whatever its outcome.
class ProxyLinkedTimeout
{
public:
    // A caller's token that has already fired runs the callback right here, inside the
    // constructor. The clock receives a copy of the source, which shares its stop state and keeps
    // it alive even if it fires during destruction.
    ProxyLinkedTimeout(const std::stop_token& caller, std::chrono::milliseconds timeout)
        : m_follow(caller, [this] { m_source.request_stop(); }),
          m_key(ProxyDeadlineClock::Process().Arm(ProxyDeadlineClock::Clock::now() + timeout, m_source))
    {
    }
    ~ProxyLinkedTimeout() { ProxyDeadlineClock::Process().Disarm(m_key); }
    ProxyLinkedTimeout(const ProxyLinkedTimeout&) = delete;
    ProxyLinkedTimeout& operator=(const ProxyLinkedTimeout&) = delete;

    std::stop_token Token() const { return m_source.get_token(); }
    // True for the caller's stop as well as for the time-out. It means "timed out" only after the
    // caller's token was found not to have fired.
    bool Fired() const { return m_source.stop_requested(); }

private:
    // The order of these members matters: the callback uses m_source, so the source must be built
    // before m_follow and destroyed after it. Destroying the stop_callback waits for a callback
    // running on another thread.
    std::stop_source m_source;
    std::stop_callback<std::function<void()>> m_follow;
    ProxyDeadlineClock::Key m_key;
};

QString ProxyFailureMessage(ProxyChecker::TransportFailureKind kind)
{
    switch (kind) {
    case ProxyChecker::TransportFailureKind::NameResolution:
        return QStringLiteral("Адрес не найден");
    case ProxyChecker::TransportFailureKind::Tls:
        return QStringLiteral("Ошибка защищённого соединения");
    case ProxyChecker::TransportFailureKind::TunnelRefused:
        return QStringLiteral("Прокси отклонил туннель");
    case ProxyChecker::TransportFailureKind::Other:
        break;
    }
    return QStringLiteral("Ошибка подключения");
}

QString ProxyStatusName(ProxyCheckStatus status)
{
    switch (status) {
    case ProxyCheckStatus::Working:
        return QStringLiteral("Working");
    case ProxyCheckStatus::Timeout:
        return QStringLiteral("Timeout");
    case ProxyCheckStatus::Failed:
        return QStringLiteral("Failed");
    case ProxyCheckStatus::Invalid:
        break;
    }
    return QStringLiteral("Invalid");
}

} // namespace

QString ProxyCheckResult::ToString() const
{
    return QString::number(LineNumber) + QStringLiteral(": ") + Address + QStringLiteral(" (") + ProxyStatusName(Status) +
           QStringLiteral(")");
}

QString ProxyCheckEndpoints::DefaultProbeAddress()
{
    return QStringLiteral("https://www.gstatic.com");
}

QString ProxyCheckEndpoints::DefaultRegionAddress()
{
    return QStringLiteral("https://ipwho.is");
}

QString ProxyCheckEndpoints::HostOf(const QString& address)
{
    // An address without a scheme is read by QUrl as a path and gives an empty host.
    return QUrl(address).host();
}

namespace ProxyChecker {

QString ProtocolScheme(ProxyProtocol protocol)
{
    switch (protocol) {
    case ProxyProtocol::Http:
        return QStringLiteral("http");
    case ProxyProtocol::Https:
        return QStringLiteral("https");
    case ProxyProtocol::Socks5:
        return QStringLiteral("socks5");
    }
    // Reached by a value that matches none of the cases, such as a number cast to the enum.
    Platform::ThrowArgument(Platform::ErrorKind::ArgumentOutOfRange, QStringLiteral("protocol"));
}

// Ignores case, but the whole name must match: "SOCKS5" is accepted, "socks5h" is not.
std::optional<ProxyProtocol> ParseProtocol(const QString& scheme)
{
    const QString lower = scheme.toLower();
    if (lower == QLatin1String("http"))
        return ProxyProtocol::Http;
    if (lower == QLatin1String("https"))
        return ProxyProtocol::Https;
    if (lower == QLatin1String("socks5"))
        return ProxyProtocol::Socks5;
    return std::nullopt;
}

// Returns the next line that is not blank, trimmed, with its number in the text. Blank lines are
// skipped but counted: "a\r\n\r\nb" gives {1, "a"} and then {3, "b"}. The reader has no lock of
// its own, so workers sharing it must take turns.
std::optional<std::pair<std::int32_t, QString>> LineReader::Next(const std::stop_token& token)
{
    // A position past the end marks a text read to its last line.
    while (m_position <= m_text.size()) {
        Platform::ThrowIfCancellationRequested(token);
        qsizetype end = m_position;
        while (end < m_text.size() && m_text[end] != u'\n' && m_text[end] != u'\r')
            ++end;
        const QString line = m_text.mid(m_position, end - m_position).trimmed();
        ++m_number;
        if (end == m_text.size())
            m_position = end + 1;
        else
            m_position = end + (m_text[end] == u'\r' && end + 1 < m_text.size() && m_text[end + 1] == u'\n' ? 2 : 1);
        if (!line.isEmpty())
            return std::pair {m_number, line};
    }
    return std::nullopt;
}

std::pair<QString, std::optional<QString>> SplitAuthority(const QString& rest)
{
    if (const qsizetype at = rest.indexOf(u'@'); at >= 0)
        return {rest.mid(at + 1), rest.left(at)};
    qsizetype start = 0;
    // The colons inside a bracketed IPv6 address must not count as separators, so the search
    // starts after ']'. In "[::1]:1080:bob:pw" the first colon found is the one before 1080.
    if (rest.startsWith(u'[')) {
        const qsizetype bracket = rest.indexOf(u']');
        start = bracket >= 0 ? bracket + 1 : 0;
    }
    const qsizetype first = rest.indexOf(u':', start);
    const qsizetype second = first >= 0 ? rest.indexOf(u':', first + 1) : -1;
    if (second >= 0)
        return {rest.left(second), rest.mid(second + 1)};
    return {rest, std::nullopt};
}

std::optional<ParsedProxy> Parse(const QString& line, ProxyProtocol defaultProtocol, QString& error)
{
    ProxyProtocol protocol = defaultProtocol;
    QString rest = line;
    if (const qsizetype separator = line.indexOf(QStringLiteral("://")); separator >= 0) {
        const std::optional<ProxyProtocol> parsed = ParseProtocol(line.left(separator));
        if (!parsed) {
            error = ProxySchemeMessage;
            return std::nullopt;
        }
        protocol = *parsed;
        rest = line.mid(separator + 3);
    }
    // Set ahead of the checks, so that each early return below already carries the right message.
    error = ProxyAddressMessage;
    // Runs before the credentials are split off, so these characters are refused there too unless
    // percent-encoded: a '/' in a password has to be written as %2F.
    for (QChar c : rest)
        if (c == u'/' || c == u'\\' || c == u'?' || c == u'#' || c.isSpace() || ProxyIsControl(c))
            return std::nullopt;

    const auto [endpoint, credentialText] = SplitAuthority(rest);
    // The last colon belongs to the port even after an IPv6 address. A result of 0 means an empty
    // host, -1 a missing port; "[::1]" without a port fails below, as "1]" is not all digits.
    const qsizetype colon = endpoint.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    const QStringView digits = QStringView(endpoint).mid(colon + 1);
    if (digits.isEmpty())
        return std::nullopt;
    std::int64_t port = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        port = port * 10 + (c.unicode() - u'0');
        // Checked after each digit, so the value never exceeds 655359 and a long run of digits
        // cannot overflow. "99999" is refused at its fifth digit; "0080" passes as 80.
        if (port > 65535)
            return std::nullopt;
    }
    if (port < 1)
        return std::nullopt;

    const QString scheme = ProtocolScheme(protocol);
    const QString hostText = endpoint.left(colon);
    // QUrl validates the host, and the parts it finds must match what was put in. An endpoint such
    // as "x@host:80", left over when the credentials contain a raw '@', shows up as user info and
    // is refused.
    const QUrl url(scheme + QStringLiteral("://") + hostText + u':' + QString::number(port), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.port() != port ||
        !url.path().isEmpty())
        return std::nullopt;
    // QUrl::host() returns an IPv6 address without its brackets; they have to come back before a
    // port is appended.
    const auto bracketed = [](QString host) {
        return host.contains(u':') ? u'[' + host + u']' : host;
    };

    ParsedProxy parsed;
    parsed.Protocol = protocol;
    // Address keeps an international host name readable, while ProxyUri carries its ASCII form for
    // the transport. ProxyText keeps the endpoint as it was typed, leading zeros of the port
    // included.
    parsed.Address = bracketed(url.host()) + u':' + QString::number(port);
    parsed.ProxyUri = scheme + QStringLiteral("://") + bracketed(url.host(QUrl::EncodeUnicode)) + u':' +
                      QString::number(port);
    parsed.ProxyText = scheme + QStringLiteral("://") + endpoint;
    if (credentialText) {
        error = ProxyCredentialMessage;
        // Split at the first raw colon, before decoding, so a name may contain %3A:
        // "bob%3A1:p%40w" becomes "bob:1" and "p@w". An empty name is refused, an empty password
        // is accepted.
        const qsizetype split = credentialText->indexOf(u':');
        if (split <= 0)
            return std::nullopt;
        const auto decode = [](QStringView part) {
            return QString::fromUtf8(QByteArray::fromPercentEncoding(part.toUtf8()));
        };
        ProxyCredential credential {decode(QStringView(*credentialText).left(split)),
                                    decode(QStringView(*credentialText).mid(split + 1))};
        // Has to follow the decoding: the scan of the raw text sees "%0A" as three ordinary
        // characters.
        if (ProxyHasControl(credential.UserName) || ProxyHasControl(credential.Password))
            return std::nullopt;
        parsed.Credential = std::move(credential);
        parsed.ProxyText = scheme + QStringLiteral("://") + *credentialText + u'@' + endpoint;
    }
    error.clear();
    return parsed;
}

// Turns "de" and "Berlin" into "DE · Berlin". A missing or unusable region name still gives the
// country alone, while a bad country code gives nothing.
std::optional<QString> ParseRegion(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    // Only the JSON boolean true passes; the string "true" or a missing member does not.
    if (root.value(QLatin1String("success")) != QJsonValue(true))
        return std::nullopt;
    const QJsonValue codeValue = root.value(QLatin1String("country_code"));
    if (!codeValue.isString())
        return std::nullopt;
    const QString code = codeValue.toString().trimmed();
    if (code.size() != 2)
        return std::nullopt;
    for (QChar c : code)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return std::nullopt;
    const QString country = code.toUpper();
    const QJsonValue regionValue = root.value(QLatin1String("region"));
    const QString region = regionValue.isString() ? regionValue.toString().trimmed() : QString();
    if (region.isEmpty() || region.size() > MaxRegionNameLength || ProxyHasControl(region))
        return country;
    return country + QStringLiteral(" · ") + region;
}

// A failed or timed-out lookup gives the fallback text and leaves the proxy counted as working.
// Only the caller's cancellation and unexpected errors leave as exceptions.
QString CheckRegion(const ParsedProxy& proxy, std::chrono::milliseconds timeout, std::stop_token token,
                    const RegionOperation& region)
{
    ProxyLinkedTimeout linked(token, timeout);
    try {
        return region(proxy.ProxyUri, proxy.Credential, linked.Token()).value_or(ProxyRegionFallback);
    } catch (const TransportFailure&) {
    } catch (const Platform::Error& error) {
        if (error.Kind() == Platform::ErrorKind::Cancelled) {
            Platform::ThrowIfCancellationRequested(token);
            // A cancellation that neither the caller nor the time-out asked for is unexpected and
            // is passed on.
            if (!linked.Fired())
                throw;
        } else if (!error.IsInputOutput() && error.Kind() != Platform::ErrorKind::Json &&
                   error.Kind() != Platform::ErrorKind::HttpRequest) {
            throw;
        }
    }
    // The caller's stop may also surface as a transport failure, which must not be turned into a
    // fallback region.
    Platform::ThrowIfCancellationRequested(token);
    return ProxyRegionFallback;
}

ProxyCheckResult CheckProxy(const ParsedProxy& proxy, std::int32_t lineNumber, std::chrono::milliseconds timeout,
                            std::stop_token token, const ProbeOperation& probe, const RegionOperation* region)
{
    ProxyCheckResult result;
    result.LineNumber = lineNumber;
    result.Address = proxy.Address;
    result.Protocol = proxy.Protocol;
    result.WithCredential = proxy.Credential.has_value();
    // The default for the early returns; only a time-out or a 204 answer replaces it.
    result.Status = ProxyCheckStatus::Failed;
    int status = 0;
    std::chrono::microseconds delay {};
    {
        // The block ends this time-out before the region lookup, which arms a full one of its own.
        // A working proxy may therefore take up to about twice the time-out.
        ProxyLinkedTimeout linked(token, timeout);
        try {
            const ProbeAnswer answer = probe(proxy.ProxyUri, proxy.Credential, linked.Token());
            status = answer.Status;
            delay = answer.Delay;
        } catch (const TransportFailure& failure) {
            Platform::ThrowIfCancellationRequested(token);
            // A transfer cut short by the time-out may surface as a failure of its own.
            if (linked.Fired()) {
                result.Status = ProxyCheckStatus::Timeout;
                result.Message = QStringLiteral("Время ожидания истекло");
            } else {
                result.Message = ProxyFailureMessage(failure.Kind);
            }
            return result;
        } catch (const Platform::Error& error) {
            // Other platform errors are not a verdict on the proxy: they go up to Check and end
            // the run.
            if (error.Kind() != Platform::ErrorKind::Cancelled)
                throw;
            Platform::ThrowIfCancellationRequested(token);
            if (!linked.Fired())
                throw;
            result.Status = ProxyCheckStatus::Timeout;
            result.Message = QStringLiteral("Время ожидания истекло");
            return result;
        }
    }
    if (status != 204) {
        result.Message = QStringLiteral("Ответ проверки: HTTP ") + QString::number(status);
        return result;
    }
    result.Status = ProxyCheckStatus::Working;
    // Rounds down: 1999 microseconds are reported as 1 millisecond.
    result.DelayMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    result.ProxyText = proxy.ProxyText;
    if (region && *region)
        result.Region = CheckRegion(proxy, timeout, token, *region);
    return result;
}

// The calling thread is a worker too, and the call returns only when all workers have ended. The
// report callback runs on the workers without a lock, possibly several at once and in order of
// completion, so it must be thread-safe and use LineNumber to place a result.
void Check(const QString& text, ProxyProtocol defaultProtocol, std::chrono::milliseconds timeout,
           std::int32_t parallelism, const ResultCallback& report, std::stop_token token, const ProbeOperation& probe,
           const RegionOperation* region)
{
    if (parallelism <= 0)
        Platform::ThrowArgument(Platform::ErrorKind::ArgumentOutOfRange, QStringLiteral("parallelism"));
    if (timeout <= std::chrono::milliseconds::zero())
        Platform::ThrowArgument(Platform::ErrorKind::ArgumentOutOfRange, QStringLiteral("timeout"));
    const std::int32_t workers = std::min(parallelism, MaxParallelChecks);

    // The loop's token fires with the caller's or at the first unexpected failure; no line is
    // taken after that.
    std::stop_source loop;
    std::stop_callback follow(token, [&loop] { loop.request_stop(); });
    const std::stop_token loopToken = loop.get_token();
    LineReader reader(text);
    std::mutex mutex;
    std::exception_ptr failure;
    std::vector<std::jthread> threads;
    // Reserved for the most threads that can start, so the vector never moves its elements. The
    // join loop relies on this, as it holds a pointer to one while workers may still add others.
    threads.reserve(static_cast<std::size_t>(workers));
    // Counts the calling thread.
    std::int32_t started = 1;

    std::function<void()> body;
    const auto fail = [&](std::exception_ptr error) {
        {
            // Keeps the first failure; later ones are mostly its consequences. Callers must not
            // hold the mutex, and the stop is requested outside it because it runs callbacks at
            // once, which reach the probes in progress.
            std::lock_guard lock(mutex);
            if (!failure)
                failure = std::move(error);
        }
        loop.request_stop();
    };
    body = [&] {
        for (;;) {
            std::optional<std::pair<std::int32_t, QString>> line;
            {
                // Covers the reader and the thread list only. The checks run outside it, otherwise
                // they would go one at a time.
                std::lock_guard lock(mutex);
                if (loopToken.stop_requested())
                    return;
                try {
                    line = reader.Next(loopToken);
                } catch (const Platform::Error&) {
                    return; // cancelled while reading
                }
                if (!line)
                    return;
                // Workers start as lines arrive, so a short list never starts more than it needs.
                if (started < workers) {
                    try {
                        threads.emplace_back(body);
                        ++started;
                    } catch (const std::system_error&) {
                        // Fewer threads than asked for still check every line.
                    }
                }
            }
            try {
                ProxyCheckResult result;
                QString error;
                if (const std::optional<ParsedProxy> parsed = Parse(line->second, defaultProtocol, error)) {
                    result = CheckProxy(*parsed, line->first, timeout, loopToken, probe, region);
                } else {
                    result.LineNumber = line->first;
                    result.Address = QStringLiteral("Строка ") + QString::number(line->first);
                    result.Status = ProxyCheckStatus::Invalid;
                    result.Message = error;
                }
                // Results finished after a stop are dropped.
                if (loopToken.stop_requested())
                    return;
                report(result);
            } catch (const Platform::Error& error) {
                // After a stop the other workers come out with a cancellation of their own, which
                // is no failure. A cancellation without a stop is one.
                if (error.Kind() == Platform::ErrorKind::Cancelled && loopToken.stop_requested())
                    return;
                fail(std::current_exception());
                return;
            } catch (...) {
                fail(std::current_exception());
                return;
            }
        }
    };
    body();
    // The list can grow during the joins, so its size is read anew under the lock. Once every
    // listed thread is joined, nobody is left to add another. The lock is released before join,
    // since workers need it to take lines and finish.
    for (std::size_t joined = 0;; ++joined) {
        std::jthread* next = nullptr;
        {
            std::lock_guard lock(mutex);
            if (joined >= threads.size())
                break;
            next = &threads[joined];
        }
        next->join();
    }
    // The caller's cancellation takes precedence over a recorded failure.
    Platform::ThrowIfCancellationRequested(token);
    if (failure)
        std::rethrow_exception(failure);
}

void Check(const QString& text, ProxyProtocol defaultProtocol, std::chrono::milliseconds timeout,
           std::int32_t parallelism, const ResultCallback& report, std::stop_token token, bool lookUpRegion,
           const ProxyCheckEndpoints& endpoints)
{
    // Capturing the endpoints by reference works because the inner Check joins its workers before
    // it returns.
    const ProbeOperation probe = [&endpoints](const QString& uri, const std::optional<ProxyCredential>& credential,
                                              std::stop_token stop) {
        return Probe(endpoints, uri, credential, std::move(stop));
    };
    const RegionOperation region = [&endpoints](const QString& uri, const std::optional<ProxyCredential>& credential,
                                                std::stop_token stop) {
        return FindRegion(endpoints, uri, credential, std::move(stop));
    };
    // A null region operation turns the lookup off.
    Check(text, defaultProtocol, timeout, parallelism, report, std::move(token), probe, lookUpRegion ? &region : nullptr);
}

} // namespace ProxyChecker

} // namespace Velkaris::Demo::Tools
