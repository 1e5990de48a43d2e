/*
 * Turns GitHub's release JSON into checked update records and release notes. CheckLatest and
 * GetReleaseHistory run their core functions under the client's deadline; the cores fetch through
 * UpdateClient, parse the answer and compare the addresses it names with those built from
 * UpdateEndpoints. A latest release that offers no update gives an empty result, while metadata
 * that contradicts itself or the endpoints throws a Platform error. ValidateRelease checks a
 * finished record again without a request. The program version is the one piece of mutable state
 * kept here, behind its own mutex.
 */
#include "update/UpdateService.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/JsonReader.h"

#include <QRegularExpression>
#include <QUrl>

#include <mutex>

namespace Velkaris::Demo::Update {

using Platform::ErrorKind;
using Platform::JsonValue;

namespace {

constexpr int DiscoveryJsonDepth = 24;
// A page with fewer entries than this ends the history, so if the server sent smaller pages,
// reading would stop after the first one.
constexpr int DiscoveryPageSize = 100;
constexpr int DiscoveryMaxPages = 100;

[[noreturn]] void DiscoveryInvalid(const QString& message)
{
    Platform::ThrowError(ErrorKind::InvalidData, message);
}

// The reference points into the given object, so the parsed document must outlive it. A member
// that is present but null is returned like any other; callers test for null themselves.
const JsonValue& DiscoveryRequired(const JsonValue& object, std::string_view name)
{
    const JsonValue* value = object.Find(name);
    if (!value)
        Platform::ThrowError(ErrorKind::KeyNotFound, QStringLiteral("The release has no \"%1\" member.")
                                                         .arg(QString::fromUtf8(name.data(), qsizetype(name.size()))));
    return *value;
}

[[noreturn]] void DiscoveryWrongType(std::string_view name, const char* expected)
{
    Platform::ThrowError(ErrorKind::Json, QStringLiteral("The release member \"%1\" is not %2.")
                                              .arg(QString::fromUtf8(name.data(), qsizetype(name.size())),
                                                   QLatin1String(expected)));
}

bool DiscoveryRequiredBool(const JsonValue& object, std::string_view name)
{
    const JsonValue& value = DiscoveryRequired(object, name);
    if (value.kind != JsonValue::Kind::True && value.kind != JsonValue::Kind::False)
        DiscoveryWrongType(name, "a boolean");
    return value.kind == JsonValue::Kind::True;
}

// A missing member and a null one both give nullopt; an empty string stays a value. Any other kind
// is an invalid-data error rather than being treated as missing.
std::optional<QString> GetOptionalString(const JsonValue& object, std::string_view name)
{
    const JsonValue* value = object.Find(name);
    if (!value || value->IsNull())
        return std::nullopt;
    if (value->kind != JsonValue::Kind::String)
        DiscoveryInvalid(QStringLiteral("GitHub returned a non-string %1 release field.")
                             .arg(QString::fromUtf8(name.data(), qsizetype(name.size()))));
    return value->ToQString();
}

// The absolute form of an address, or an invalid-data error for text that is none.
QUrl DiscoveryAbsoluteUri(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        Platform::ThrowError(ErrorKind::Format, QStringLiteral("Invalid URI: \"%1\".").arg(text));
    return url;
}

QString DiscoveryAbsoluteForm(const QString& text)
{
    return DiscoveryAbsoluteUri(text).toString(QUrl::FullyEncoded);
}

// Scheme and host without regard to case, the same port, path and query.
bool DiscoverySameUri(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1)
        && a.path(QUrl::FullyEncoded) == b.path(QUrl::FullyEncoded)
        && a.query(QUrl::FullyEncoded) == b.query(QUrl::FullyEncoded);
}

// One asset as the release lists it. Address and size have been read but not yet compared with the
// expected ones; CheckLatestCore does that.
struct DiscoveryAsset
{
    QUrl Uri;
    std::int64_t Size = 0;
    std::optional<QString> Digest;
};

// Looks an asset up by its exact name; nullopt when the list has none. Entries without a name are
// skipped, but a malformed entry fails the whole lookup even when the wanted asset is fine.
std::optional<DiscoveryAsset> TryFindAsset(const JsonValue& assets, const QString& wanted)
{
    if (assets.kind != JsonValue::Kind::Array)
        DiscoveryWrongType("assets", "an array");
    const JsonValue* match = nullptr;
    for (const JsonValue& element : assets.items) {
        if (element.kind != JsonValue::Kind::Object)
            DiscoveryWrongType("assets", "an array of objects");
        const JsonValue* name = element.Find("name");
        if (!name || name->IsNull())
            continue;
        if (name->kind != JsonValue::Kind::String)
            DiscoveryWrongType("name", "a string");
        if (name->ToQString() != wanted)
            continue;
        // The loop goes on after a match so that a second asset of the same name is noticed;
        // taking the first would make the result depend on the order of the list.
        if (match)
            DiscoveryInvalid(QStringLiteral("The release contains duplicate ") + wanted + QStringLiteral(" assets."));
        match = &element;
    }
    if (!match)
        return std::nullopt;
    const JsonValue& address = DiscoveryRequired(*match, "browser_download_url");
    if (address.kind != JsonValue::Kind::String && !address.IsNull())
        DiscoveryWrongType("browser_download_url", "a string");
    DiscoveryAsset asset;
    asset.Uri = DiscoveryAbsoluteUri(address.IsNull() ? QString() : address.ToQString());
    const JsonValue& size = DiscoveryRequired(*match, "size");
    // The parser has separate kinds for unsigned and signed numbers. An unsigned value above
    // INT64_MAX falls through to the type error instead of wrapping to a negative size; a negative
    // one passes here and is refused by the caller's lower bound of 1.
    if (size.kind == JsonValue::Kind::Unsigned && size.unsignedValue <= std::uint64_t(INT64_MAX))
        asset.Size = std::int64_t(size.unsignedValue);
    else if (size.kind == JsonValue::Kind::Integer)
        asset.Size = size.integer;
    else
        DiscoveryWrongType("size", "a 64-bit integer");
    // A digest that is missing, null or not a string counts as absent. The release then needs a
    // checksum asset to be accepted.
    if (const JsonValue* digest = match->Find("digest"); digest && digest->kind == JsonValue::Kind::String)
        asset.Digest = digest->ToQString();
    return asset;
}

} // namespace

QString UpdateRelease::ToString() const
{
    return QStringLiteral("UpdateRelease { Version = %1, TagName = %2, ReleasePageUri = %3, ArchiveUri = %4, "
                          "ChecksumUri = %5, ArchiveSize = %6, ApiSha256 = %7, Notes = %8 }")
        .arg(Version, TagName, ReleasePageUri, ArchiveUri, ChecksumUri.value_or(QString()))
        .arg(ArchiveSize)
        .arg(ApiSha256.value_or(QString()), Notes.value_or(QString()));
}

QString ReleaseNotes::ToString() const
{
    return QStringLiteral("ReleaseNotes { Version = %1, PageUri = %2, Body = %3 }")
        .arg(Version, PageUri, Body.value_or(QString()));
}

namespace UpdateService {

namespace {

std::mutex discoveryStateMutex;
QString discoveryProgramVersion = QStringLiteral("0.0.0");

} // namespace

void SetProgramVersion(const QString& version)
{
    std::lock_guard lock(discoveryStateMutex);
    discoveryProgramVersion = version;
}

// Returns a copy made under the lock, so a later SetProgramVersion does not change what the caller
// holds. Until the first set it is "0.0.0".
QString ProgramVersion()
{
    std::lock_guard lock(discoveryStateMutex);
    return discoveryProgramVersion;
}

// Returns the version without its "v", or throws InvalidData. With prefixAllowed both "v1.2.3" and
// "1.2.3" give "1.2.3"; without it "v1.2.3" becomes "vv1.2.3" and fails the pattern. Leading zeros
// ("1.02.3"), suffixes ("1.2.3-beta") and two-part versions are refused. The size of a field is
// not limited here, but CompareVersions has a limit.
QString ParseVersion(const QString& text, bool prefixAllowed)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(\Av(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)\z)"));
    const QString prefixed = prefixAllowed && text.startsWith(u'v') ? text : QStringLiteral("v") + text;
    // \d would take any Unicode digit; the fields are ASCII.
    bool ascii = true;
    for (QChar c : prefixed)
        ascii = ascii && c.unicode() < 128;
    if (!ascii || !pattern.match(prefixed).hasMatch())
        DiscoveryInvalid(QStringLiteral("The update version is not a stable three-part semantic version."));
    return prefixed.mid(1);
}

// Negative, zero or positive as a is older than, equal to or newer than b. Fields are compared as
// numbers: for "1.10.0" and "1.9.0" the second fields give 10 > 9 and the result is 1, where a
// text comparison would say the opposite. Comparison stops at the first difference, so later
// fields are then not checked.
int CompareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.split(u'.');
    const QStringList right = b.split(u'.');
    auto field = [](const QStringList& fields, int i) -> std::uint32_t {
        if (i >= fields.size())
            Platform::ThrowError(ErrorKind::Format, QStringLiteral("A version field is missing."));
        bool ok = false;
        const qulonglong value = fields[i].toULongLong(&ok, 10);
        if (!ok)
            Platform::ThrowError(ErrorKind::Format, QStringLiteral("A version field is not a number."));
        // ParseVersion accepts digits of any length, so the 32-bit range is enforced here:
        // 4294967295 passes, 4294967296 throws Overflow.
        if (value > 4'294'967'295ULL)
            Platform::ThrowError(ErrorKind::Overflow, QStringLiteral("A version field is too large."));
        return std::uint32_t(value);
    };
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t x = field(left, i);
        const std::uint32_t y = field(right, i);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool IsSha256(const QString& text)
{
    return Platform::IsHexText(text, 64);
}

// Takes "sha256:" followed by 64 hex digits and returns the digits alone in upper case; another
// algorithm's prefix is an error, not a missing digest.
QString ParseApiDigest(const QString& text)
{
    if (text.size() <= 6 || !text.startsWith(QLatin1String("sha256:")) || !IsSha256(text.mid(7)))
        DiscoveryInvalid(QStringLiteral("GitHub returned an invalid archive digest."));
    return text.mid(7).toUpper();
}

namespace {

// Empty when the release is a draft or prerelease, is not newer than currentVersion, or has no
// archive asset. Everything else that does not fit throws, so a caller can tell "no update" from a
// bad answer.
std::optional<UpdateRelease> CheckLatestCore(UpdateClient& client, const QString& currentVersion,
                                             const std::stop_token& token)
{
    const UpdateEndpoints& endpoints = client.Endpoints();
    const QString current = ParseVersion(currentVersion, false);
    const QByteArray body = client.GetLimitedBytes(endpoints.LatestReleaseAddress(), LatestReleaseCap, token);
    const JsonValue root = Platform::ParseJson(body, DiscoveryJsonDepth);
    if (root.kind != JsonValue::Kind::Object)
        Platform::ThrowError(ErrorKind::Json, QStringLiteral("The latest release is not a JSON object."));
    // Comes before the tag is parsed: a prerelease tag such as "v2.0.0-rc1" would otherwise fail
    // ParseVersion and turn a normal "no update" into an error.
    if (DiscoveryRequiredBool(root, "draft") || DiscoveryRequiredBool(root, "prerelease"))
        return std::nullopt;
    const JsonValue& tagValue = DiscoveryRequired(root, "tag_name");
    if (tagValue.IsNull())
        DiscoveryInvalid(QStringLiteral("The release has no tag."));
    if (tagValue.kind != JsonValue::Kind::String)
        DiscoveryWrongType("tag_name", "a string");
    const QString tag = tagValue.ToQString();
    const QString version = ParseVersion(tag, true);
    const JsonValue& pageValue = DiscoveryRequired(root, "html_url");
    if (!pageValue.IsNull() && pageValue.kind != JsonValue::Kind::String)
        DiscoveryWrongType("html_url", "a string");
    const QString page = DiscoveryAbsoluteForm(pageValue.IsNull() ? QString() : pageValue.ToQString());
    // Checked before the versions are compared, so a wrong page address is reported even when the
    // release is not newer. The comparison is exact text, after the address has been brought into
    // its encoded form.
    if (page != endpoints.ReleasePageAddress(tag))
        DiscoveryInvalid(QStringLiteral("The release page points outside the Velkaris repository."));
    // Below 1 covers both equal and older: with 1.4.0 running, a latest release of 1.4.0 or 1.3.9
    // gives no update.
    if (CompareVersions(version, current) < 1)
        return std::nullopt;

    const QString expectedArchive = endpoints.DownloadPrefix() + tag + u'/' + QLatin1String(ArchiveName);
    const QString expectedChecksum = DiscoveryAbsoluteForm(expectedArchive) + QStringLiteral(".sha256");
    const JsonValue& assets = DiscoveryRequired(root, "assets");
    const auto archive = TryFindAsset(assets, QLatin1String(ArchiveName));
    if (!archive)
        return std::nullopt;
    const auto checksum = TryFindAsset(assets, QLatin1String(ChecksumName));
    // The address must be the one derived from the tag, so an asset with the right name but stored
    // under another tag or host is refused.
    if (!DiscoverySameUri(archive->Uri, DiscoveryAbsoluteUri(expectedArchive)) || archive->Size < 1
        || archive->Size > ArchiveCap)
        DiscoveryInvalid(QStringLiteral("The Zeth update archive has an invalid URL or size."));
    if (checksum
        && (!DiscoverySameUri(checksum->Uri, DiscoveryAbsoluteUri(expectedChecksum)) || checksum->Size < 1
            || checksum->Size > ChecksumCap))
        DiscoveryInvalid(QStringLiteral("The Zeth update checksum has an invalid URL or size."));
    std::optional<QString> apiSha256;
    if (archive->Digest)
        apiSha256 = ParseApiDigest(*archive->Digest);
    // Either source of a SHA-256 is enough, a checksum asset or the API's digest, but with neither
    // the download could not be compared with anything.
    if (!checksum && !apiSha256)
        DiscoveryInvalid(QStringLiteral("The update archive has no SHA-256 digest."));

    UpdateRelease release;
    release.Version = version;
    release.TagName = tag;
    release.ReleasePageUri = page;
    release.ArchiveUri = archive->Uri.toString(QUrl::FullyEncoded);
    if (checksum)
        release.ChecksumUri = checksum->Uri.toString(QUrl::FullyEncoded);
    release.ArchiveSize = archive->Size;
    release.ApiSha256 = apiSha256;
    release.Notes = GetOptionalString(root, "body");
    return release;
}

// Collects the stable releases in the order the server lists them. Drafts, prereleases and tags
// that are no three-part version are left out, but a bad page address on a stable release throws
// and the pages already read are lost with it.
std::vector<ReleaseNotes> ReleaseHistoryCore(UpdateClient& client, const std::stop_token& token)
{
    const UpdateEndpoints& endpoints = client.Endpoints();
    std::vector<ReleaseNotes> list;
    for (int page = 1;; ++page) {
        // Reached after 100 full pages. The history is then refused as a whole rather than
        // returned cut short.
        if (page > DiscoveryMaxPages)
            DiscoveryInvalid(QStringLiteral("GitHub release history exceeds the supported pagination limit."));
        const QByteArray body = client.GetLimitedBytes(endpoints.ReleaseListPageAddress(page), HistoryPageCap, token);
        const JsonValue root = Platform::ParseJson(body, DiscoveryJsonDepth);
        if (root.kind != JsonValue::Kind::Array)
            DiscoveryInvalid(QStringLiteral("GitHub returned an invalid release history."));
        for (const JsonValue& element : root.items) {
            if (element.kind != JsonValue::Kind::Object)
                continue;
            if (DiscoveryRequiredBool(element, "draft") || DiscoveryRequiredBool(element, "prerelease"))
                continue;
            const auto tag = GetOptionalString(element, "tag_name");
            if (!tag)
                continue;
            QString version;
            try {
                version = ParseVersion(*tag, true);
            } catch (const Platform::Error& error) {
                // InvalidData is how ParseVersion reports an unsuitable tag, and such a release is
                // skipped; other error kinds go on to the caller.
                if (error.Kind() != ErrorKind::InvalidData)
                    throw;
                continue;
            }
            const auto pageUri = GetOptionalString(element, "html_url");
            if (!pageUri)
                DiscoveryInvalid(QStringLiteral("A stable GitHub release has no release page."));
            const QString absolute = DiscoveryAbsoluteForm(*pageUri);
            if (absolute != endpoints.ReleasePageAddress(*tag))
                DiscoveryInvalid(QStringLiteral("A GitHub release page points outside the Velkaris repository."));
            list.push_back(ReleaseNotes{version, absolute, GetOptionalString(element, "body")});
        }
        // Counts the raw entries, including those skipped above; counting the list would end too
        // early on a page with drafts. With exactly 200 releases, pages 1 and 2 are full and an
        // empty page 3 ends the loop.
        if (root.items.size() < std::size_t(DiscoveryPageSize))
            return list;
    }
}

} // namespace

std::optional<UpdateRelease> CheckLatest(UpdateClient& client, const QString& currentVersion,
                                         const std::stop_token& token)
{
    // The core gets the linked token, not the caller's own; passing the outer one on would take
    // the deadline out of the requests.
    return client.WithDeadline(token, [&](const std::stop_token& linked) {
        return CheckLatestCore(client, currentVersion, linked);
    });
}

std::optional<UpdateRelease> CheckLatest(const QString& currentVersion, const std::stop_token& token)
{
    UpdateClient client(LatestTimeout, UpdateEndpoints::FromEnvironment());
    return CheckLatest(client, currentVersion, token);
}

std::vector<ReleaseNotes> GetReleaseHistory(UpdateClient& client, const std::stop_token& token)
{
    return client.WithDeadline(token, [&](const std::stop_token& linked) { return ReleaseHistoryCore(client, linked); });
}

std::vector<ReleaseNotes> GetReleaseHistory(const std::stop_token& token)
{
    UpdateClient client(HistoryTimeout, UpdateEndpoints::FromEnvironment());
    return GetReleaseHistory(client, token);
}

void ValidateRelease(const UpdateRelease& release)
{
    ValidateRelease(release, UpdateEndpoints::FromEnvironment());
}

// Throws InvalidData unless tag, page, archive and checksum addresses all follow from the version
// and the endpoints. For version 1.2.3 the tag must be "v1.2.3", and the archive lies under that
// tag.
void ValidateRelease(const UpdateRelease& release, const UpdateEndpoints& endpoints)
{
    // The checks run in a lambda called on the spot, so a parse error inside them and a plain
    // mismatch both end in the same error below. Exceptions other than Platform::Error pass
    // through.
    const auto valid = [&release, &endpoints] {
        try {
            if (ParseVersion(release.Version, false) != release.Version
                || release.TagName != QStringLiteral("v") + release.Version)
                return false;
            if (DiscoveryAbsoluteForm(release.ReleasePageUri) != endpoints.ReleasePageAddress(release.TagName))
                return false;
            const QString archive = endpoints.DownloadPrefix() + release.TagName + u'/' + QLatin1String(ArchiveName);
            if (DiscoveryAbsoluteForm(release.ArchiveUri) != archive)
                return false;
            if (release.ChecksumUri) {
                if (DiscoveryAbsoluteForm(*release.ChecksumUri) != archive + QStringLiteral(".sha256"))
                    return false;
            } else if (!release.ApiSha256) {
                return false;
            }
            if (release.ArchiveSize < 1 || release.ArchiveSize > ArchiveCap)
                return false;
            // The digest is optional once a checksum address is present, but a malformed one is
            // refused even then.
            return !release.ApiSha256 || IsSha256(*release.ApiSha256);
        } catch (const Platform::Error&) {
            return false;
        }
    }();
    if (!valid)
        DiscoveryInvalid(QStringLiteral("The update release metadata failed validation."));
}

} // namespace UpdateService

} // namespace Velkaris::Demo::Update
