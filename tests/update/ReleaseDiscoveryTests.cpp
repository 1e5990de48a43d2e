/*
 * Checks how the update client finds releases and what it refuses, against local servers whose
 * answers each test sets. A test usually changes one thing in a good answer, routes it, makes a
 * client and compares the error text or the result with a table. An accepted answer and an error
 * are told apart by the message, which is empty on success. The later tests cover the transport
 * beneath: redirects, TLS, base addresses, size caps, paging, deadline and cancellation.
 */
#include "UpdateTestSupport.h"

#include <thread>

namespace Velkaris::Testing {
namespace {

using namespace UpdateTest;
using Demo::Platform::ErrorKind;
namespace UpdateService = Demo::Update::UpdateService;

// Versions must be three plain decimal numbers, with a lower-case "v" only where the caller allows
// it. Leading zeros, suffixes, blanks and a fourth part are refused.
TEST(ReleaseVersions, ParseAndCompareAsTheRulesSay)
{
    struct Case
    {
        // One case ends in an Arabic-Indic digit three, which a Unicode-aware digit test would let
        // through; only ASCII digits may pass.
        const char* text;
        bool prefixAllowed;
        const char* expected; // nullptr: refused
    } cases[] = {
        {"1.2.3", false, "1.2.3"},   {"v1.2.3", true, "1.2.3"},   {"1.2.3", true, "1.2.3"},
        {"v1.2.3", false, nullptr},  {"01.2.3", true, nullptr},   {"1.2", true, nullptr},
        {"1.2.3-rc1", true, nullptr}, {"1.2.3.4", true, nullptr}, {"V1.2.3", true, nullptr},
        {"1.2.٣", true, nullptr},    {"0.0.0", false, "0.0.0"},   {" 1.2.3", false, nullptr},
    };
    for (const Case& c : cases) {
        QString parsed;
        // parsed stays empty when the call throws, so an unexpected refusal shows up as a mismatch
        // in the accepted cases.
        const QString message = ErrorMessage([&] { parsed = UpdateService::ParseVersion(QString::fromUtf8(c.text), c.prefixAllowed); });
        if (c.expected)
            EXPECT_EQ(parsed, QString::fromUtf8(c.expected)) << c.text;
        else
            EXPECT_EQ(message, "The update version is not a stable three-part semantic version.") << c.text;
    }
    // The parts are compared as numbers. As text, "0.10.0" would sort before "0.9.0".
    EXPECT_EQ(UpdateService::CompareVersions("0.10.0", "0.9.0"), 1);
    EXPECT_EQ(UpdateService::CompareVersions("1.2.3", "1.2.3"), 0);
    EXPECT_EQ(UpdateService::CompareVersions("1.2.3", "1.3.0"), -1);
    // 4294967295 is the largest unsigned 32-bit value and still compares correctly; one more,
    // below, has to raise an overflow error and not wrap to 0.
    EXPECT_EQ(UpdateService::CompareVersions("4294967295.0.0", "4294967294.0.0"), 1);
    ErrorKind kind{};
    ErrorMessage([] { UpdateService::CompareVersions("4294967296.0.0", "1.0.0"); }, &kind);
    EXPECT_EQ(kind, ErrorKind::Overflow);
    // The digest comes back in upper case without its prefix. The prefix itself must be lower
    // case, and 63 digits are one too few.
    EXPECT_EQ(UpdateService::ParseApiDigest("sha256:" + QString(64, u'b')), QString(64, u'B'));
    EXPECT_EQ(ErrorMessage([] { UpdateService::ParseApiDigest("SHA256:" + QString(64, u'b')); }),
              "GitHub returned an invalid archive digest.");
    EXPECT_EQ(ErrorMessage([] { UpdateService::ParseApiDigest("sha256:" + QString(63, u'b')); }),
              "GitHub returned an invalid archive digest.");
}

// The rules a latest-release answer is judged by, each as a change to a good answer.
TEST(ReleaseDiscovery, LatestReleaseRules)
{
    UpdateTestServer server;
    // Taken before the table because several cases build addresses on this server, whose port is
    // known only at run time.
    const std::string base = server.Base().toStdString();
    const std::string checksumUrl = base + DownloadPath("v0.2.0", ArchiveFile + ".sha256").toStdString();
    // Three outcomes are possible. "none" means there is nothing to offer, as for a draft, an
    // older version or an absent archive. A malformed or contradictory answer is an error instead.
    // Asset names match by exact case, so the lower-case name counts as no archive, and the
    // archive size is accepted at 134217728 and refused at 134217729.
    struct Case
    {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        const char* current;
        const char* expected; // "none", a version, or an error message
    } cases[] = {
        {"newer", [](nlohmann::json&) {}, "0.1.0", "0.2.0"},
        {"draft", [](nlohmann::json& j) { j["draft"] = true; }, "0.1.0", "none"},
        {"prerelease", [](nlohmann::json& j) { j["prerelease"] = true; }, "0.1.0", "none"},
        {"same version", [](nlohmann::json&) {}, "0.2.0", "none"},
        {"older", [](nlohmann::json&) {}, "0.3.0", "none"},
        {"numeric fields", [](nlohmann::json&) {}, "0.1.9", "0.2.0"},
        {"draft not boolean", [](nlohmann::json& j) { j["draft"] = "no"; }, "0.1.0", "The release member \"draft\" is not a boolean."},
        {"no tag", [](nlohmann::json& j) { j["tag_name"] = nullptr; }, "0.1.0", "The release has no tag."},
        {"leading zero", [](nlohmann::json& j) { j["tag_name"] = "v0.02.0"; }, "0.1.0",
         "The update version is not a stable three-part semantic version."},
        {"pre-release suffix", [](nlohmann::json& j) { j["tag_name"] = "v0.2.0-beta"; }, "0.1.0",
         "The update version is not a stable three-part semantic version."},
        {"page elsewhere", [&](nlohmann::json& j) { j["html_url"] = base + "/Other/Velkaris/releases/tag/v0.2.0"; }, "0.1.0",
         "The release page points outside the Velkaris repository."},
        {"no archive", [](nlohmann::json& j) { j["assets"] = nlohmann::json::array(); }, "0.1.0", "none"},
        {"archive name in other case", [](nlohmann::json& j) { j["assets"][0]["name"] = "velkaris.zeth-linux-x64.zip"; },
         "0.1.0", "none"},
        {"duplicate archive", [](nlohmann::json& j) { j["assets"].push_back(j["assets"][0]); }, "0.1.0",
         "The release contains duplicate Velkaris.Zeth-linux-x64.zip assets."},
        {"archive elsewhere", [&](nlohmann::json& j) { j["assets"][0]["browser_download_url"] = base + "/x.zip"; },
         "0.1.0", "The Zeth update archive has an invalid URL or size."},
        {"archive too large", [](nlohmann::json& j) { j["assets"][0]["size"] = 134217729; }, "0.1.0",
         "The Zeth update archive has an invalid URL or size."},
        {"archive at the cap", [](nlohmann::json& j) { j["assets"][0]["size"] = 134217728; }, "0.1.0", "0.2.0"},
        {"checksum of 512 bytes",
         [&](nlohmann::json& j) {
             // 512 is the largest checksum file size accepted; the next case goes one byte over.
             j["assets"].push_back({{"name", "Velkaris.Zeth-linux-x64.zip.sha256"}, {"browser_download_url", checksumUrl}, {"size", 512}});
         },
         "0.1.0", "0.2.0"},
        {"checksum of 513 bytes",
         [&](nlohmann::json& j) {
             // The archive keeps its digest here, so a checksum asset that breaks the rules is
             // refused even though the digest alone would do.
             j["assets"].push_back({{"name", "Velkaris.Zeth-linux-x64.zip.sha256"}, {"browser_download_url", checksumUrl}, {"size", 513}});
         },
         "0.1.0", "The Zeth update checksum has an invalid URL or size."},
        {"neither digest nor checksum", [](nlohmann::json& j) { j["assets"][0].erase("digest"); }, "0.1.0",
         "The update archive has no SHA-256 digest."},
        {"digest prefix in capitals", [](nlohmann::json& j) { j["assets"][0]["digest"] = "SHA256:" + std::string(64, 'a'); },
         "0.1.0", "GitHub returned an invalid archive digest."},
        {"body not text", [](nlohmann::json& j) { j["body"] = 5; }, "0.1.0", "GitHub returned a non-string body release field."},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh good answer, so changes do not add up from one case to the
        // next.
        nlohmann::json json = ReleaseJson(server, "v0.2.0");
        c.change(json);
        server.Route(LatestPath, TestReply::Json(Bytes(json)));
        auto client = Client(server);
        std::optional<Demo::Update::UpdateRelease> release;
        const QString message = ErrorMessage([&] { release = UpdateService::CheckLatest(*client, c.current, {}); });
        // Folds the three outcomes into one text: the error if there is one, else the version
        // found, else "none".
        const QString got = !message.isEmpty() ? message : release ? release->Version : QStringLiteral("none");
        EXPECT_EQ(got, QString::fromUtf8(c.expected)) << c.name;
    }
}

TEST(ReleaseDiscovery, FoundReleaseCarriesWhatTheServiceDeclared)
{
    UpdateTestServer server;
    // The digest and size are unusual values, so finding them in the result shows that they came
    // from this answer.
    server.Route(LatestPath, TestReply::Json(Bytes(ReleaseJson(server, "v0.2.0", std::string(64, 'c'), 4321))));
    const auto release = UpdateService::CheckLatest(*Client(server), "0.1.0", {});
    // An assertion and not an expectation, because the lines below dereference the optional.
    ASSERT_TRUE(release);
    EXPECT_EQ(release->TagName, "v0.2.0");
    EXPECT_EQ(release->ReleasePageUri, server.Base() + PagePath("v0.2.0"));
    EXPECT_EQ(release->ArchiveUri, server.Base() + DownloadPath("v0.2.0"));
    EXPECT_EQ(release->ArchiveSize, 4321);
    EXPECT_EQ(release->ApiSha256, QString(64, u'C'));
    EXPECT_EQ(release->Notes, "Notes of v0.2.0");
    // The answer lists no checksum asset, so the optional address has to stay unset.
    EXPECT_FALSE(release->ChecksumUri);
    EXPECT_NO_THROW(UpdateService::ValidateRelease(*release, UpdateEndpoints::FromBase(server.Base())));

    // Offered by the check, refused for staging: the tag lacks its "v".
    server.Route(LatestPath, TestReply::Json(Bytes(ReleaseJson(server, "0.3.0"))));
    // The version parser takes a tag with or without "v", which is why the check still offers this
    // release. ValidateRelease is stricter and throws.
    const auto bare = UpdateService::CheckLatest(*Client(server), "0.1.0", {});
    ASSERT_TRUE(bare);
    EXPECT_EQ(ErrorMessage([&] { UpdateService::ValidateRelease(*bare, UpdateEndpoints::FromBase(server.Base())); }),
              "The update release metadata failed validation.");
}

// Five redirects are followed and the sixth is refused, whether the locations are absolute or
// relative.
TEST(ReleaseDiscovery, RedirectsAreCountedAndResolved)
{
    UpdateTestServer server;
    const QByteArray body = Bytes(ReleaseJson(server, "v0.2.0"));
    struct Case
    {
        int redirects;
        bool relative;
        const char* expected; // empty: success
    } cases[] = {{5, false, ""}, {5, true, ""}, {6, false, "GitHub exceeded the allowed redirect count."}};
    for (const Case& c : cases) {
        // Builds a chain that starts at LatestPath. With five redirects it runs through /hop/1 to
        // /hop/5, and the release lies at /hop/5.
        for (int i = 0; i < c.redirects; ++i) {
            const QByteArray from = i == 0 ? LatestPath : "/hop/" + QByteArray::number(i);
            const QByteArray to = "/hop/" + QByteArray::number(i + 1);
            // Relative forms: a path from the root first, then one from the current folder.
            const QByteArray relative = (i == 0 ? "/hop/" : "../hop/") + QByteArray::number(i + 1);
            const QByteArray location = c.relative ? relative
                                                   : QByteArray(server.Base().toUtf8() + to);
            server.Route(from, TestReply::Redirect(location));
        }
        // Set after the loop, at the end of the chain. In the case with six redirects the loop has
        // just replaced the release that /hop/5 served before with a redirect.
        server.Route("/hop/" + QByteArray::number(c.redirects), TestReply::Json(body));
        const QString message = ErrorMessage([&] { UpdateService::CheckLatest(*Client(server), "0.1.0", {}); });
        EXPECT_EQ(message, QString::fromUtf8(c.expected)) << c.redirects << (c.relative ? " relative" : "");
    }
    // A 302 with no location header cannot be followed and needs an error of its own.
    server.Route(LatestPath, TestReply{302});
    EXPECT_EQ(ErrorMessage([&] { UpdateService::CheckLatest(*Client(server), "0.1.0", {}); }),
              "GitHub returned a redirect without a location.");
    server.Route(LatestPath, TestReply{404, "gone"});
    EXPECT_EQ(ErrorMessage([&] { UpdateService::CheckLatest(*Client(server), "0.1.0", {}); }),
              "GitHub returned HTTP 404 (NotFound).");
}

// With an https base, a redirect may stay on the same host and port but may not drop to plain http
// or move to another port.
TEST(ReleaseDiscovery, HttpsBaseRefusesPlainHttpAndOtherPorts)
{
    // Without certificates the two TLS servers below cannot be used, so the test is skipped before
    // they are made.
    if (TestCertificates::Get().CaFile.isEmpty())
        GTEST_SKIP() << "openssl could not make the test certificates";
    UpdateTestServer server(true);
    UpdateTestServer plain;
    UpdateTestServer otherTls(true);
    const QByteArray body = Bytes(ReleaseJson(server, "v0.2.0"));
    // All three servers hold a good release at the target, so a redirect followed by mistake would
    // succeed and be noticed.
    server.Route("/final", TestReply::Json(body));
    plain.Route("/final", TestReply::Json(body));
    otherTls.Route("/final", TestReply::Json(body));
    // The third case uses the TLS server's own port with plain http: the right port does not make
    // up for the wrong scheme.
    struct Case
    {
        QByteArray location;
        const char* expected;
    } cases[] = {
        {server.Base().toUtf8() + "/final", ""},
        {"http://127.0.0.1:" + QByteArray::number(plain.Port()) + "/final",
         "GitHub redirected the update download outside the allowed hosts."},
        {"http://127.0.0.1:" + QByteArray::number(server.Port()) + "/final",
         "GitHub redirected the update download outside the allowed hosts."},
        {otherTls.Base().toUtf8() + "/final", "GitHub redirected the update download outside the allowed hosts."},
    };
    for (const Case& c : cases) {
        server.Route(LatestPath, TestReply::Redirect(c.location));
        const QString message = ErrorMessage([&] { UpdateService::CheckLatest(*Client(server), "0.1.0", {}); });
        EXPECT_EQ(message, QString::fromUtf8(c.expected)) << c.location.constData();
    }
    // The refusal has to come before any connection to the target, so neither of the other servers
    // may have seen a request.
    EXPECT_EQ(plain.Requests("/final") + otherTls.Requests("/final"), 0);

    // Without the test CA the service's certificate is not trusted, and nothing overrides that.
    server.Route(LatestPath, TestReply::Json(body));
    UpdateClient untrusting(std::chrono::seconds(20), UpdateEndpoints::FromBase(server.Base()));
    ErrorKind kind{};
    ErrorMessage([&] { UpdateService::CheckLatest(untrusting, "0.1.0", {}); }, &kind);
    EXPECT_EQ(kind, ErrorKind::HttpRequest);
}

TEST(ReleaseDiscovery, PlainHttpBaseOnlyOnThisComputer)
{
    // Loopback in every spelling of an address literal.
    for (const char* accepted : {"http://127.0.0.1:8080", "http://localhost:8080/", "https://mirror.example",
                                 "http://127.45.6.7", "http://[::1]:8080", "http://[::ffff:127.0.0.1]:8080"})
        EXPECT_NO_THROW(UpdateEndpoints::FromBase(QString::fromUtf8(accepted))) << accepted;
    for (const char* refused : {"http://mirror.example", "ftp://127.0.0.1", "https://mirror.example/path",
                                "http://127.0.0.1:8080?x=1", "127.0.0.1:8080", "", "http://128.0.0.1",
                                "http://10.0.0.1", "http://[::2]", "http://[::ffff:10.0.0.1]", "http://127.0.0.1.example"}) {
        ErrorKind kind{};
        ErrorMessage([&] { UpdateEndpoints::FromBase(QString::fromUtf8(refused)); }, &kind);
        EXPECT_EQ(kind, ErrorKind::InvalidOperation) << refused;
    }
    const UpdateEndpoints endpoints = UpdateEndpoints::FromBase("http://127.0.0.1:8080");
    // Being on the right host is not enough; the path and query have to be ones the client uses.
    // Page 100 is the last one allowed, which agrees with the limit in the history test below.
    EXPECT_FALSE(endpoints.IsAllowedInitialUri("http://127.0.0.1:8080/anything"));
    EXPECT_TRUE(endpoints.IsAllowedInitialUri("http://127.0.0.1:8080/repos/Tolvek/Velkaris/releases?per_page=100&page=100"));
    EXPECT_FALSE(endpoints.IsAllowedInitialUri("http://127.0.0.1:8080/repos/Tolvek/Velkaris/releases?per_page=100&page=101"));
}

TEST(ReleaseDiscovery, SizeCapsAcceptTheExactSizeAndRefuseOneByteMore)
{
    UpdateTestServer server;
    const QByteArray json = Bytes(ReleaseJson(server, "v0.2.0"));
    // JSON allows blanks after the value, so the padding changes the size and leaves the release
    // readable. The size asked for must not be below that of the JSON itself.
    auto padded = [&json](qsizetype size) -> QByteArray { return json + QByteArray(size - json.size(), ' '); };
    // There are two messages because there are two checks. With a declared length the reply is
    // refused on its header; a chunked one declares none, so the excess is found while reading.
    // The size 1000 marks the case that sends the JSON unpadded.
    struct Case
    {
        qsizetype size;
        bool chunked;
        qint64 declared; // 0: the true length
        const char* expected;
    } cases[] = {
        {262144, false, 0, ""},
        {262144, true, 0, ""},
        {262145, true, 0, "The update response exceeds its size limit."},
        {262145, false, 0, "The update response exceeds its declared size limit."},
        // Only the header is read: the body is never sent in full.
        {1000, false, 10'000'000, "The update response exceeds its declared size limit."},
    };
    for (const Case& c : cases) {
        TestReply reply = TestReply::Json(c.size == 1000 ? json : padded(c.size));
        reply.Chunked = c.chunked;
        // 0 leaves the length to the server, which is then the true one.
        if (c.declared)
            reply.DeclaredLength = c.declared;
        server.Route(LatestPath, reply);
        const QString message = ErrorMessage([&] { UpdateService::CheckLatest(*Client(server), "0.1.0", {}); });
        EXPECT_EQ(message, QString::fromUtf8(c.expected)) << c.size << (c.chunked ? " chunked" : "");
    }
}

// A page with fewer than 100 elements ends the history, and a full one asks for the next. The
// history may not go past 100 pages.
TEST(ReleaseHistory, PagesAndTheirLimits)
{
    UpdateTestServer server;
    // Builds a page of count elements with versions 1.first.0 upwards. In each ten, the elements
    // at 1 to 4 are a draft, a pre-release, a bad tag and a bare number, and these have to be left
    // out of the result.
    auto page = [&server](int count, int first) {
        nlohmann::json list = nlohmann::json::array();
        for (int i = 0; i < count; ++i) {
            nlohmann::json release = ReleaseJson(server, "v1." + std::to_string(first + i) + ".0");
            if (i % 10 == 1)
                release["draft"] = true;
            if (i % 10 == 2)
                release["prerelease"] = true;
            if (i % 10 == 3)
                release["tag_name"] = "nightly";
            if (i % 10 == 4)
                list.push_back(7); // not an object: counted, otherwise ignored
            else
                list.push_back(release);
        }
        return TestReply::Json(Bytes(list));
    };
    server.Route(HistoryPath(1), page(99, 0));
    const auto ninetyNine = UpdateService::GetReleaseHistory(*Client(server), {});
    // 99 is below the page size, so no second page may be asked for.
    EXPECT_EQ(server.AllRequests(), 1);
    ASSERT_EQ(ninetyNine.size(), 59u); // 99 less 40 skipped
    EXPECT_EQ(ninetyNine.front().Version, "1.0.0");
    EXPECT_EQ(ninetyNine.front().PageUri, server.Base() + PagePath("v1.0.0"));
    EXPECT_EQ(ninetyNine.front().Body, "Notes of v1.0.0");

    // Skipped elements still count: a full page of them asks for the next one.
    server.Route(HistoryPath(1), page(100, 0));
    server.Route(HistoryPath(2), page(1, 100));
    // The 100 elements of page 1 leave 60 releases, and the single one on page 2 makes 61. Had
    // only the 60 been counted, page 2 would not have been fetched.
    EXPECT_EQ(UpdateService::GetReleaseHistory(*Client(server), {}).size(), 61u);
    EXPECT_EQ(server.Requests(HistoryPath(2)), 1);

    // All 100 pages are full, so the client cannot tell that the history has ended. It must fail
    // and not return a list that may be cut short.
    for (int i = 1; i <= 100; ++i)
        server.Route(HistoryPath(i), page(100, i * 100));
    EXPECT_EQ(ErrorMessage([&] { UpdateService::GetReleaseHistory(*Client(server), {}); }),
              "GitHub release history exceeds the supported pagination limit.");
    EXPECT_EQ(server.Requests(HistoryPath(100)), 1);

    // An object where a list is expected fails as a whole; it is not taken for an empty history.
    server.Route(HistoryPath(1), TestReply::Json("{}"));
    EXPECT_EQ(ErrorMessage([&] { UpdateService::GetReleaseHistory(*Client(server), {}); }),
              "GitHub returned an invalid release history.");
    // Unlike a draft or a bad tag, a page address on another host is not skipped: it fails the
    // whole call.
    nlohmann::json outside = nlohmann::json::array({ReleaseJson(server, "v1.0.0")});
    outside[0]["html_url"] = "https://elsewhere.example/Tolvek/Velkaris/releases/tag/v1.0.0";
    server.Route(HistoryPath(1), TestReply::Json(Bytes(outside)));
    EXPECT_EQ(ErrorMessage([&] { UpdateService::GetReleaseHistory(*Client(server), {}); }),
              "A GitHub release page points outside the Velkaris repository.");
}

TEST(ReleaseDiscovery, DeadlineAndCancellation)
{
    UpdateTestServer server;
    // The reply would come only long after any run of the test; the server stops waiting to
    // send it when the test ends. A client that waited for it would get the release.
    TestReply slow = TestReply::Json(Bytes(ReleaseJson(server, "v0.2.0")));
    slow.DelayMs = 10 * 60 * 1000;
    server.Route(LatestPath, slow);
    ErrorKind kind{};
    // The client gives up after 300 ms, far sooner than the ten minutes the server would take. The
    // expected message is in Russian and says that waiting for the update server's reply timed
    // out.
    EXPECT_EQ(ErrorMessage([&] { UpdateService::CheckLatest(*Client(server, std::chrono::milliseconds(300)), "0.1.0", {}); },
                           &kind),
              "Истекло время ожидания ответа сервера обновлений.");
    EXPECT_EQ(kind, ErrorKind::TimeOut);

    std::stop_source cancel;
    // Stops the request from a second thread after 200 ms, while the call below is blocked on the
    // slow reply.
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel.request_stop();
    });
    // kind still holds TimeOut from the check above, so the last expectation passes only if this
    // call reports its own error.
    ErrorMessage([&] { UpdateService::CheckLatest(*Client(server), "0.1.0", cancel.get_token()); }, &kind);
    // The thread must be joined before it goes out of scope, since destroying a joinable
    // std::thread ends the program.
    canceller.join();
    EXPECT_EQ(kind, ErrorKind::Cancelled);
}

} // namespace
} // namespace Velkaris::Testing
