#include "ProxyFakes.h"

#include "common/ErrorTesting.h"
#include "common/QStringPrinter.h"
#include "platform/Errors.h"
#include "tools/ProxyChecker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Velkaris::Testing {
namespace {

using namespace std::chrono_literals;
using Demo::Platform::ErrorKind;
using Demo::Tools::ProxyCheckEndpoints;
using Demo::Tools::ProxyCheckResult;
using Demo::Tools::ProxyCheckStatus;
using Demo::Tools::ProxyProtocol;
namespace Checker = Demo::Tools::ProxyChecker;

const QString ProxyAddressText = QStringLiteral("Ожидается адрес и порт от 1 до 65535");
const QString ProxySchemeText = QStringLiteral("Поддерживаются HTTP, HTTPS и SOCKS5");
const QString ProxyCredentialText = QStringLiteral("Ожидаются данные авторизации в формате логин:пароль");

// Results collected from the checker's threads.
struct ProxyResults
{
    std::mutex Mutex;
    std::vector<ProxyCheckResult> Items;
    Checker::ResultCallback Callback()
    {
        return [this](const ProxyCheckResult& result) {
            std::lock_guard lock(Mutex);
            Items.push_back(result);
        };
    }
    std::vector<ProxyCheckResult> Sorted()
    {
        std::lock_guard lock(Mutex);
        auto items = Items;
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.LineNumber < b.LineNumber; });
        return items;
    }
};

TEST(ProxyChecker, ParsesLines)
{
    struct Case
    {
        const char* Line;
        ProxyProtocol Default;
        // Expected: error text, or address / uri / proxy text / credential.
        QString Error;
        const char* Address = "";
        const char* Uri = "";
        const char* Text = "";
        std::optional<Checker::ProxyCredential> Credential = std::nullopt;
        ProxyProtocol Protocol = ProxyProtocol::Http;
    };
    using Cred = Checker::ProxyCredential;
    const Case cases[] = {
        {"HTTP://Host:80", ProxyProtocol::Socks5, {}, "host:80", "http://host:80", "http://Host:80"},
        {"host:0080", ProxyProtocol::Http, {}, "host:80", "http://host:80", "http://host:0080"},
        {"10.0.0.1:3128", ProxyProtocol::Socks5, {}, "10.0.0.1:3128", "socks5://10.0.0.1:3128", "socks5://10.0.0.1:3128",
         std::nullopt, ProxyProtocol::Socks5},
        {"https://h:443", ProxyProtocol::Http, {}, "h:443", "https://h:443", "https://h:443", std::nullopt,
         ProxyProtocol::Https},
        {"host:0", ProxyProtocol::Http, ProxyAddressText},
        {"host:65536", ProxyProtocol::Http, ProxyAddressText},
        {"host:99999999999999999999", ProxyProtocol::Http, ProxyAddressText},
        {"host:-1", ProxyProtocol::Http, ProxyAddressText},
        {"host:+1", ProxyProtocol::Http, ProxyAddressText},
        {"host:", ProxyProtocol::Http, ProxyAddressText},
        {":80", ProxyProtocol::Http, ProxyAddressText},
        {"host", ProxyProtocol::Http, ProxyAddressText},
        {"ftp://host:21", ProxyProtocol::Http, ProxySchemeText},
        {"://host:1", ProxyProtocol::Http, ProxySchemeText},
        {"host:80/path", ProxyProtocol::Http, ProxyAddressText},
        {"host:80?x", ProxyProtocol::Http, ProxyAddressText},
        {"#host:80", ProxyProtocol::Http, ProxyAddressText},
        {"host\\x:80", ProxyProtocol::Http, ProxyAddressText},
        {"ho st:80", ProxyProtocol::Http, ProxyAddressText},
        {"[::1]:8080", ProxyProtocol::Http, {}, "[::1]:8080", "http://[::1]:8080", "http://[::1]:8080"},
        {"[::1]", ProxyProtocol::Http, ProxyAddressText},
        {"a@b@host:80", ProxyProtocol::Http, ProxyAddressText},
        // Credentials: "@" form and the four colon-separated parts carry the same.
        {"user:pa%3Ass@host:80", ProxyProtocol::Http, {}, "host:80", "http://host:80",
         "http://user:pa%3Ass@host:80", Cred {QStringLiteral("user"), QStringLiteral("pa:ss")}},
        {"host:80:user:pa%3Ass", ProxyProtocol::Http, {}, "host:80", "http://host:80",
         "http://user:pa%3Ass@host:80", Cred {QStringLiteral("user"), QStringLiteral("pa:ss")}},
        {"socks5://[::1]:1080:u:p", ProxyProtocol::Http, {}, "[::1]:1080", "socks5://[::1]:1080",
         "socks5://u:p@[::1]:1080", Cred {QStringLiteral("u"), QStringLiteral("p")}, ProxyProtocol::Socks5},
        {"user:@host:80", ProxyProtocol::Http, {}, "host:80", "http://host:80", "http://user:@host:80",
         Cred {QStringLiteral("user"), QString()}},
        {"user@host:80", ProxyProtocol::Http, ProxyCredentialText},
        {":pass@host:80", ProxyProtocol::Http, ProxyCredentialText},
        {"host:80:user", ProxyProtocol::Http, ProxyCredentialText},
        {"us%0Aer:pass@host:80", ProxyProtocol::Http, ProxyCredentialText},
        {"user:pa%7Fss@host:80", ProxyProtocol::Http, ProxyCredentialText},
        {"user:pa%C2%85ss@host:80", ProxyProtocol::Http, ProxyCredentialText},
    };
    for (const Case& c : cases) {
        QString error = QStringLiteral("stale");
        const auto parsed = Checker::Parse(QString::fromUtf8(c.Line), c.Default, error);
        if (!c.Error.isEmpty()) {
            EXPECT_FALSE(parsed) << c.Line;
            EXPECT_EQ(error, c.Error) << c.Line;
            continue;
        }
        ASSERT_TRUE(parsed) << c.Line << ": " << error.toStdString();
        EXPECT_EQ(parsed->Address, QString::fromUtf8(c.Address)) << c.Line;
        EXPECT_EQ(parsed->ProxyUri, QString::fromUtf8(c.Uri)) << c.Line;
        EXPECT_EQ(parsed->ProxyText, QString::fromUtf8(c.Text)) << c.Line;
        EXPECT_EQ(parsed->Credential, c.Credential) << c.Line;
        EXPECT_EQ(parsed->Protocol, c.Protocol) << c.Line;
    }
}

TEST(ProxyChecker, ReadsLinesCountingBlankOnesAndStopsWhenCancelled)
{
    Checker::LineReader reader(QStringLiteral("\n  a  \r\n\r\n\t\rb\rc"));
    std::stop_source source;
    std::vector<std::pair<std::int32_t, QString>> lines;
    while (auto line = reader.Next(source.get_token()))
        lines.push_back(*line);
    const std::vector<std::pair<std::int32_t, QString>> expected = {
        {2, QStringLiteral("a")}, {5, QStringLiteral("b")}, {6, QStringLiteral("c")}};
    EXPECT_EQ(lines, expected);

    Checker::LineReader cancelled(QStringLiteral("a\nb"));
    source.request_stop();
    EXPECT_EQ(ErrorRaisedBy([&] { cancelled.Next(source.get_token()); }).Kind(), ErrorKind::Cancelled);
}

TEST(ProxyChecker, ReadsRegionAnswers)
{
    const std::string longRegion(81, 'x');
    const struct
    {
        std::string Json;
        std::optional<QString> Expected;
    } cases[] = {
        {R"({"success":true,"country_code":"de","region":"Bavaria"})", QStringLiteral("DE · Bavaria")},
        {R"({"success":true,"country_code":" de ","region":"  "})", QStringLiteral("DE")},
        {R"({"success":true,"country_code":"de","region":")" + longRegion + R"("})", QStringLiteral("DE")},
        {R"({"success":true,"country_code":"de","region":7})", QStringLiteral("DE")},
        {R"({"success":true,"country_code":"de","region":"a\u0001b"})", QStringLiteral("DE")},
        {R"({"success":false,"country_code":"de","region":"x"})", std::nullopt},
        {R"({"success":"true","country_code":"de"})", std::nullopt},
        {R"({"success":true,"country_code":"deu"})", std::nullopt},
        {R"({"success":true,"country_code":"d1"})", std::nullopt},
        {R"({"success":true})", std::nullopt},
        {R"([true])", std::nullopt},
        {R"({"success":true,)", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Checker::ParseRegion(QByteArray::fromStdString(c.Json)), c.Expected) << c.Json;
}

TEST(ProxyChecker, EmptyTextCompletesAndBadArgumentsFailBeforeAnyLine)
{
    std::atomic<int> probes = 0;
    const Checker::ProbeOperation probe = [&](const QString&, const auto&, std::stop_token) {
        ++probes;
        return 204;
    };
    ProxyResults results;
    Checker::Check(QStringLiteral(" \n\r\n\t"), ProxyProtocol::Http, 1s, 8, results.Callback(), {}, probe, nullptr);
    EXPECT_TRUE(results.Items.empty());

    const auto parallelism = ErrorRaisedBy([&] {
        Checker::Check(QStringLiteral("h:1"), ProxyProtocol::Http, 1s, 0, results.Callback(), {}, probe, nullptr);
    });
    EXPECT_EQ(parallelism.ParamName(), QStringLiteral("parallelism"));
    const auto timeout = ErrorRaisedBy([&] {
        Checker::Check(QStringLiteral("h:1"), ProxyProtocol::Http, 0ms, 8, results.Callback(), {}, probe, nullptr);
    });
    EXPECT_EQ(timeout.ParamName(), QStringLiteral("timeout"));
    EXPECT_EQ(probes.load(), 0);
    EXPECT_TRUE(results.Items.empty());
}

TEST(ProxyChecker, ReportsEveryLineThroughTheProbeSeam)
{
    // Line 1 blank, duplicates checked twice, the probe's answer decides.
    const QString text = QStringLiteral("\nok:1\nfour07:2\nok:1\nftp://x:1\nfail:3");
    const Checker::ProbeOperation probe = [](const QString& uri, const auto&, std::stop_token) -> int {
        if (uri.contains(QStringLiteral("four07")))
            return 407;
        if (uri.contains(QStringLiteral("fail")))
            throw Checker::TransportFailure {Checker::TransportFailureKind::NameResolution};
        return 204;
    };
    const Checker::RegionOperation region = [](const QString&, const auto&, std::stop_token) {
        return std::optional<QString>(QStringLiteral("DE"));
    };
    ProxyResults results;
    Checker::Check(text, ProxyProtocol::Socks5, 2s, 3, results.Callback(), {}, probe, &region);
    const auto items = results.Sorted();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].Status, ProxyCheckStatus::Working);
    EXPECT_EQ(items[0].LineNumber, 2);
    EXPECT_EQ(items[0].ProxyText, QStringLiteral("socks5://ok:1"));
    EXPECT_EQ(items[0].Region, QStringLiteral("DE"));
    EXPECT_TRUE(items[0].DelayMilliseconds.has_value());
    EXPECT_EQ(items[0].ToString(), QStringLiteral("2: ok:1 (Working)"));
    EXPECT_EQ(items[1].Message, QStringLiteral("Ответ проверки: HTTP 407"));
    EXPECT_EQ(items[1].Status, ProxyCheckStatus::Failed);
    EXPECT_FALSE(items[1].DelayMilliseconds || items[1].ProxyText || items[1].Region);
    EXPECT_EQ(items[2].LineNumber, 4);
    EXPECT_EQ(items[2].Status, ProxyCheckStatus::Working);
    EXPECT_EQ(items[3].Address, QStringLiteral("Строка 5"));
    EXPECT_EQ(items[3].Status, ProxyCheckStatus::Invalid);
    EXPECT_EQ(items[3].Message, ProxySchemeText);
    EXPECT_FALSE(items[3].Protocol);
    EXPECT_EQ(items[4].Message, QStringLiteral("Адрес не найден"));
    EXPECT_EQ(items[4].Protocol, ProxyProtocol::Socks5);
}

TEST(ProxyChecker, TheDelayIsTheProbesOwnTiming)
{
    // Whatever happens before the transfer (here a probe slow to begin, as one loading its
    // transport would be) is not the proxy's delay: the check reports what the probe timed.
    const Checker::ProbeOperation slowToBegin = [](const QString&, const auto&, std::stop_token) {
        std::this_thread::sleep_for(300ms); // stands for the cost before the transfer
        return Checker::ProbeAnswer(204, std::chrono::microseconds(7'400));
    };
    ProxyResults results;
    Checker::Check(QStringLiteral("h:1"), ProxyProtocol::Http, 60s, 1, results.Callback(), {}, slowToBegin, nullptr);
    ASSERT_EQ(results.Items.size(), 1u);
    EXPECT_EQ(results.Items[0].DelayMilliseconds, std::optional<std::int64_t>(7));
}

TEST(ProxyChecker, TimeOutWithoutRegionLookupAndCancellationEndsTheCheck)
{
    // A probe that waits for its token: only the time-out ends it.
    const Checker::ProbeOperation waiting = [](const QString&, const auto&, std::stop_token token) -> int {
        while (!token.stop_requested())
            std::this_thread::sleep_for(5ms);
        Demo::Platform::ThrowCancelled();
    };
    std::atomic<int> lookups = 0;
    const Checker::RegionOperation region = [&](const QString&, const auto&, std::stop_token) {
        ++lookups;
        return std::optional<QString>();
    };
    ProxyResults results;
    const auto started = std::chrono::steady_clock::now();
    Checker::Check(QStringLiteral("h:1"), ProxyProtocol::Http, 1s, 1, results.Callback(), {}, waiting, &region);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(results.Items.size(), 1u);
    EXPECT_EQ(results.Items[0].Status, ProxyCheckStatus::Timeout);
    EXPECT_EQ(results.Items[0].Message, QStringLiteral("Время ожидания истекло"));
    // Load only lengthens the check, so this floor cannot fail on a busy machine: the probe
    // was given its whole second.
    EXPECT_GE(elapsed, 950ms);
    EXPECT_EQ(lookups.load(), 0);

    // Cancelled after the first result: nothing more arrives and the call ends as cancelled.
    std::stop_source source;
    std::atomic<int> calls = 0;
    const Checker::ProbeOperation firstQuick = [&](const QString& uri, const auto& credential, std::stop_token token) {
        if (++calls == 1)
            return Checker::ProbeAnswer(204);
        return waiting(uri, credential, token);
    };
    ProxyResults partial;
    const Checker::ResultCallback report = [&](const ProxyCheckResult& result) {
        partial.Callback()(result);
        source.request_stop();
    };
    QString many;
    for (int i = 1; i <= 50; ++i)
        many += QStringLiteral("h:%1\n").arg(i);
    const auto error = ErrorRaisedBy(
        [&] { Checker::Check(many, ProxyProtocol::Http, 60s, 4, report, source.get_token(), firstQuick, nullptr); });
    EXPECT_EQ(error.Kind(), ErrorKind::Cancelled);
    EXPECT_EQ(partial.Items.size(), 1u);
    EXPECT_LE(calls.load(), 5);
}

TEST(ProxyChecker, AnUnexpectedErrorStopsTheCheckAndIsRaised)
{
    std::atomic<int> calls = 0;
    const Checker::ProbeOperation broken = [&](const QString&, const auto&, std::stop_token) -> int {
        ++calls;
        Demo::Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("сломано"));
    };
    QString many;
    for (int i = 1; i <= 200; ++i)
        many += QStringLiteral("h:%1\n").arg(i);
    ProxyResults results;
    const auto error = ErrorRaisedBy(
        [&] { Checker::Check(many, ProxyProtocol::Http, 5s, 2, results.Callback(), {}, broken, nullptr); });
    EXPECT_EQ(error.Kind(), ErrorKind::InvalidOperation);
    EXPECT_LE(calls.load(), 2);
    EXPECT_TRUE(results.Items.empty());
}

// --- Through the real transport, against loopback fakes --------------------------------------

struct ProxyTransportFixture
{
    ProxyTransportFixture()
        : probe(
              [this](FakeConnection& c) { HttpAnswer(probe, 204)(c); }),
          geo([this](FakeConnection& c) { HttpAnswer(geo, geoStatus, geoBody)(c); })
    {
        endpoints.ProbeAddress = QStringLiteral("http://") + probe.Endpoint();
        endpoints.RegionAddress = QStringLiteral("http://") + geo.Endpoint() + u'/';
    }

    std::vector<ProxyCheckResult> Run(const QString& text, bool region = false,
                                      std::chrono::milliseconds timeout = 60s, int parallelism = 8)
    {
        ProxyResults results;
        Checker::Check(text, ProxyProtocol::Http, timeout, parallelism, results.Callback(), {}, region, endpoints);
        return results.Sorted();
    }

    int geoStatus = 200;
    std::string geoBody = R"({"success":true,"country_code":"de","region":"Berlin"})";
    FakeServer probe;
    FakeServer geo;
    ProxyCheckEndpoints endpoints;
};

TEST(ProxyCheckerTransport, ChecksThroughHttpAndSocksProxies)
{
    ProxyTransportFixture f;
    FakeServer tunnel(ConnectProxy({}));
    FakeServer guarded(ConnectProxy({std::pair {std::string("ann"), std::string("p:w")}}));
    FakeServer refusing(ConnectProxy({std::nullopt, 403}));
    FakeServer socks(Socks5Proxy("bob", "s3cret"));
    FakeServer silent(Silent());
    // A port nothing listens on any more.
    const int unusedPort = [] {
        FakeServer briefly(Silent());
        return briefly.Port();
    }();

    const QString text = tunnel.Endpoint() + u'\n' +                                      // 1
                         QStringLiteral("ann:p%3Aw@") + guarded.Endpoint() + u'\n' +       // 2
                         guarded.Endpoint() + u'\n' +                                      // 3: no credentials
                         refusing.Endpoint() + u'\n' +                                     // 4
                         QStringLiteral("socks5://") + socks.Endpoint() + QStringLiteral(":bob:s3cret\n") + // 5
                         QStringLiteral("socks5://") + socks.Endpoint() + QStringLiteral(":bob:wrong\n") +  // 6
                         QStringLiteral("127.0.0.1:") + QString::number(unusedPort);       // 7
    // Every answer comes well within the time-out however loaded the machine; only the silent
    // proxy below is checked against a short one, which it outlasts by any load.
    const auto items = f.Run(text, false, 60s);
    ASSERT_EQ(items.size(), 7u);
    const struct
    {
        ProxyCheckStatus Status;
        const char* Message;
    } expected[] = {
        {ProxyCheckStatus::Working, ""},
        {ProxyCheckStatus::Working, ""},
        {ProxyCheckStatus::Failed, "Прокси отклонил туннель"},
        {ProxyCheckStatus::Failed, "Прокси отклонил туннель"},
        {ProxyCheckStatus::Working, ""},
        {ProxyCheckStatus::Failed, "Прокси отклонил туннель"},
        {ProxyCheckStatus::Failed, "Ошибка подключения"},
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].Status, expected[i].Status) << items[i].ToString().toStdString();
        EXPECT_EQ(items[i].Message, QString::fromUtf8(expected[i].Message)) << items[i].ToString().toStdString();
        EXPECT_EQ(items[i].DelayMilliseconds.has_value(), expected[i].Status == ProxyCheckStatus::Working);
        EXPECT_FALSE(items[i].Region);
    }
    EXPECT_EQ(items[1].ProxyText, QStringLiteral("http://ann:p%3Aw@") + guarded.Endpoint());
    EXPECT_TRUE(items[1].WithCredential);
    EXPECT_FALSE(items[2].WithCredential) << "the same proxy without credentials";
    EXPECT_EQ(items[1].Address, items[2].Address);
    EXPECT_EQ(f.probe.LastRequest(), "GET /generate_204 HTTP/1.1");

    const auto quiet = f.Run(silent.Endpoint(), false, 1s);
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_EQ(quiet[0].Status, ProxyCheckStatus::Timeout) << quiet[0].ToString().toStdString();
    EXPECT_EQ(quiet[0].Message, QStringLiteral("Время ожидания истекло"));
    EXPECT_FALSE(quiet[0].DelayMilliseconds);
}

TEST(ProxyCheckerTransport, EveryDelayCoversTheProxysAnswerTime)
{
    // A proxy that grants its tunnel after a known time: every delay is at least that long,
    // the first check of the process (which loads and starts the transport) as the later ones.
    // Load only lengthens transfers, so the floor holds on a busy machine. How the first
    // compares with the later ones is a figure for a benchmark, not a check.
    constexpr int answerMs = 150;
    ProxyTransportFixture f;
    ConnectProxyOptions slow;
    slow.AnswerAfterMilliseconds = answerMs;
    FakeServer proxy(ConnectProxy(slow));
    QString text;
    for (int i = 0; i < 10; ++i)
        text += proxy.Endpoint() + u'\n';
    // One at a time, in line order: line 1 is the run's first transfer.
    const auto items = f.Run(text, false, 60s, 1);
    ASSERT_EQ(items.size(), 10u);
    for (const ProxyCheckResult& item : items) {
        ASSERT_EQ(item.Status, ProxyCheckStatus::Working) << item.ToString().toStdString();
        ASSERT_TRUE(item.DelayMilliseconds);
        EXPECT_GE(*item.DelayMilliseconds, answerMs) << item.ToString().toStdString();
    }
}

// A region answer of exactly `size` bytes (its region too long to be shown).
std::string RegionBodyOfSize(std::size_t size)
{
    const std::string head = R"({"success":true,"country_code":"de","region":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'r') + tail;
}

TEST(ProxyCheckerTransport, LooksUpTheRegionThroughTheProxy)
{
    ProxyTransportFixture f;
    FakeServer tunnel(ConnectProxy({}));
    const struct
    {
        int Status;
        std::string Body;
        const char* Expected;
    } cases[] = {
        {200, R"({"success":true,"country_code":"de","region":"Berlin"})", "DE · Berlin"},
        {200, R"({"success":true,"country_code":"de","region":""})", "DE"},
        {200, R"({"success":true,"country_code":"de","region":")" + std::string(81, 'r') + R"("})", "DE"},
        {200, R"({"success":false,"country_code":"de"})", "Регион не определён"},
        {200, R"({"success":true,"country_code":"deu"})", "Регион не определён"},
        // A body filling the 4,097-byte buffer is refused; one byte less still reads.
        {200, RegionBodyOfSize(4'097), "Регион не определён"},
        {200, RegionBodyOfSize(4'096), "DE"},
        {503, R"({"success":true,"country_code":"de"})", "Регион не определён"},
    };
    for (const auto& c : cases) {
        f.geoStatus = c.Status;
        f.geoBody = c.Body;
        const auto items = f.Run(tunnel.Endpoint(), true);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].Status, ProxyCheckStatus::Working);
        EXPECT_EQ(items[0].Region, QString::fromUtf8(c.Expected)) << c.Body.size();
    }
    EXPECT_EQ(f.geo.LastRequest(), "GET /?fields=success,country_code,region HTTP/1.1");
}

TEST(ProxyCheckerTransport, SpeaksTlsToTheProxyAndVerifiesEveryCertificate)
{
    TestAuthority authority;
    ASSERT_TRUE(authority.Ok());
    FakeServer tlsProxy(ConnectProxy({}), authority.ServerContext());
    FakeServer plainProxy(ConnectProxy({}));
    FakeServer tlsProbe([](FakeConnection& c) {
        std::string head;
        if (c.ReadUntil("\r\n\r\n", head))
            c.Write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    }, authority.ServerContext());

    ProxyCheckEndpoints trusted;
    trusted.ProbeAddress = QStringLiteral("https://") + tlsProbe.Endpoint();
    trusted.TrustedAuthorities = authority.CaFile();
    ProxyCheckEndpoints untrusted = trusted;
    untrusted.TrustedAuthorities.reset();

    const QString text = QStringLiteral("https://") + tlsProxy.Endpoint() + u'\n' + plainProxy.Endpoint();
    for (const auto& [endpoints, status, message] :
         {std::tuple {trusted, ProxyCheckStatus::Working, QString()},
          std::tuple {untrusted, ProxyCheckStatus::Failed, QStringLiteral("Ошибка защищённого соединения")}}) {
        ProxyResults results;
        Checker::Check(text, ProxyProtocol::Http, 60s, 2, results.Callback(), {}, false, endpoints);
        const auto items = results.Sorted();
        ASSERT_EQ(items.size(), 2u);
        for (const auto& item : items) {
            EXPECT_EQ(item.Status, status) << item.ToString().toStdString();
            EXPECT_EQ(item.Message, message) << item.ToString().toStdString();
        }
    }
}

TEST(ProxyCheckerTransport, ALongListNeverOpensMoreThanSixtyFourConnections)
{
    ConnectProxyOptions holding;
    holding.Refuse = 403;
    holding.RefuseAfterMilliseconds = 5;
    holding.Gauge = std::make_shared<FakeGauge>();
    FakeServer proxy(ConnectProxy(holding));
    ProxyCheckEndpoints endpoints;
    endpoints.ProbeAddress = QStringLiteral("http://127.0.0.1:9");
    QString text;
    for (int i = 0; i < 10'000; ++i)
        text += proxy.Endpoint() + u'\n';
    std::atomic<int> reported = 0;
    std::atomic<int> failed = 0;
    const Checker::ResultCallback report = [&](const ProxyCheckResult& result) {
        if (result.Message != QStringLiteral("Прокси отклонил туннель"))
            ++failed;
        ++reported;
    };
    const int before = OpenDescriptors();
    Checker::Check(text, ProxyProtocol::Http, 30s, INT_MAX, report, {}, false, endpoints);
    EXPECT_EQ(reported.load(), 10'000);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_LE(holding.Gauge->Most.load(), Checker::MaxParallelChecks);
    // More than one at a time, however slow the machine makes the fake.
    EXPECT_GT(holding.Gauge->Most.load(), 1);
    // Every connection is closed again: once the fake has closed its own ends (on its own
    // pace, which load slows), the process holds no more descriptors than before the run.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (OpenDescriptors() > before + 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_LE(OpenDescriptors(), before + 8);
}

} // namespace
} // namespace Velkaris::Testing
