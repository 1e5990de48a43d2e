// Encrypted tab files (".vke") come from anywhere. Reading one (size and header checks, the
// hint without the password) and decrypting it read or refuse with the file's one
// invalid-data error, whatever the bytes.

#include "MutationSupport.h"

#include "documents/EncryptedTabFile.h"

#include <gtest/gtest.h>

#include <memory>

namespace Velkaris::Testing::Mutation {
namespace {

using namespace Velkaris::Demo;

const QString c_vkePassword = QStringLiteral("пароль-1");

// Files as the writer makes them: an empty text without a hint, a text with a hint, and a
// longer text with a long hint. Every one costs a key derivation, so they are made once.
const std::vector<QByteArray>& EncryptedCorpus()
{
    static const std::vector<QByteArray> corpus = [] {
        std::vector<QByteArray> made;
        made.push_back(EncryptedTabFile::Encrypt(QString(), c_vkePassword, QString()));
        made.push_back(EncryptedTabFile::Encrypt(QStringLiteral("секрет\nsecond line"), c_vkePassword,
                                                 QStringLiteral("подсказка")));
        made.push_back(EncryptedTabFile::Encrypt(QString(2000, u'ж'), c_vkePassword, QString(300, u'h')));
        return made;
    }();
    return corpus;
}

TEST(EncryptedTabFileMutation, DamagedFileIsRefusedWhenReadAndItsHintTaken)
{
    auto folder = std::make_shared<TempFolder>();
    const QString path = folder->File(QStringLiteral("tab.vke"));
    ReaderCase readerCase = FileReaderCase("encrypted-tab-file", folder->Path(), path, EncryptedCorpus(), [folder, path] {
        EncryptedTabFile::ReadHint(EncryptedTabFile::Read(path, {}));
    });
    // The file is read from its start to its recorded length: a short one ends the stream.
    readerCase.RefusalKinds.push_back(Platform::ErrorKind::EndOfStream);
    RunReader(readerCase);
}

// Decrypting derives the key first (600,000 rounds), so the normal suite decrypts only a few
// dozen mutations, and the longer mode one in two hundred of the inputs it is asked for.
TEST(EncryptedTabFileMutation, DamagedFileIsRefusedWhenDecrypted)
{
    ReaderCase readerCase;
    readerCase.Name = "encrypted-tab-decrypt";
    readerCase.Corpus = EncryptedCorpus();
    readerCase.NormalInputs = 24;
    readerCase.LongModeDivisor = 200;
    readerCase.TruncateUpTo = -1;
    readerCase.Read = [](const QByteArray& input) { EncryptedTabFile::Decrypt(input, c_vkePassword); };
    RunReader(readerCase);
}

} // namespace
} // namespace Velkaris::Testing::Mutation
