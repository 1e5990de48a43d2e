/*
 * Supplies the request targets, release descriptions and client that the update tests share, so
 * that the loopback server's table and the client's requests agree. The path helpers return
 * targets without a host, which fit UpdateTestServer::Route as they are; ReleaseJson puts the
 * server's Base() before them, because the port is known only once a server exists. A test routes
 * Bytes(ReleaseJson(...)) on its server, makes a Client for that server and runs the action,
 * directly or through ErrorMessage.
 */
#pragma once

#include "UpdateTestServer.h"

#include "common/QStringPrinter.h"

#include "platform/Errors.h"
#include "update/UpdateService.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace Velkaris::Testing {

namespace UpdateTest {

using Demo::Update::UpdateClient;
using Demo::Update::UpdateEndpoints;

inline const QByteArray LatestPath = "/repos/Tolvek/Velkaris/releases/latest";
inline const QByteArray ArchiveFile = "Velkaris.Zeth-linux-x64.zip";

// The server looks targets up with their query, so the parameters and their order belong to the
// key: a request for page 2 finds only HistoryPath(2), and an unrouted page answers 404.
inline QByteArray HistoryPath(int page)
{
    return "/repos/Tolvek/Velkaris/releases?per_page=100&page=" + QByteArray::number(page);
}

inline QByteArray DownloadPath(const QByteArray& tag, const QByteArray& file = ArchiveFile)
{
    return "/Tolvek/Velkaris/releases/download/" + tag + "/" + file;
}

inline QByteArray PagePath(const QByteArray& tag)
{
    return "/Tolvek/Velkaris/releases/tag/" + tag;
}

// A stable release as the service describes it, with the archive (digest given) at its place.
inline nlohmann::json ReleaseJson(const UpdateTestServer& server, const std::string& tag,
                                  const std::string& digest = std::string(64, 'a'), std::int64_t size = 1000)
{
    const std::string base = server.Base().toStdString();
    nlohmann::json asset = {{"name", ArchiveFile.toStdString()},
                            {"browser_download_url", base + DownloadPath(QByteArray::fromStdString(tag)).toStdString()},
                            {"size", size}};
    // An empty digest leaves the field out altogether instead of writing a bare "sha256:", which
    // lets a test describe an asset without a digest.
    if (!digest.empty())
        asset["digest"] = "sha256:" + digest;
    return {{"draft", false},
            {"prerelease", false},
            {"tag_name", tag},
            {"html_url", base + PagePath(QByteArray::fromStdString(tag)).toStdString()},
            {"body", "Notes of " + tag},
            {"assets", nlohmann::json::array({asset})}};
}

inline QByteArray Bytes(const nlohmann::json& json)
{
    return QByteArray::fromStdString(json.dump());
}

// The private authority is added for an https base only, so tests over plain http never ask for
// the generated certificates.
inline std::unique_ptr<UpdateClient> Client(const UpdateTestServer& server,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    auto client = std::make_unique<UpdateClient>(timeout, UpdateEndpoints::FromBase(server.Base()));
    if (server.Base().startsWith(QLatin1String("https")))
        client->SetExtraCaFile(TestCertificates::Get().CaFile);
    return client;
}

// The message of the error `action` raises; empty when it raised none.
template <typename Action>
QString ErrorMessage(Action&& action, Demo::Platform::ErrorKind* kind = nullptr)
{
    try {
        action();
    } catch (const Demo::Platform::Error& error) {
        // Written only when an Error is caught; after an action that succeeds, the caller's
        // variable keeps its earlier value. Exceptions of other types pass through to the test.
        if (kind)
            *kind = error.Kind();
        // An empty result means that nothing was raised, so an error without text needs a text of
        // its own here.
        return error.Message().isEmpty() ? QStringLiteral("(no message)") : error.Message();
    }
    return {};
}

} // namespace UpdateTest

} // namespace Velkaris::Testing
