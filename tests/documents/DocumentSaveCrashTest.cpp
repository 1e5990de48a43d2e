// A save killed at any of its file steps (the process ends before the step acts, as on a
// crash or power cut after the earlier steps reached the disk) never costs the document:
// its path holds the old or the new content whole, leftovers are named as saves name them,
// and the next save of what is on disk goes through.
#include "SaveTestSupport.h"
#include "common/TestSupport.h"
#include "documents/DocumentFiles.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace Velkaris::Demo;
using Velkaris::Testing::Emulate;
using Velkaris::Testing::Entries;
using Velkaris::Testing::FileSystemKind;
using Velkaris::Testing::NameOf;
using Velkaris::Testing::ReadFileBytes;
using Velkaris::Testing::Save;
using Velkaris::Testing::StampOf;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::WriteFileBytes;
namespace Faults = Platform::Faults;

namespace {

constexpr int DiedAtTheStep = 0; // Faults::ExitNth ends the process with 0
constexpr int SaveFinished = 3;
constexpr int SaveFailed = 4;

// Runs the save in a child that dies at the step; the child's exit code.
int SaveDyingAt(int step, FileSystemKind kind, const QString& target, const QString& text, const FileStamp& expected)
{
    const pid_t child = ::fork();
    if (child == 0) {
        Emulate(kind);
        Faults::ExitNth(step);
        try {
            Save(target, text, expected);
        } catch (...) {
            ::_exit(SaveFailed);
        }
        ::_exit(SaveFinished);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(DocumentSaveCrash, ADeathAtEveryStepLeavesTheOldOrTheNewDocument)
{
    const QByteArray oldContent = QByteArray("old line\n").repeated(1000);
    const QString newText = QStringLiteral("новая строка\n").repeated(2000);
    const QByteArray newContent = newText.toUtf8();
    const QRegularExpression staged(QStringLiteral("^\\.doc\\.txt\\.[0-9a-f]{32}\\.pending$"));
    const QRegularExpression backup(QStringLiteral("^\\.velkaris-replaced-[0-9a-f]{32}\\.bak$"));
    const QRegularExpression lock(QStringLiteral("^\\.velkaris-save-[0-9A-F]{64}\\.lock$"));

    for (const FileSystemKind kind : {FileSystemKind::Links, FileSystemKind::NoLinks, FileSystemKind::NoLinksNoExchange}) {
        bool finished = false;
        for (int step = 1; step <= 30 && !finished; ++step) {
            SCOPED_TRACE(std::string(NameOf(kind)) + ", died at step " + std::to_string(step));
            TempFolder folder;
            const QString target = folder.File(QStringLiteral("doc.txt"));
            WriteFileBytes(target, oldContent);
            const int exit = SaveDyingAt(step, kind, target, newText, StampOf(target));
            ASSERT_TRUE(exit == DiedAtTheStep || exit == SaveFinished) << "exit code " << exit;
            finished = exit == SaveFinished;

            int oldCopies = 0;
            for (const QString& name : Entries(folder.Path())) {
                const QString path = folder.File(name);
                if (name == QStringLiteral("doc.txt") || lock.match(name).hasMatch())
                    continue;
                const QByteArray content = ReadFileBytes(path);
                if (backup.match(name).hasMatch()) {
                    EXPECT_TRUE(content == oldContent) << "a backup that is not the old document";
                    ++oldCopies;
                } else if (staged.match(name).hasMatch()) {
                    // A staged file the save never finished, or the old content it displaced.
                    EXPECT_TRUE(content.isEmpty() || content == newContent || content == oldContent) << "a damaged staged file";
                    oldCopies += content == oldContent;
                } else {
                    ADD_FAILURE() << "a file no save names so: " << name.toStdString();
                }
            }

            if (!QFileInfo::exists(target)) {
                // Only where the old content can neither get a second name nor swap with the
                // new one is there an instant when it has moved aside and the new one is not
                // yet in place; then it is whole under its backup name.
                EXPECT_EQ(kind, FileSystemKind::NoLinksNoExchange) << "the document is missing";
                EXPECT_EQ(oldCopies, 1) << "the document is missing and no copy holds it";
                continue;
            }
            const QByteArray content = ReadFileBytes(target);
            EXPECT_TRUE(content == oldContent || content == newContent) << "a damaged document";
            if (finished) {
                EXPECT_TRUE(content == newContent);
                EXPECT_EQ(Entries(folder.Path()), QStringList{QStringLiteral("doc.txt")});
            }
            // The dead save's lock holds nothing up: saving what is on disk goes through.
            EXPECT_NO_THROW(Save(target, QStringLiteral("after"), StampOf(target)));
            EXPECT_EQ(ReadFileBytes(target), QByteArray("after"));
        }
        EXPECT_TRUE(finished) << NameOf(kind) << ": the save never finished";
    }
}
