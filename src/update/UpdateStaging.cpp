/*
 * Turns a validated release into a staging folder beside the installed program, and checks or
 * deletes such a folder later. Stage downloads the archive, compares its size and digests,
 * extracts and checks the executable, then writes a manifest whose own digest goes into the
 * StagedUpdate. ReadManifest accepts the manifest only under that digest, and VerifyBundleManifest
 * then compares the files on disk with it. Deletion works through open folder descriptors and
 * refuses a path that does not have the staging shape. Failures surface as exceptions, and a
 * failed Stage tries to remove its folder before passing the error on.
 */
#include "update/UpdateService.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velkaris::Demo::Update {

using Platform::ErrorKind;
using Platform::UniqueFd;

namespace {

constexpr std::size_t StagingDownloadChunk = 1 << 20;
constexpr std::size_t StagingEntryChunk = 256 * 1024;
// Bounds what ReadManifest loads into memory before the digest has been compared; a manifest that
// grows past 8192 bytes would be refused on reading.
constexpr qint64 StagingManifestCap = 8192;

// Being noreturn, it lets the checks below go straight on to use the value they tested, with no
// return statement after the call.
[[noreturn]] void StagingInvalid(const QString& message)
{
    Platform::ThrowError(ErrorKind::InvalidData, message);
}

// Both sides of a path comparison go through here, so "/opt/app/" and "/opt/app" compare equal.
// The size test keeps the root as "/" instead of emptying it.
QString StagingCleanFull(const QString& path)
{
    QString full = Platform::FullPath(path);
    while (full.size() > 1 && full.endsWith(u'/'))
        full.chop(1);
    return full;
}

// Writes a downloaded body into a new 0600 file, refusing more than the cap.
class StagingDownloadFile
{
public:
    StagingDownloadFile(const QString& path, std::int64_t cap) : m_fd(Platform::CreateNew(path, 0600)), m_cap(cap)
    {
        m_buffer.reserve(StagingDownloadChunk);
    }

    // Takes pieces of any size and keeps them in order on disk. With 1,000,000 bytes buffered
    // there is room for 48,576 more: a piece of just that size fills the buffer and flushes it,
    // while a larger one first flushes the buffer and is then written directly.
    void Append(const char* data, std::size_t size)
    {
        // Tested before hashing and writing, so a piece that would cross the cap leaves the file
        // as it was. This counts the bytes that really arrive, whatever length the server
        // declared.
        if (m_total + std::int64_t(size) > m_cap)
            StagingInvalid(QStringLiteral("The update archive exceeds its size limit."));
        m_total += std::int64_t(size);
        m_hash.Update(std::as_bytes(std::span(data, size)));
        const std::size_t room = StagingDownloadChunk - m_buffer.size();
        if (size <= room) {
            m_buffer.insert(m_buffer.end(), data, data + size);
            if (m_buffer.size() == StagingDownloadChunk)
                FlushBuffer();
            return;
        }
        // The older buffered bytes must go out before the large piece, or the file's order would
        // no longer match the digest.
        FlushBuffer();
        Platform::WriteAll(m_fd.Get(), std::as_bytes(std::span(data, size)));
    }

    // The archive is read once: its digest is taken as it arrives. It is not flushed to
    // disk: it lives only until it is extracted, and the extracted files are flushed.
    std::int64_t Finish()
    {
        // Up to one chunk may still sit in the buffer, and the class has no destructor that writes
        // it. Without this call the end of the archive would be missing from disk although it is
        // already counted and hashed.
        FlushBuffer();
        m_fd.Close();
        return m_total;
    }

    QString Sha256() { return Platform::ToHex(m_hash.Final()); }

private:
    void FlushBuffer()
    {
        if (m_buffer.empty())
            return;
        Platform::WriteAll(m_fd.Get(), std::as_bytes(std::span(m_buffer.data(), m_buffer.size())));
        m_buffer.clear();
    }

    UniqueFd m_fd;
    std::int64_t m_cap;
    // Bytes accepted so far, including those still waiting in the buffer.
    std::int64_t m_total = 0;
    // Its size stays at or below StagingDownloadChunk, which keeps the subtraction for the free
    // room in Append from wrapping around.
    std::vector<char> m_buffer;
    Platform::Sha256 m_hash;
};

// The number of bytes written and their SHA-256.
std::pair<std::int64_t, QString> DownloadToFile(UpdateClient& client, const QString& uri, const QString& target,
                                                std::int64_t cap, const std::stop_token& token)
{
    // The cap is applied twice: the client uses it to refuse a declared length, and the file uses
    // it on the bytes received. An error from either leaves a partial file, which Stage removes
    // together with the folder.
    StagingDownloadFile file(target, cap);
    const UpdateClient::BodySink sink = [&file](const char* data, std::size_t size) { file.Append(data, size); };
    client.SendFollowingAllowedRedirects(uri, cap, sink, token);
    const std::int64_t written = file.Finish();
    return {written, file.Sha256()};
}

// Accepts one line in the style of sha256sum: 64 hexadecimal digits, white space, an optional "*"
// and the archive name. The anchors cover the whole text, so a second line or another file name
// fails. The name is escaped because its dots would otherwise match any character.
bool StagingChecksumMatches(const QByteArray& bytes, const QString& hash)
{
    static const QRegularExpression pattern(QStringLiteral(R"(\A\s*([0-9A-Fa-f]{64})\s+\*?)")
                                            + QRegularExpression::escape(QLatin1String(UpdateService::ArchiveName))
                                            + QStringLiteral(R"(\s*\z)"));
    const QString text = QString::fromUtf8(bytes);
    const auto match = pattern.match(text);
    return match.hasMatch() && match.captured(1).compare(hash, Qt::CaseInsensitive) == 0;
}

[[noreturn]] void StagingUnsafeEntry()
{
    StagingInvalid(QStringLiteral("The Zeth update archive contains an unexpected or unsafe entry."));
}

// Discards rather than closes, since the archive is only read and there are no changes to write
// back. This also releases the descriptor that libzip took over.
struct StagingZip
{
    zip_t* archive = nullptr;
    ~StagingZip()
    {
        if (archive)
            zip_discard(archive);
    }
};

// Must be closed before the archive it came from; ExtractEntry holds it as a local, so that
// happens before the caller's StagingZip is destroyed.
struct StagingZipFile
{
    zip_file_t* file = nullptr;
    ~StagingZipFile()
    {
        if (file)
            zip_fclose(file);
    }
};

// Creates the target new (never through a link), 0755 whatever the archive says; the bytes
// written and their SHA-256, taken as they are written.
std::pair<std::int64_t, QString> ExtractEntry(zip_t* archive, zip_uint64_t index, std::int64_t declared,
                                              const QString& target, const std::stop_token& token)
{
    const QByteArray targetBytes = Platform::PathBytes(target);
    UniqueFd fd(::open(targetBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!fd.IsOpen())
        Platform::ThrowErrno(errno, QStringLiteral("create"), target);
    // The mode given to open is reduced by the process umask, while fchmod sets exactly these
    // bits.
    if (::fchmod(fd.Get(), 0755) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("chmod"), target);
    StagingZipFile entry;
    entry.file = zip_fopen_index(archive, index, 0);
    if (!entry.file)
        StagingInvalid(QStringLiteral("The update archive entry could not be read: ")
                       + QString::fromUtf8(zip_strerror(archive)));
    std::vector<char> buffer(StagingEntryChunk);
    std::int64_t total = 0;
    Platform::Sha256 hash;
    for (;;) {
        // Checked for each chunk of at most 256 KiB, so a cancelled staging does not have to
        // finish a large entry first.
        Platform::ThrowIfCancellationRequested(token);
        const zip_int64_t count = zip_fread(entry.file, buffer.data(), buffer.size());
        if (count < 0)
            StagingInvalid(QStringLiteral("The update archive entry could not be read: ")
                           + QString::fromUtf8(zip_file_strerror(entry.file)));
        if (count == 0)
            break;
        total += count;
        // Stops an entry that unpacks to more than its header declares before the surplus chunk is
        // written. With 1,000 bytes declared, a first chunk of 1,001 is refused. An entry that
        // ends early passes here and is caught by the caller's comparison of written and declared.
        if (total > declared || total > UpdateService::EntryCap)
            StagingInvalid(QStringLiteral("An extracted update file exceeded its declared size."));
        const auto piece = std::as_bytes(std::span(buffer.data(), std::size_t(count)));
        hash.Update(piece);
        Platform::WriteAll(fd.Get(), piece);
    }
    // The archive is deleted after extraction, so the extracted file has to be on disk in its own
    // right.
    Platform::FlushToDisk(fd.Get());
    fd.Close();
    return {total, Platform::ToHex(hash.Final())};
}

// Checks each entry's metadata before creating a file for it, then checks the bytes written. The
// returned sizes and digests come from the extraction itself and become the manifest's file list,
// so the files need no second read.
std::vector<BundleFile> ExtractAndValidateBundle(const QString& archivePath, const QString& bundleDirectory,
                                                 const std::stop_token& token)
{
    // Opened by descriptor: the archive is the file this staging wrote, never one put in its place.
    UniqueFd fd = Platform::OpenForRead(archivePath);
    int zipError = 0;
    StagingZip zip;
    zip.archive = zip_fdopen(fd.Get(), ZIP_CHECKCONS, &zipError);
    // On failure libzip leaves the descriptor with the caller, so fd still closes it. Ownership
    // passes only on success, which is why the release comes after this block.
    if (!zip.archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, zipError);
        const QString detail = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        StagingInvalid(QStringLiteral("The update archive is not a ZIP archive: ") + detail);
    }
    fd.Release(); // the archive owns the descriptor now

    const zip_int64_t count = zip_get_num_entries(zip.archive, 0);
    // The Linux bundle is the executable alone: it carries no separate libraries.
    if (count != 1)
        StagingInvalid(QStringLiteral("The Zeth update archive must contain velkaris and nothing else."));
    std::vector<BundleFile> files;
    QStringList names;
    std::int64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        Platform::ThrowIfCancellationRequested(token);
        zip_stat_t stat;
        zip_stat_init(&stat);
        // A successful call may still leave fields unset; the valid mask says which ones can be
        // read. Name and size are both needed below.
        if (zip_stat_index(zip.archive, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)
            || !(stat.valid & ZIP_STAT_SIZE))
            StagingUnsafeEntry();
        const QString fullName = QString::fromUtf8(stat.name);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip.archive, zip_uint64_t(i), 0, &system, &attributes) != 0)
            StagingUnsafeEntry();
        const bool madeOnUnix = system == ZIP_OPSYS_UNIX;
        // Reduces the name to its last segment and then requires that nothing was cut off.
        // "bin/velkaris" becomes "velkaris", differs from the full name and is refused. On an
        // archive made on Unix a backslash is not cut, so the explicit test for it refuses
        // "a\\velkaris".
        QString name = fullName.mid(fullName.lastIndexOf(u'/') + 1);
        if (!madeOnUnix)
            name = name.mid(name.lastIndexOf(u'\\') + 1);
        if (name.isEmpty() || name != fullName || fullName.contains(u'/') || fullName.contains(u'\\'))
            StagingUnsafeEntry();
        if (!UpdateService::IsBundleFileName(name) || names.contains(name, Qt::CaseInsensitive))
            StagingUnsafeEntry();
        // For entries made on Unix the upper 16 bits of the attributes hold the file mode, whose
        // top four bits give the type. A symbolic link with mode 0120777 is 0xA1FF there, and
        // masking leaves 0xA000.
        if (madeOnUnix && ((attributes >> 16) & 0xF000) == 0xA000)
            StagingUnsafeEntry();
        const std::int64_t declared = std::int64_t(stat.size);
        // Compares the unsigned size, so a value too large for the signed copy is refused before
        // that copy is used. Empty entries are refused too.
        if (stat.size < 1 || stat.size > zip_uint64_t(UpdateService::EntryCap))
            StagingUnsafeEntry();
        total += declared;
        if (total > UpdateService::BundleCap)
            StagingInvalid(QStringLiteral("The extracted Zeth bundle exceeds its size limit."));
        names.append(name);
        const QString target = bundleDirectory + u'/' + name;
        const auto [written, sha256] = ExtractEntry(zip.archive, zip_uint64_t(i), declared, target, token);
        // The extraction loop has already refused longer output, so a difference here means the
        // entry ended before its declared size.
        if (written != declared)
            StagingInvalid(QStringLiteral("The extracted file size is invalid for ") + name + u'.');
        UpdateService::VerifyElfX64(target);
        files.push_back(BundleFile{name, written, sha256});
    }
    if (!UpdateService::IsSupportedFileSet(names))
        StagingInvalid(QStringLiteral("The Zeth update archive does not contain velkaris."));
    // Gives the manifest an order that does not depend on the order of entries in the archive.
    std::sort(files.begin(), files.end(), [](const BundleFile& a, const BundleFile& b) {
        return a.Name.compare(b.Name, Qt::CaseInsensitive) < 0;
    });
    return files;
}

// Removes everything below an open folder, never following a link: a link is removed as
// the name it is.
void StagingRemoveContents(int folder)
{
    // fdopendir takes over the descriptor it gets and closedir closes it. The duplicate leaves
    // `folder` open for the calls below and for the caller, who still owns it.
    const int walk = ::dup(folder);
    if (walk < 0)
        Platform::ThrowErrno(errno, QStringLiteral("dup"));
    DIR* dir = ::fdopendir(walk);
    if (!dir) {
        const int err = errno;
        ::close(walk);
        Platform::ThrowErrno(err, QStringLiteral("opendir"));
    }
    std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, &::closedir);
    // Names are collected before anything is removed, because changing a folder during readdir can
    // make the walk miss entries. They are copied since the next readdir call may overwrite the
    // record.
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // The entry vanished between listing and stat, which is the result wanted anyway.
            if (errno == ENOENT)
                continue;
            Platform::ThrowErrno(errno, QStringLiteral("stat"), QString::fromStdString(name));
        }
        entries.emplace_back(name, S_ISDIR(info.st_mode));
    }
    for (const auto& [name, isFolder] : entries) {
        if (isFolder) {
            // A folder replaced by a link since the stat makes this open fail instead of leading
            // the deletion elsewhere. Each level of nesting keeps its own descriptors open until
            // its contents are gone.
            UniqueFd child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.IsOpen())
                Platform::ThrowErrno(errno, QStringLiteral("open"), QString::fromStdString(name));
            StagingRemoveContents(child.Get());
        }
        // AT_REMOVEDIR removes only an empty folder, hence the recursion first. Without the flag,
        // unlinkat removes a file or the link itself.
        if (::unlinkat(folder, name.c_str(), isFolder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
            Platform::ThrowErrno(errno, QStringLiteral("remove"), QString::fromStdString(name));
    }
}

} // namespace

QString BundleFile::ToString() const
{
    return QStringLiteral("BundleFile { Name = %1, Length = %2, Sha256 = %3 }").arg(Name).arg(Length).arg(Sha256);
}

QString BundleManifest::ToString() const
{
    // A missing list and an empty one both print as "[]", while a missing entry prints as "null".
    QStringList parts;
    if (Files)
        for (const auto& file : *Files)
            parts.append(file ? file->ToString() : QStringLiteral("null"));
    return QStringLiteral("BundleManifest { Version = %1, ArchiveSha256 = %2, Files = [%3] }")
        .arg(Version, ArchiveSha256, parts.join(QStringLiteral(", ")));
}

StagedUpdate::StagedUpdate(QString version, QString installDirectory, QString stageDirectory, QString archiveSha256,
                           QString manifestSha256)
    : Version(std::move(version)), InstallDirectory(std::move(installDirectory)),
      StageDirectory(std::move(stageDirectory)), ArchiveSha256(std::move(archiveSha256)),
      ManifestSha256(std::move(manifestSha256))
{
}

StagedUpdate::~StagedUpdate()
{
    Dispose();
}

// The first call settles the outcome: HandedOff must be set before it, and changing the flag
// afterwards has no effect. The destructor calls this as well, so an explicit call merely brings
// the deletion forward.
void StagedUpdate::Dispose() noexcept
{
    if (std::exchange(m_disposed, true) || HandedOff)
        return;
    try {
        // Nothing may escape a noexcept function, or the program would terminate; the catch below
        // therefore takes every exception.
        if (UpdateService::IsOwnedStagingDirectory(InstallDirectory, StageDirectory))
            UpdateService::DeleteOwnedStagingDirectory(InstallDirectory, StageDirectory);
    } catch (...) {
        // A folder that cannot be removed now goes with a later clean-up; nothing is lost.
    }
}

namespace UpdateService {

bool IsBundleFileName(const QString& name)
{
    return name == QLatin1String(ExecutableName);
}

bool IsSupportedFileSet(const QStringList& names)
{
    return names.size() == 1 && names.front() == QLatin1String(ExecutableName);
}

// Accepts just a present list with one non-null entry carrying the exact executable name. After a
// true result, callers may dereference the list and its entries.
bool IsSupportedManifestFileSet(const std::optional<std::vector<std::optional<BundleFile>>>& files)
{
    if (!files)
        return false;
    QStringList names;
    for (const auto& file : *files) {
        if (!file || names.contains(file->Name, Qt::CaseInsensitive))
            return false;
        names.append(file->Name);
    }
    return IsSupportedFileSet(names);
}

void VerifyElfX64(const QString& path)
{
    UniqueFd fd = Platform::OpenForRead(path);
    unsigned char header[64] = {};
    const std::size_t read = Platform::ReadFull(fd.Get(), std::as_writable_bytes(std::span(header)));
    // 64 bytes is the full header of a 64-bit ELF file, so the fixed offsets below are all filled
    // from the file.
    if (read < sizeof header)
        StagingInvalid(QStringLiteral("The Zeth executable is too small to be a Linux ELF image."));
    if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
        StagingInvalid(QStringLiteral("The Zeth executable is not a Linux ELF image."));
    // Both fields are assembled low byte first: bytes 0x3E 0x00 at offset 18 give 62, the number
    // for x86-64. A big-endian file would read wrongly here, but its encoding byte at offset 5
    // refuses it below.
    const unsigned type = unsigned(header[16]) | unsigned(header[17]) << 8;
    const unsigned machine = unsigned(header[18]) | unsigned(header[19]) << 8;
    // 64-bit, little-endian, x86-64, an executable or a position-independent one.
    if (header[4] != 2 || header[5] != 1 || machine != 62 || (type != 2 && type != 3))
        StagingInvalid(QStringLiteral("The Zeth executable is not a Linux x64 ELF image."));
}

QString HashFile(const QString& path, const std::stop_token& token)
{
    return Platform::ToHex(Platform::Sha256::HashFile(path, token));
}

// A default stop token has no stop source, so this hash cannot be cancelled and runs to the end of
// the file.
QString HashFileSync(const QString& path)
{
    return Platform::ToHex(Platform::Sha256::HashFile(path, std::stop_token()));
}

// Guards deletion: the stage must be a direct child of the install folder and its name must go
// beyond the prefix. For install "/opt/app", "/opt/app/.velkaris-zeth-update-ab12/" passes, while
// the bare prefix or a folder one level deeper does not.
bool IsOwnedStagingDirectory(const QString& installDirectory, const QString& stageDirectory)
{
    if (installDirectory.trimmed().isEmpty() || stageDirectory.trimmed().isEmpty())
        return false;
    const QString install = StagingCleanFull(installDirectory);
    const QString stage = StagingCleanFull(stageDirectory);
    const qsizetype slash = stage.lastIndexOf(u'/');
    // For a direct child of the root, the text before the slash is empty and would not equal the
    // cleaned install path "/".
    const QString parent = slash == 0 ? QStringLiteral("/") : stage.left(slash);
    const QString name = stage.mid(slash + 1);
    return parent == install && name.startsWith(QLatin1String(StagingPrefix))
        && name.size() > qsizetype(qstrlen(StagingPrefix));
}

void DeleteOwnedStagingDirectory(const QString& installDirectory, const QString& stageDirectory)
{
    if (!IsOwnedStagingDirectory(installDirectory, stageDirectory))
        return;
    const QString install = StagingCleanFull(installDirectory);
    const QString stage = StagingCleanFull(stageDirectory);
    const QByteArray name = Platform::PathBytes(stage.mid(stage.lastIndexOf(u'/') + 1));
    // The install folder is opened once and the stage is then addressed by name relative to it, so
    // the open and the removals refer to the same parent even if its path is renamed meanwhile.
    UniqueFd parent(::open(Platform::PathBytes(install).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.IsOpen())
        Platform::ThrowErrno(errno, QStringLiteral("open"), install);
    UniqueFd folder(::openat(parent.Get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.IsOpen()) {
        if (errno == ENOENT)
            return;
        // With O_DIRECTORY also set, Linux may report a link as ENOTDIR instead of ELOOP, so both
        // codes lead here.
        if (errno == ELOOP || errno == ENOTDIR) {
            // A link or a file under the staging name: remove the name, never what it points to.
            if (::unlinkat(parent.Get(), name.constData(), 0) != 0 && errno != ENOENT)
                Platform::ThrowErrno(errno, QStringLiteral("remove"), stage);
            return;
        }
        Platform::ThrowErrno(errno, QStringLiteral("open"), stage);
    }
    StagingRemoveContents(folder.Get());
    folder = UniqueFd();
    if (::unlinkat(parent.Get(), name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        Platform::ThrowErrno(errno, QStringLiteral("remove"), stage);
}

// StagedUpdate's manifest digest is taken over exactly these bytes. The member names must match
// those ReadManifest looks up, and a missing list or entry is written as null so that reading
// restores the same state.
QByteArray SerializeManifest(const BundleManifest& manifest)
{
    Platform::JsonWriter writer(512, Platform::JsonWriter::Layout::Compact);
    writer.BeginObject();
    writer.Name("version");
    writer.String(manifest.Version);
    writer.Name("archiveSha256");
    writer.String(manifest.ArchiveSha256);
    writer.Name("files");
    if (!manifest.Files) {
        writer.Null();
    } else {
        writer.BeginArray();
        for (const auto& file : *manifest.Files) {
            if (!file) {
                writer.Null();
                continue;
            }
            writer.BeginObject();
            writer.Name("name");
            writer.String(file->Name);
            writer.Name("length");
            writer.Int(file->Length);
            writer.Name("sha256");
            writer.String(file->Sha256);
            writer.EndObject();
        }
        writer.EndArray();
    }
    writer.EndObject();
    return writer.Take();
}

namespace {

// An absent member and a null one both give an empty string, while another kind raises a JSON
// error. An empty file name passes here but fails the file-set check in VerifyBundleManifest.
QString ManifestText(const Platform::JsonValue& object, std::string_view name)
{
    const Platform::JsonValue* value = object.Find(name);
    if (!value || value->IsNull())
        return {};
    if (value->kind != Platform::JsonValue::Kind::String)
        Platform::ThrowError(ErrorKind::Json, QStringLiteral("The staged bundle manifest has a member of the wrong kind."));
    return value->ToQString();
}

} // namespace

// Size and digest are checked before parsing, so the JSON reader sees only the bytes Stage wrote.
// The digest comparison is case-sensitive: the expected value must have the form Platform::ToHex
// gives by default, as StagedUpdate's does.
BundleManifest ReadManifest(const QString& stageDirectory, const QString& expectedSha256)
{
    const QString path = stageDirectory + QStringLiteral("/bundle-manifest.json");
    UniqueFd fd = Platform::OpenForRead(path);
    const Platform::FileInfo info = Platform::StatFd(fd.Get());
    if (info.length < 1 || info.length > StagingManifestCap)
        StagingInvalid(QStringLiteral("The staged bundle manifest has an invalid size."));
    const QByteArray bytes = Platform::ReadToEnd(fd.Get(), std::stop_token(), StagingManifestCap);
    // The size came from the open descriptor, so a difference means the file changed between the
    // two calls.
    if (bytes.size() != info.length)
        StagingInvalid(QStringLiteral("The staged bundle manifest has an invalid size."));
    if (Platform::ToHex(Platform::Sha256::Hash(bytes)) != expectedSha256)
        StagingInvalid(QStringLiteral("The staged bundle manifest changed after download."));
    const Platform::JsonValue root = Platform::ParseJson(bytes, 64);
    if (root.IsNull())
        StagingInvalid(QStringLiteral("The staged bundle manifest is invalid."));
    if (root.kind != Platform::JsonValue::Kind::Object)
        Platform::ThrowError(ErrorKind::Json, QStringLiteral("The staged bundle manifest is not a JSON object."));
    BundleManifest manifest;
    manifest.Version = ManifestText(root, "version");
    manifest.ArchiveSha256 = ManifestText(root, "archiveSha256");
    const Platform::JsonValue* files = root.Find("files");
    if (files && !files->IsNull()) {
        if (files->kind != Platform::JsonValue::Kind::Array)
            Platform::ThrowError(ErrorKind::Json, QStringLiteral("The staged bundle manifest's files are not a list."));
        manifest.Files.emplace();
        for (const Platform::JsonValue& item : files->items) {
            if (item.IsNull()) {
                manifest.Files->push_back(std::nullopt);
                continue;
            }
            if (item.kind != Platform::JsonValue::Kind::Object)
                Platform::ThrowError(ErrorKind::Json, QStringLiteral("A staged bundle file entry is not an object."));
            BundleFile file;
            file.Name = ManifestText(item, "name");
            file.Sha256 = ManifestText(item, "sha256");
            // An absent length stays 0 and a negative one is taken over as it is;
            // VerifyBundleManifest refuses both, since it wants at least 1. An unsigned
            // 9223372036854775808, one above INT64_MAX, fits neither branch and raises the error.
            if (const Platform::JsonValue* length = item.Find("length"); length && !length->IsNull()) {
                if (length->kind == Platform::JsonValue::Kind::Unsigned && length->unsignedValue <= std::uint64_t(INT64_MAX))
                    file.Length = std::int64_t(length->unsignedValue);
                else if (length->kind == Platform::JsonValue::Kind::Integer)
                    file.Length = length->integer;
                else
                    Platform::ThrowError(ErrorKind::Json, QStringLiteral("A staged bundle file length is not an integer."));
            }
            manifest.Files->push_back(file);
        }
    }
    return manifest;
}

void VerifyBundleManifest(const QString& bundleDirectory, const BundleManifest& manifest)
{
    // Has to come first: it establishes that the list exists and holds no null entry, which the
    // dereferences in the loop rely on.
    if (!IsSupportedManifestFileSet(manifest.Files))
        StagingInvalid(QStringLiteral("The staged bundle manifest does not match the release."));
    QStringList names;
    std::int64_t total = 0;
    for (const auto& entry : *manifest.Files) {
        const BundleFile& file = *entry;
        if (!IsBundleFileName(file.Name) || names.contains(file.Name, Qt::CaseInsensitive) || file.Length < 1
            || file.Length > EntryCap || !IsSha256(file.Sha256))
            StagingInvalid(QStringLiteral("The staged bundle manifest contains an invalid file entry."));
        names.append(file.Name);
        const QString path = bundleDirectory + u'/' + file.Name;
        const Platform::FileInfo info = Platform::StatPath(path, false);
        // The cheap tests run first, so a file of the wrong kind or length is refused without
        // being read. The digest is compared regardless of letter case.
        if (info.kind != Platform::FileKind::Regular || info.length != file.Length
            || HashFileSync(path).compare(file.Sha256, Qt::CaseInsensitive) != 0)
            StagingInvalid(QStringLiteral("The staged bundle file failed validation: ") + file.Name + u'.');
        if (__builtin_add_overflow(total, file.Length, &total))
            StagingInvalid(QStringLiteral("The staged bundle is incomplete or contains unexpected files."));
    }
    // The loop proved that the listed files are there; the count shows whether there are others.
    // With velkaris and a hidden file beside it, present is 2 against a manifest of 1, and the
    // bundle is refused.
    qsizetype present = 0;
    const QFileInfoList entries =
        QDir(bundleDirectory).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries)
        if (!entry.isDir())
            ++present;
    if (!IsSupportedFileSet(names) || total > BundleCap || present != qsizetype(manifest.Files->size()))
        StagingInvalid(QStringLiteral("The staged bundle is incomplete or contains unexpected files."));
}

// Validates the release and the installed program before touching the disk. The token passed on is
// the caller's own: extraction watches it for cancellation, while the deadline is kept in the
// client for its requests.
std::unique_ptr<StagedUpdate> Stage(UpdateClient& client, const std::optional<UpdateRelease>& release,
                                    const QString& currentExecutable, const std::stop_token& token)
{
    return client.WithDeadline(token, [&](const std::stop_token& linked) -> std::unique_ptr<StagedUpdate> {
        if (!release)
            Platform::ThrowArgument(ErrorKind::ArgumentNull, QStringLiteral("release"));
        if (currentExecutable.trimmed().isEmpty())
            Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("currentExecutable"));
        ValidateRelease(*release, client.Endpoints());
        const QString executable = StagingCleanFull(currentExecutable);
        const qsizetype slash = executable.lastIndexOf(u'/');
        if (executable.mid(slash + 1) != QLatin1String(ExecutableName))
            StagingInvalid(QStringLiteral("The Zeth update protocol expects the installed executable to be named velkaris."));
        // "/velkaris" has its only slash at 0 and is refused here, so the install path below is
        // neither empty nor the root.
        if (slash < 1)
            StagingInvalid(QStringLiteral("The installed executable has no parent directory."));
        const QString install = executable.left(slash);
        if (Platform::StatPath(executable).kind != Platform::FileKind::Regular)
            Platform::ThrowError(ErrorKind::FileNotFound,
                                 QStringLiteral("The installed Velkaris executable was not found. ") + executable);
        // A packaged install belongs to the package manager; staging beside it cannot swap anything.
        if (::access(Platform::PathBytes(install).constData(), W_OK) != 0)
            Platform::ThrowError(ErrorKind::AccessDenied,
                                 QStringLiteral("The installed Velkaris folder is not writable; update it with the "
                                                "system's package manager."));

        // The prefix and the place directly under the install folder are what
        // IsOwnedStagingDirectory looks for; changing either here alone would make clean-up skip
        // the folder. The 16 random bytes add 32 hexadecimal digits.
        const QString stage = install + u'/' + QLatin1String(StagingPrefix)
            + Platform::ToHex(Platform::SecureRandomBytes(16), false);
        // mkdir fails if the name exists, so staging starts in a new and empty folder that other
        // users cannot enter.
        if (::mkdir(Platform::PathBytes(stage).constData(), 0700) != 0)
            Platform::ThrowErrno(errno, QStringLiteral("mkdir"), stage);
        // Begins after the folder was created: if mkdir fails, the clean-up below cannot delete a
        // folder this call did not make.
        try {
            const QString download = stage + QStringLiteral("/download.zip");
            const auto [written, hash] = DownloadToFile(client, release->ArchiveUri, download, ArchiveCap, linked);
            // The size, the service's digest and the checksum file are compared before the archive
            // is opened. The two digest sources are optional, and each one present must agree with
            // the hash taken during download.
            if (written != release->ArchiveSize)
                StagingInvalid(QStringLiteral("The downloaded Zeth archive size differs from the release metadata."));
            if (release->ApiSha256 && release->ApiSha256->compare(hash, Qt::CaseInsensitive) != 0)
                StagingInvalid(QStringLiteral("The Zeth archive hash differs from the GitHub release digest."));
            if (release->ChecksumUri) {
                const QByteArray checksum = client.GetLimitedBytes(*release->ChecksumUri, ChecksumCap, linked);
                if (!StagingChecksumMatches(checksum, hash))
                    StagingInvalid(QStringLiteral("The Zeth archive SHA-256 does not match its checksum file."));
            }
            const QString bundle = stage + QStringLiteral("/bundle");
            if (::mkdir(Platform::PathBytes(bundle).constData(), 0700) != 0)
                Platform::ThrowErrno(errno, QStringLiteral("mkdir"), bundle);
            const std::vector<BundleFile> files = ExtractAndValidateBundle(download, bundle, linked);
            Platform::RemoveFile(download);
            BundleManifest manifest;
            manifest.Version = release->Version;
            manifest.ArchiveSha256 = hash;
            manifest.Files.emplace(files.begin(), files.end());
            const QByteArray bytes = SerializeManifest(manifest);
            // Written last, after the bundle passed its checks, so a stage interrupted earlier has
            // no manifest and ReadManifest cannot accept it.
            Platform::WriteNewFileThrough(stage + QStringLiteral("/bundle-manifest.json"),
                                          std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size()))), 0600);
            Platform::SyncFolder(stage);
            // The digest covers the same bytes that were written, which lets ReadManifest notice a
            // later change to the file. From here on the returned object owns the folder.
            return std::make_unique<StagedUpdate>(release->Version, install, stage, hash,
                                                  Platform::ToHex(Platform::Sha256::Hash(bytes)));
        } catch (...) {
            // The inner handler ends before the rethrow, so `throw` passes on the staging error
            // even when the deletion failed as well.
            try {
                DeleteOwnedStagingDirectory(install, stage);
            } catch (...) {
                // Left for a later clean-up; the staging error is what the user needs to see.
            }
            throw;
        }
    });
}

std::unique_ptr<StagedUpdate> Stage(const std::optional<UpdateRelease>& release,
                                    const QString& currentExecutable, const std::stop_token& token)
{
    // One client serves both the archive and the checksum download, so they share the 120 seconds.
    // It is needed only until Stage returns, as the staged update keeps no reference to it.
    UpdateClient client(StagingTimeout, UpdateEndpoints::FromEnvironment());
    return Stage(client, release, currentExecutable, token);
}

} // namespace UpdateService

} // namespace Velkaris::Demo::Update
