/*
 * Drives the update service's staging step against a local test server and checks what it leaves
 * beside an installed program. The fixture makes an install folder holding velkaris; its Stage
 * helper serves an archive, describes it in an UpdateRelease and passes that to the service. Tests
 * then compare error messages, modes, hashes and the names left in the install folder. Others
 * alter a staged folder by hand to see which changes are noticed, or which folders deletion will
 * touch. A staged update removes its folder on release unless HandedOff is set, so tests release
 * it before listing the install folder.
 */
#include "UpdateArchives.h"
#include "UpdateTestSupport.h"

#include "common/TestSupport.h"
#include "platform/Crypto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace Velkaris::Testing {
namespace {

using namespace UpdateTest;
using Demo::Update::StagedUpdate;
using Demo::Update::UpdateRelease;
namespace UpdateService = Demo::Update::UpdateService;

QString StagingSha(const QByteArray& bytes)
{
    return Demo::Platform::ToHex(Demo::Platform::Sha256::Hash(bytes));
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// set-user-id, set-group-id and sticky bits beside the permissions, so a stray 04755 does not pass
// for 0755. A path that cannot be read gives 0, because info starts zeroed.
mode_t StagingMode(const QString& path)
{
    struct stat info {};
    ::lstat(path.toLocal8Bit().constData(), &info);
    return info.st_mode & 07777;
}

class UpdateStaging : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Staging refuses to run when the installed executable is absent, so each test starts with
        // one in place.
        QDir().mkpath(m_install);
        WriteFileBytes(m_install + "/velkaris", ElfImage("installed"));
    }

    // Offers `archive` as release 0.2.0 and stages it; the staged update or the error's message.
    std::unique_ptr<StagedUpdate> Stage(const QByteArray& archive, QString* message,
                                        std::optional<QByteArray> checksum = std::nullopt,
                                        std::optional<QString> digest = std::nullopt, qint64 size = -1)
    {
        // Routing the same target again replaces the earlier reply, which lets one test call Stage
        // many times with different archives.
        m_server.Route(DownloadPath("v0.2.0"), TestReply{200, archive});
        UpdateRelease release;
        release.Version = "0.2.0";
        release.TagName = "v0.2.0";
        release.ReleasePageUri = m_server.Base() + PagePath("v0.2.0");
        release.ArchiveUri = m_server.Base() + DownloadPath("v0.2.0");
        // A negative size stands for the true length; any other value goes into the metadata as
        // given, while the server still sends the whole archive.
        release.ArchiveSize = size >= 0 ? size : archive.size();
        if (checksum) {
            m_server.Route(DownloadPath("v0.2.0", ArchiveFile + ".sha256"), TestReply{200, *checksum});
            release.ChecksumUri = release.ArchiveUri + ".sha256";
        }
        // An explicit digest wins. With only a checksum file the digest stays unset, so that the
        // file alone decides the outcome; with neither, the archive's true digest is filled in and
        // staging can succeed.
        release.ApiSha256 = digest ? digest : (checksum ? std::nullopt : std::optional<QString>(StagingSha(archive)));
        std::unique_ptr<StagedUpdate> staged;
        *message = ErrorMessage([&] { staged = UpdateService::Stage(*Client(m_server), release, m_install + "/velkaris", {}); });
        return staged;
    }

    // Staging folders begin with a dot, so without QDir::Hidden a leftover one would not be listed
    // and the clean-up checks would pass wrongly.
    QStringList InstallEntries() const
    {
        return QDir(m_install).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    TempFolder m_folder;
    // Initialised from m_folder, so it must stay declared after it: members are initialised in
    // order of declaration.
    QString m_install = m_folder.Path() + "/install";
    UpdateTestServer m_server;
};

TEST_F(UpdateStaging, ArchiveShapes)
{
    const QByteArray good = ElfImage("new");
    const char* const unsafe = "The Zeth update archive contains an unexpected or unsafe entry.";
    const char* const count = "The Zeth update archive must contain velkaris and nothing else.";
    // Most refused rows differ from the accepted one in a single respect, such as path, letter
    // case, entry type or content, so the message shows which check answered. The link row's mode
    // 0120777 marks a symbolic link whose content is its target, and mode 0 makes BuildArchive
    // write an entry without Unix attributes.
    struct Case
    {
        const char* name;
        QList<ArchiveEntry> entries;
        const char* expected;
    } cases[] = {
        {"the executable", {{"velkaris", good}}, ""},
        {"two entries", {{"velkaris", good}, {"notes.txt", "x"}}, count},
        {"three entries", {{"velkaris", good}, {"a", "x"}, {"b", "x"}}, count},
        {"five entries", {{"velkaris", good}, {"a", "x"}, {"b", "x"}, {"c", "x"}, {"d", "x"}}, count},
        {"the old library set",
         {{"velkaris", good}, {"libSkiaSharp.dll", good}, {"libHarfBuzzSharp.dll", good}, {"av_libglesv2.dll", good}},
         count},
        {"in a folder", {{"bin/velkaris", good}}, unsafe},
        {"a Windows path", {{"bin\\velkaris", good, 0}}, unsafe},
        {"a symbolic link", {{"velkaris", "/usr/bin/env", 0120777}}, unsafe},
        {"empty", {{"velkaris", ""}}, unsafe},
        {"other letter case", {{"VELKARIS", good}}, unsafe},
        {"a 32-bit program", {{"velkaris", ElfImage("old", false)}}, "The Zeth executable is not a Linux x64 ELF image."},
        {"not a program", {{"velkaris", QByteArray(100, 'M')}}, "The Zeth executable is not a Linux ELF image."},
        {"too short", {{"velkaris", "\x7F" "ELF"}}, "The Zeth executable is too small to be a Linux ELF image."},
    };
    for (const Case& c : cases) {
        QString message;
        // The cases share one install folder, so a folder left behind by one would also fail the
        // rows after it.
        auto staged = Stage(BuildArchive(c.entries), &message);
        EXPECT_EQ(message, QString::fromUtf8(c.expected)) << c.name;
        // An accepted archive still has its staging folder at this point; it has to be disposed of
        // before the listing below can be expected to show velkaris alone.
        if (staged)
            staged->Dispose();
        EXPECT_EQ(InstallEntries(), QStringList{"velkaris"}) << c.name << ": a staging folder was left";
    }
}

TEST_F(UpdateStaging, ChecksumAndDigestForms)
{
    const QByteArray archive = BuildArchive({{"velkaris", ElfImage("new")}});
    const QByteArray hash = StagingSha(archive).toLatin1();
    const char* const mismatch = "The Zeth archive SHA-256 does not match its checksum file.";
    // Each row sets a checksum, a digest or both. Where both are set they must both match: a right
    // checksum does not excuse a wrong digest, nor a right digest a wrong checksum, and the
    // expected message tells which one failed.
    struct Case
    {
        const char* name;
        std::optional<QByteArray> checksum;
        std::optional<QString> digest;
        const char* expected;
    } cases[] = {
        {"upper case, two blanks, star, line break", hash + "  *Velkaris.Zeth-linux-x64.zip\n", std::nullopt, ""},
        {"lower case, one blank", hash.toLower() + " Velkaris.Zeth-linux-x64.zip", std::nullopt, ""},
        {"surrounded by white space", "\n\t" + hash + "\tVelkaris.Zeth-linux-x64.zip \r\n", std::nullopt, ""},
        {"another file's name", hash + "  other.zip\n", std::nullopt, mismatch},
        {"the name in other case", hash + "  velkaris.zeth-linux-x64.zip\n", std::nullopt, mismatch},
        {"two lines of digests", hash + "  Velkaris.Zeth-linux-x64.zip\n" + hash + "  Velkaris.Zeth-linux-x64.zip\n",
         std::nullopt, mismatch},
        {"another digest", QByteArray(64, 'A') + "  Velkaris.Zeth-linux-x64.zip\n", std::nullopt, mismatch},
        {"no blank before the name", hash + "Velkaris.Zeth-linux-x64.zip", std::nullopt, mismatch},
        {"digest differs", std::nullopt, QString(64, u'A'),
         "The Zeth archive hash differs from the GitHub release digest."},
        {"digest differs, checksum right", hash + "  Velkaris.Zeth-linux-x64.zip", QString(64, u'A'),
         "The Zeth archive hash differs from the GitHub release digest."},
        {"digest right, checksum wrong", "0  Velkaris.Zeth-linux-x64.zip", QString::fromLatin1(hash.toLower()), mismatch},
    };
    for (const Case& c : cases) {
        QString message;
        auto staged = Stage(archive, &message, c.checksum, c.digest);
        EXPECT_EQ(message, QString::fromUtf8(c.expected)) << c.name;
        if (staged)
            staged->Dispose();
        EXPECT_EQ(InstallEntries(), QStringList{"velkaris"}) << c.name;
    }
    QString message;
    // The digest defaults to the true one here, so the size, one byte more than what the server
    // sends, is the only thing that disagrees.
    Stage(archive, &message, std::nullopt, std::nullopt, archive.size() + 1);
    EXPECT_EQ(message, "The downloaded Zeth archive size differs from the release metadata.");
    EXPECT_EQ(InstallEntries(), QStringList{"velkaris"});
}

TEST_F(UpdateStaging, StagedBundleLayoutModesAndManifest)
{
    const QByteArray program = ElfImage("new");
    // Set-user-id and world-writable in the archive: the modes there are never used.
    const QByteArray archive = BuildArchive({{"velkaris", program, 0104777}});
    QString message;
    auto staged = Stage(archive, &message);
    ASSERT_TRUE(staged) << message.toStdString();
    const QString stage = staged->StageDirectory;
    EXPECT_TRUE(UpdateService::IsOwnedStagingDirectory(m_install, stage));
    // The anchors matter: the name must be the prefix and exactly 32 lower-case hex digits, with
    // nothing before or after.
    EXPECT_TRUE(QFileInfo(stage).fileName().contains(QRegularExpression("^\\.velkaris-zeth-update-[0-9a-f]{32}$")));
    EXPECT_EQ(StagingMode(stage), 0700u);
    EXPECT_EQ(StagingMode(stage + "/bundle/velkaris"), 0755u);
    EXPECT_EQ(ReadFileBytes(stage + "/bundle/velkaris"), program);
    // The archive is only needed until its program is unpacked, so a finished stage no longer
    // holds it.
    EXPECT_FALSE(QFileInfo::exists(stage + "/download.zip"));
    const QByteArray manifest = ReadFileBytes(stage + "/bundle-manifest.json");
    EXPECT_EQ(StagingMode(stage + "/bundle-manifest.json"), 0600u);
    // Compared byte for byte, since ManifestSha256 is taken over these exact bytes: another key
    // order or an added blank would change the hash. The length here is 67, the 64 bytes of the
    // ELF header and the three of "new".
    EXPECT_EQ(manifest, "{\"version\":\"0.2.0\",\"archiveSha256\":\"" + StagingSha(archive).toLatin1()
                            + "\",\"files\":[{\"name\":\"velkaris\",\"length\":" + QByteArray::number(program.size())
                            + ",\"sha256\":\"" + StagingSha(program).toLatin1() + "\"}]}");
    EXPECT_EQ(staged->ManifestSha256, StagingSha(manifest));
    EXPECT_EQ(staged->ArchiveSha256, StagingSha(archive));

    const auto read = UpdateService::ReadManifest(stage, staged->ManifestSha256);
    EXPECT_EQ(read.Version, "0.2.0");
    // Asserted and not merely expected, because the lines below dereference Files and its first
    // element.
    ASSERT_TRUE(read.Files);
    ASSERT_EQ(read.Files->size(), 1u);
    EXPECT_EQ(*read.Files->front(), (Demo::Update::BundleFile{"velkaris", program.size(), StagingSha(program)}));
    EXPECT_NO_THROW(UpdateService::VerifyBundleManifest(stage + "/bundle", read));

    // Released without a hand-over, the folder goes; after one it stays for the helper.
    staged->HandedOff = true;
    // Both ways of releasing the update are tried after the hand-over, first Dispose and then the
    // destructor, and neither may remove the folder.
    staged->Dispose();
    EXPECT_TRUE(QFileInfo::exists(stage));
    staged.reset();
    EXPECT_TRUE(QFileInfo::exists(stage));
    auto second = Stage(archive, &message);
    ASSERT_TRUE(second);
    const QString secondStage = second->StageDirectory;
    // HandedOff was not set on this one, so the destructor alone has to delete the folder, without
    // a call to Dispose.
    second.reset();
    EXPECT_FALSE(QFileInfo::exists(secondStage));
}

TEST_F(UpdateStaging, ManifestTamperingIsRefused)
{
    QString message;
    auto staged = Stage(BuildArchive({{"velkaris", ElfImage("new")}}), &message);
    ASSERT_TRUE(staged) << message.toStdString();
    const QString stage = staged->StageDirectory;
    const QString manifestPath = stage + "/bundle-manifest.json";
    const QByteArray manifest = ReadFileBytes(manifestPath);
    // Read while the manifest is still intact; the bundle checks at the end use this copy after
    // the file on disk has been overwritten.
    const auto read = UpdateService::ReadManifest(stage, staged->ManifestSha256);

    QByteArray changed = manifest;
    // Turns the version into 1.2.0. The length stays the same and the JSON stays well formed, so
    // only the hash can give the change away.
    changed[changed.indexOf("0.2.0")] = '1';
    struct Case
    {
        const char* name;
        QByteArray bytes;
        // Left empty, it makes the loop hash the row's own bytes. The hash then matches and the
        // refusal has to come from another check, here the size.
        QString expectedSha;
        const char* expected;
    } cases[] = {
        {"8,193 bytes", manifest + QByteArray(8193 - manifest.size(), ' '), QString(), "The staged bundle manifest has an invalid size."},
        {"8,192 bytes", manifest + QByteArray(8192 - manifest.size(), ' '), StagingSha(manifest + QByteArray(8192 - manifest.size(), ' ')), ""},
        {"empty", QByteArray(), QString(), "The staged bundle manifest has an invalid size."},
        {"one byte changed", changed, staged->ManifestSha256, "The staged bundle manifest changed after download."},
        {"null document", "null", StagingSha("null"), "The staged bundle manifest is invalid."},
    };
    // The two padded rows fix the size limit: blanks after the JSON are harmless, so 8,192 bytes
    // are read and 8,193 are refused. The null document has a matching hash and an acceptable
    // size, and fails only because it holds no manifest object.
    for (const Case& c : cases) {
        QFile::remove(manifestPath);
        WriteFileBytes(manifestPath, c.bytes);
        const QString sha = c.expectedSha.isEmpty() ? StagingSha(c.bytes) : c.expectedSha;
        EXPECT_EQ(ErrorMessage([&] { UpdateService::ReadManifest(stage, sha); }), QString::fromUtf8(c.expected)) << c.name;
    }

    WriteFileBytes(stage + "/bundle/extra", "x");
    EXPECT_EQ(ErrorMessage([&] { UpdateService::VerifyBundleManifest(stage + "/bundle", read); }),
              "The staged bundle is incomplete or contains unexpected files.");
    // The extra file has to go first, or its error would hide the one expected for the changed
    // program.
    QFile::remove(stage + "/bundle/extra");
    QFile::remove(stage + "/bundle/velkaris");
    // "nwe" is as long as "new", so the file keeps its name and its 67 bytes and differs only in
    // its hash.
    WriteFileBytes(stage + "/bundle/velkaris", ElfImage("nwe"));
    EXPECT_EQ(ErrorMessage([&] { UpdateService::VerifyBundleManifest(stage + "/bundle", read); }),
              "The staged bundle file failed validation: velkaris.");
    // The altered program is still on disk, yet the expected message is about the manifest: a
    // missing file list is reported before file contents are looked at.
    Demo::Update::BundleManifest noFiles = read;
    noFiles.Files.reset();
    EXPECT_EQ(ErrorMessage([&] { UpdateService::VerifyBundleManifest(stage + "/bundle", noFiles); }),
              "The staged bundle manifest does not match the release.");
}

TEST_F(UpdateStaging, RefusesWhatItCannotUpdate)
{
    QString message;
    const QByteArray archive = BuildArchive({{"velkaris", ElfImage("new")}});
    m_server.Route(DownloadPath("v0.2.0"), TestReply{200, archive});
    // Built by hand because the fixture's Stage always passes the proper executable path, and here
    // the path is what varies.
    UpdateRelease release;
    release.Version = "0.2.0";
    release.TagName = "v0.2.0";
    release.ReleasePageUri = m_server.Base() + PagePath("v0.2.0");
    release.ArchiveUri = m_server.Base() + DownloadPath("v0.2.0");
    release.ArchiveSize = archive.size();
    release.ApiSha256 = StagingSha(archive);
    auto stageWith = [&](const QString& executable) {
        return ErrorMessage([&] { UpdateService::Stage(*Client(m_server), release, executable, {}); });
    };
    // No file of this name exists, so the message also shows that the name is checked before the
    // file is looked for.
    EXPECT_EQ(stageWith(m_install + "/velkaris.bin"),
              "The Zeth update protocol expects the installed executable to be named velkaris.");
    EXPECT_EQ(stageWith(m_install + "/Velkaris"),
              "The Zeth update protocol expects the installed executable to be named velkaris.");
    // Now the name is right but the file is gone, which moves the refusal on to the existence
    // check. The file is put back afterwards, or the later cases would stop here too.
    QFile::remove(m_install + "/velkaris");
    EXPECT_TRUE(stageWith(m_install + "/velkaris").startsWith("The installed Velkaris executable was not found."));
    WriteFileBytes(m_install + "/velkaris", ElfImage("installed"));
    UpdateRelease bare = release;
    // Only the tag loses its "v"; the version and addresses stay as they were, so the tag alone
    // makes the metadata invalid.
    bare.TagName = "0.2.0";
    EXPECT_EQ(ErrorMessage([&] { UpdateService::Stage(*Client(m_server), bare, m_install + "/velkaris", {}); }),
              "The update release metadata failed validation.");

    if (::geteuid() != 0) { // the superuser may write anywhere
        ::chmod(m_install.toLocal8Bit().constData(), 0555);
        // Mode 0555 lets the folder be read but not added to, so no staging folder can be made in
        // it. The mode is restored afterwards so that the folder can be changed again.
        EXPECT_EQ(stageWith(m_install + "/velkaris"),
                  "The installed Velkaris folder is not writable; update it with the system's package manager.");
        ::chmod(m_install.toLocal8Bit().constData(), 0755);
    }
    EXPECT_EQ(InstallEntries(), QStringList{"velkaris"});
}

TEST_F(UpdateStaging, DeletionRemovesLinksNeverWhatTheyPointTo)
{
    const QString outside = m_folder.Path() + "/outside";
    QDir().mkpath(outside);
    WriteFileBytes(outside + "/keep.txt", "keep");
    // Made by hand in the form the service gives its own folders, the prefix and 32 hex digits, so
    // that deletion accepts it.
    const QString stage = m_install + "/.velkaris-zeth-update-0123456789abcdef0123456789abcdef";
    QDir().mkpath(stage + "/helper/deeper");
    WriteFileBytes(stage + "/helper/deeper/file", "x");
    ::symlink(outside.toLocal8Bit().constData(), (stage + "/helper/link-to-folder").toLocal8Bit().constData());
    ::symlink((outside + "/keep.txt").toLocal8Bit().constData(), (stage + "/link-to-file").toLocal8Bit().constData());
    ::chmod((stage + "/helper/deeper").toLocal8Bit().constData(), 0500);

    // The tree holds a link to a folder, a link to a file and a subfolder of mode 0500. An
    // ordinary user cannot remove a file from such a subfolder until it is made writable, so
    // deletion has to deal with that as well. The trailing slash must not stop the path from being
    // recognised.
    UpdateService::DeleteOwnedStagingDirectory(m_install, stage + "/");
    EXPECT_FALSE(QFileInfo::exists(stage));
    EXPECT_EQ(ReadFileBytes(outside + "/keep.txt"), "keep");
    EXPECT_TRUE(QFileInfo(outside).isDir());

    // The staging name itself a link: the link goes, the folder it names stays.
    ::symlink(outside.toLocal8Bit().constData(), stage.toLocal8Bit().constData());
    // The path has no trailing slash this time; with one, the system would resolve it through the
    // link to the outside folder.
    UpdateService::DeleteOwnedStagingDirectory(m_install, stage);
    EXPECT_FALSE(QFileInfo(stage).isSymLink());
    EXPECT_EQ(ReadFileBytes(outside + "/keep.txt"), "keep");

    // Not a direct child of the install folder, or not named so: never touched.
    const QString nested = m_install + "/sub/.velkaris-zeth-update-0123456789abcdef0123456789abcdef";
    QDir().mkpath(nested);
    const QString misnamed = m_install + "/velkaris-zeth-update-0123456789abcdef0123456789abcdef";
    QDir().mkpath(misnamed);
    // The first folder has the right name but the wrong parent, the second lacks the leading dot,
    // and the third fails on both counts. Deletion is expected to do nothing for them, without
    // throwing.
    for (const QString& folder : {nested, misnamed, outside}) {
        EXPECT_FALSE(UpdateService::IsOwnedStagingDirectory(m_install, folder)) << folder.toStdString();
        UpdateService::DeleteOwnedStagingDirectory(m_install, folder);
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    }
    // Paths are tidied before they are compared: "sub/.." drops out and the slash after the
    // install folder is ignored. No such folder exists, so the path alone decides. Any suffix will
    // do, even "x", but the bare prefix below is refused.
    EXPECT_TRUE(UpdateService::IsOwnedStagingDirectory(m_install + "/", m_install + "/sub/../.velkaris-zeth-update-x"));
    EXPECT_FALSE(UpdateService::IsOwnedStagingDirectory(m_install, m_install + "/.velkaris-zeth-update-"));
}

} // namespace
} // namespace Velkaris::Testing
