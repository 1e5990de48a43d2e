#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo::Update {

// An available release: what the release service declared about it.
struct UpdateRelease
{
    QString Version;       // three decimal fields, no prefix
    QString TagName;       // exactly as the service wrote it
    QString ReleasePageUri;
    QString ArchiveUri;
    std::optional<QString> ChecksumUri;
    std::int64_t ArchiveSize = 0;
    std::optional<QString> ApiSha256; // 64 upper-case hexadecimal digits
    std::optional<QString> Notes;

    bool operator==(const UpdateRelease&) const = default;
    QString ToString() const;
};

struct ReleaseNotes
{
    QString Version;
    QString PageUri;
    std::optional<QString> Body;

    bool operator==(const ReleaseNotes&) const = default;
    QString ToString() const;
};

// Where the release service lives. Unset, the public service's hosts; with
// VELKARIS_UPDATE_BASE_ADDRESS set, that one origin serves every host role (a test service or
// a mirror). Plain http is accepted only for a loopback origin.
class UpdateEndpoints
{
public:
    static UpdateEndpoints Public();
    // Raises an invalid-operation error naming the variable when the text is not an origin
    // this program may talk to.
    static UpdateEndpoints FromBase(const QString& base);
    static UpdateEndpoints FromEnvironment();

    QString LatestReleaseAddress() const;
    QString ReleaseListAddress() const;
    QString ReleaseListPageAddress(int page) const;
    QString ReleasePageAddress(const QString& tag) const;
    QString DownloadPrefix() const;

    bool IsAllowedInitialUri(const QString& uri) const;
    bool IsAllowedRedirect(const QString& uri) const;
    bool IsLoopbackPlainHttp() const { return m_scheme == QLatin1String("http"); }

private:
    QString Origin(const QString& host) const;

    QString m_scheme;
    int m_port = 443;
    QString m_apiHost;
    QString m_siteHost;
    QStringList m_assetHosts;
};

// A blocking HTTP GET client for the release service: no redirects of its own, TLS always
// verified, one deadline for a whole operation. Run it on a pool thread.
class UpdateClient
{
public:
    UpdateClient(std::chrono::milliseconds timeout, UpdateEndpoints endpoints);
    ~UpdateClient();
    UpdateClient(const UpdateClient&) = delete;
    UpdateClient& operator=(const UpdateClient&) = delete;

    const UpdateEndpoints& Endpoints() const { return m_endpoints; }
    // Certificates (PEM file) trusted besides the system's: a test service's own CA.
    void SetExtraCaFile(const QString& path) { m_caFile = path; }

    // The body sink gets the body in pieces; it raises to stop the transfer.
    using BodySink = std::function<void(const char* data, std::size_t size)>;

    // Follows up to five allowed redirects and hands the body of the successful response to
    // `sink`; a declared Content-Length above `cap` fails before any of the body is read.
    void SendFollowingAllowedRedirects(const QString& uri, std::int64_t cap, const BodySink& sink,
                                       const std::stop_token& token);
    QByteArray GetLimitedBytes(const QString& uri, std::int32_t cap, const std::stop_token& token);

    // Runs `operation` under one deadline: the client's time-out, counted from now, bounds
    // every request and redirect it makes; passing it is the time-out error.
    template <typename Operation>
    auto WithDeadline(const std::stop_token& token, Operation&& operation)
    {
        const auto previous = m_deadline;
        m_deadline = std::min(previous, std::chrono::steady_clock::now() + m_timeout);
        struct Restore
        {
            UpdateClient& client;
            std::chrono::steady_clock::time_point previous;
            ~Restore() { client.m_deadline = previous; }
        } restore{*this, previous};
        return operation(token);
    }

private:
    struct Transfer;
    int Perform(const QString& uri, std::int64_t cap, const BodySink& sink, QString& location,
                const std::stop_token& token);

    std::chrono::milliseconds m_timeout;
    UpdateEndpoints m_endpoints;
    QString m_caFile;
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
};

// A file of the bundle as the manifest records it.
struct BundleFile
{
    QString Name;
    std::int64_t Length = 0;
    QString Sha256;

    bool operator==(const BundleFile&) const = default;
    QString ToString() const;
};

struct BundleManifest
{
    QString Version;
    QString ArchiveSha256;
    std::optional<std::vector<std::optional<BundleFile>>> Files;

    QString ToString() const;
};

// A verified bundle staged next to the installed program. Releasing it deletes the staging
// folder unless the helper took it over.
class StagedUpdate
{
public:
    StagedUpdate(QString version, QString installDirectory, QString stageDirectory, QString archiveSha256,
                 QString manifestSha256);
    ~StagedUpdate();
    StagedUpdate(const StagedUpdate&) = delete;
    StagedUpdate& operator=(const StagedUpdate&) = delete;

    QString Version;
    QString InstallDirectory;
    QString StageDirectory;
    QString ArchiveSha256;
    QString ManifestSha256;
    bool HandedOff = false;

    // Deletes the staging folder unless handed off; a second call does nothing.
    void Dispose() noexcept;

private:
    bool m_disposed = false;
};

namespace UpdateService {

inline constexpr auto LatestTimeout = std::chrono::seconds(20);
inline constexpr auto HistoryTimeout = std::chrono::seconds(30);
inline constexpr auto StagingTimeout = std::chrono::seconds(120);
inline constexpr std::int32_t LatestReleaseCap = 262'144;
inline constexpr std::int32_t HistoryPageCap = 2'097'152;
inline constexpr std::int32_t ChecksumCap = 512;
inline constexpr std::int64_t ArchiveCap = 134'217'728;
inline constexpr std::int64_t EntryCap = 268'435'456;
inline constexpr std::int64_t BundleCap = 536'870'912;
inline constexpr const char* ArchiveName = "Velkaris.Zeth-linux-x64.zip";
inline constexpr const char* ChecksumName = "Velkaris.Zeth-linux-x64.zip.sha256";
inline constexpr const char* ExecutableName = "velkaris";
inline constexpr const char* StagingPrefix = ".velkaris-zeth-update-";
inline constexpr const char* HelperSwitch = "--velkaris-apply-zeth-bundle";
inline constexpr const char* LockFileName = ".velkaris-zeth.update.lock";
inline constexpr const char* TimeoutMessage = "Истекло время ожидания ответа сервера обновлений.";

// The version this program reports to the release service (set once by the entry point).
void SetProgramVersion(const QString& version);
QString ProgramVersion();

// Set once at start-up by the clean-up after a rollback: the version that failed to install.
std::optional<QString> RolledBackVersion();
// The failed helper's message, once the clean-up read it (after the helper exited).
std::optional<QString> RolledBackError();

// --- Release discovery ---------------------------------------------------------------
QString ParseVersion(const QString& text, bool prefixAllowed);
int CompareVersions(const QString& a, const QString& b);
QString ParseApiDigest(const QString& text);
bool IsSha256(const QString& text);
void ValidateRelease(const UpdateRelease& release);
void ValidateRelease(const UpdateRelease& release, const UpdateEndpoints& endpoints);

std::optional<UpdateRelease> CheckLatest(UpdateClient& client, const QString& currentVersion,
                                         const std::stop_token& token);
std::optional<UpdateRelease> CheckLatest(const QString& currentVersion, const std::stop_token& token);
std::vector<ReleaseNotes> GetReleaseHistory(UpdateClient& client, const std::stop_token& token);
std::vector<ReleaseNotes> GetReleaseHistory(const std::stop_token& token);

// --- Staging --------------------------------------------------------------------------
std::unique_ptr<StagedUpdate> Stage(UpdateClient& client, const std::optional<UpdateRelease>& release,
                                    const QString& currentExecutable, const std::stop_token& token);
std::unique_ptr<StagedUpdate> Stage(const std::optional<UpdateRelease>& release,
                                    const QString& currentExecutable, const std::stop_token& token);

bool IsOwnedStagingDirectory(const QString& installDirectory, const QString& stageDirectory);
// Deletes an owned staging folder with everything in it, never following a link.
void DeleteOwnedStagingDirectory(const QString& installDirectory, const QString& stageDirectory);
BundleManifest ReadManifest(const QString& stageDirectory, const QString& expectedSha256);
QByteArray SerializeManifest(const BundleManifest& manifest);
void VerifyBundleManifest(const QString& bundleDirectory, const BundleManifest& manifest);
bool IsBundleFileName(const QString& name);
bool IsSupportedFileSet(const QStringList& names);
bool IsSupportedManifestFileSet(const std::optional<std::vector<std::optional<BundleFile>>>& files);
// The executable check: a 64-bit little-endian x86-64 ELF executable or shared object.
void VerifyElfX64(const QString& path);
QString HashFile(const QString& path, const std::stop_token& token);
QString HashFileSync(const QString& path);

// --- Hand-over ------------------------------------------------------------------------
// Starts the helper copy and waits until it reported ready.
void ApplyStaged(StagedUpdate& staged, const QString& currentExecutable, const std::stop_token& token);
// The entry point's hook: starts the clean-up, then runs helper mode when the switch is
// first. The exit code when the process is the helper, nothing otherwise.
std::optional<int> TryHandleApplyArguments(const QStringList& arguments);
void ApplyFromHelperArguments(const QStringList& arguments);

struct AppliedStep
{
    QString Name;
    bool Existed = false;
};
using StartAction = std::function<void(const QString& executable, const QString& stageDirectory)>;
void ApplyBundleTransactionCore(const QString& installDirectory, const QString& stageDirectory,
                                const BundleManifest& manifest, const StartAction& verifyStartup,
                                const StartAction& restartAfterRollback);
void VerifyInstalledBundle(const QString& installDirectory, const BundleManifest& manifest);
void StartAndVerifyInstalledApplication(const QString& executable, const QString& stageDirectory);
// Starts the program in a new session as a child of this process; returns its process id.
int StartApplicationWithCleanup(const QString& executable, const QString& stageDirectory,
                                const std::optional<QString>& rolledBackVersion);
void RollBackBundle(const QString& installDirectory, const QString& backupDirectory,
                    const std::vector<AppliedStep>& steps);
void TryWriteHelperError(const QStringList& arguments, const QString& message);

// A process's start in clock ticks since boot (/proc/<pid>/stat), nothing when it is gone.
std::optional<std::uint64_t> ProcessStartTicks(int pid);

// --- Clean-up after an update -------------------------------------------------------------
// Reads and removes the update's variables; starts at most one background task.
void StartStageCleanupFromEnvironment();
// For tests: waits until the background clean-up this process started has finished.
void WaitForStageCleanup();

} // namespace UpdateService

} // namespace Velkaris::Demo::Update
