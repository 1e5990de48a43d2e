// The version store's manifest under mutation, ours as captures write it and the old
// edition's: listing a file's versions and reading each listed one reads or refuses with
// the store's own errors, and changes nothing on disk.

#include "MutationSupport.h"

#include "platform/Crypto.h"
#include "storage/VersionHistory.h"

#include <gtest/gtest.h>

#include <QDir>

#include <memory>

namespace Velkaris::Testing::Mutation {
namespace {

using namespace Velkaris::Demo;

struct VersionProfile
{
    TempFolder folder;
    std::unique_ptr<VersionHistory> store;
    QString document;
    std::vector<QByteArray> manifests;

    VersionProfile()
    {
        store = std::make_unique<VersionHistory>(folder.File(QStringLiteral("versions")), 1'048'576, 4'194'304,
                                                 folder.File(QStringLiteral("legacy")));
        document = folder.File(QStringLiteral("docs/заметки.txt"));
        QDir().mkpath(folder.File(QStringLiteral("docs")));
        const QString other = folder.File(QStringLiteral("docs/other.log"));
        const std::pair<QByteArray, std::optional<TextEncodingKind>> contents[] = {
            {"first", std::nullopt},
            {"second\r\nстрока", TextEncodingKind::Utf8Bom},
            {QByteArray(3000, 'x'), TextEncodingKind::Windows1251},
        };
        for (const auto& [bytes, encoding] : contents) {
            WriteFileBytes(document, bytes);
            store->CaptureCore(document, encoding, std::nullopt, {});
            manifests.push_back(ReadFileBytes(store->ManifestPath()));
        }
        WriteFileBytes(other, "other file");
        store->CaptureCore(other, std::nullopt, std::nullopt, {});
        manifests.push_back(ReadFileBytes(store->ManifestPath()));
    }

    // Lists the document's versions and reads the first few listed, as a user opens them
    // (their blobs verify, or the read is refused). Each read finds its version in the
    // manifest again, so reading all of thousands of listed versions would only measure that.
    void ListAndRead() const
    {
        std::vector<VersionSnapshot> listed = store->List(document, {});
        if (listed.size() > 4)
            listed.resize(4);
        for (const VersionSnapshot& snapshot : listed) {
            try {
                store->Read(document, snapshot, {});
            } catch (const Platform::Error& error) {
                if (error.Kind() != Platform::ErrorKind::InvalidData)
                    throw;
            }
        }
    }
};

TEST(VersionStoreMutation, DamagedManifestIsRefusedAndChangesNothing)
{
    auto profile = std::make_shared<VersionProfile>();
    std::vector<QByteArray> corpus = profile->manifests;
    RunReader(FileReaderCase("version-manifest", profile->folder.Path(), profile->store->ManifestPath(),
                             std::move(corpus), [profile] { profile->ListAndRead(); }));
}

// The old edition's manifest is only read; its writer is not part of this program, so its
// corpus is written here in its layout: a "versions" array of entries with a path, a
// 16-digit id, the content's SHA-256, the size, the capture time and an encoding name.
TEST(VersionStoreMutation, DamagedOldEditionManifestIsRefusedAndChangesNothing)
{
    auto profile = std::make_shared<VersionProfile>();
    const QString legacy = profile->folder.File(QStringLiteral("legacy"));
    QDir().mkpath(legacy + QStringLiteral("/blobs"));
    const QByteArray oldContent = "old content";
    const QString sum = Platform::Sha256Hex(oldContent, false);
    WriteFileBytes(legacy + QStringLiteral("/blobs/") + sum, oldContent);
    const QByteArray path = profile->document.toUtf8();
    auto entry = [&](const char* id, const char* captured, const char* encoding) -> QByteArray {
        return "{\"path\": \"" + path + "\", \"id\": \"" + id + "\", \"checksum\": \"" + sum.toUtf8()
               + "\", \"bytes\": 11, \"captured_millis\": " + captured + ", \"encoding\": \"" + encoding + "\"}";
    };
    const QByteArray one = "{\"versions\": [" + entry("0123456789abcdef", "1000", "Windows1251") + "]}";
    const QByteArray two = "{\"versions\": [" + entry("0123456789abcdef", "1000", "utf8") + ",\n"
                           + entry("1123456789abcdef", "1765000000000", "Utf16LittleEndian") + "], \"other\": [1, 2]}";
    const QString manifest = legacy + QStringLiteral("/manifest.json");
    WriteFileBytes(manifest, one);
    RunReader(FileReaderCase("version-manifest-old-edition", profile->folder.Path(), manifest, {one, two},
                             [profile] { profile->ListAndRead(); }));
}

} // namespace
} // namespace Velkaris::Testing::Mutation
