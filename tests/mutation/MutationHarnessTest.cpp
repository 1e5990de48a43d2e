// The harness itself: the same seed gives the same inputs, and every kind of fault it is
// there to find is reported (or, for a hang, ends the process with the input saved).

#include "MutationSupport.h"

#include "common/ChildProcess.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QDir>

#include <fcntl.h>
#include <thread>

namespace Velkaris::Testing::Mutation {
namespace {

using Demo::Platform::Error;
using Demo::Platform::ErrorKind;

// The second entry starts with a zero byte, so its length is given: 4 raw bytes and the 14
// characters of " binary header" make 18. Without the length the text would end at that first byte
// and the entry would be empty.
const std::vector<QByteArray> c_harnessCorpus{R"({"name": "value", "list": [1, 2.5, -3], "nested": {"flag": true}})",
                                               QByteArray("\x00\x01\x02\x03 binary header", 18)};

TEST(MutationHarness, TheSameSeedMakesTheSameInputs)
{
    // Each call builds its own mutator, so no state carries over from one sequence to the next and
    // the seed is the one thing that differs between them.
    auto inputs = [](std::uint64_t seed) {
        Mutator mutator(seed, c_harnessCorpus);
        std::vector<QByteArray> made;
        for (int i = 0; i < 500; ++i)
            made.push_back(mutator.Next());
        return made;
    };
    const std::vector<QByteArray> first = inputs(7);
    EXPECT_EQ(first, inputs(7));
    EXPECT_NE(first, inputs(8));
    // Mutations change their input (a few may by chance give it back).
    const auto unchanged = std::count_if(first.begin(), first.end(), [](const QByteArray& input) {
        return std::find(c_harnessCorpus.begin(), c_harnessCorpus.end(), input) != c_harnessCorpus.end();
    });
    // Fewer than 25 of the 500 inputs, under 5%, may equal an entry of the corpus.
    EXPECT_LT(unchanged, 25);
}

// The failures one run of the case reports, joined.
std::string ReportedFaults(ReaderCase readerCase)
{
    // These settings replace whatever the caller put in the same fields; its Read and AfterEach
    // stay. ExpectSomeRead is off because several cases throw on every input, so no input of
    // theirs is ever read.
    readerCase.Name = "harness-test";
    readerCase.Corpus = c_harnessCorpus;
    readerCase.NormalInputs = 3;
    readerCase.TruncateUpTo = -1;
    readerCase.ExpectSomeRead = false;
    // The variable is taken away for this run, so that a value set for the whole test process does
    // not reach the small case here. It is put back below; a null value means it was not set and
    // stays so.
    const QByteArray previous = qgetenv("VELKARIS_MUTATION_INPUTS");
    qunsetenv("VELKARIS_MUTATION_INPUTS");
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // Failures raised on this thread go into the results instead of failing the calling test.
        // The inner scope ends the interception before the results are read.
        RunReader(readerCase);
    }
    if (!previous.isNull())
        qputenv("VELKARIS_MUTATION_INPUTS", previous);
    std::string text;
    for (int i = 0; i < results.size(); ++i)
        text += std::string(results.GetTestPartResult(i).message()) + "\n";
    return text;
}

TEST(MutationHarness, EveryKindOfFaultIsReported)
{
    // Declared before the table because one reader keeps a reference to it and adds a descriptor
    // on each call.
    std::vector<int> leaked;
    const struct
    {
        const char* what;
        std::function<void(const QByteArray&)> read;
        std::function<std::string()> afterEach;
        // Text that must occur in the joined failures; an empty string means that the run must
        // report nothing.
        const char* reported;
    } cases[] = {
        {"a refusal of the reader's kind", [](const QByteArray&) { throw Error(ErrorKind::Json, QStringLiteral("bad")); },
         {}, ""},
        {"another error kind", [](const QByteArray&) { throw Error(ErrorKind::Argument, QStringLiteral("bad")); }, {},
         "an error of kind"},
        {"a refusal without a message", [](const QByteArray&) { throw Error(ErrorKind::InvalidData, QString()); }, {},
         "without a message"},
        {"a foreign exception", [](const QByteArray&) { throw std::out_of_range("index"); }, {}, "foreign exception"},
        {"an unbounded allocation",
         [](const QByteArray& input) {
             // Asks for at least 536,870,912 bytes in one piece. Where the allocator refuses it,
             // Qt throws std::bad_alloc and the next line is not reached.
             QByteArray huge(qsizetype(512) * 1024 * 1024 + input.size(), Qt::Uninitialized);
             huge[0] = 'x';
         },
         {}, "memory cap"},
        {"a descriptor left open",
         [&leaked](const QByteArray&) { leaked.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }, {},
         "descriptor(s) left open"},
        {"a check of the case's own", [](const QByteArray&) {}, [] { return std::string("changed on disk: x"); },
         "changed on disk: x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReaderCase readerCase;
        readerCase.Read = c.read;
        readerCase.AfterEach = c.afterEach;
        const std::string reported = ReportedFaults(readerCase);
        if (*c.reported == '\0')
            EXPECT_EQ(reported, "");
        else
            EXPECT_NE(reported.find(c.reported), std::string::npos) << reported;
    }
    // Closed only after the runs: a descriptor closed inside the reader would leave no fault to
    // report.
    for (int fd : leaked)
        ::close(fd);
}

TEST(MutationHarness, DiskChangesAreFoundInTheTree)
{
    TempFolder folder;
    WriteFileBytes(folder.File(QStringLiteral("a")), "one");
    QDir().mkpath(folder.File(QStringLiteral("sub")));
    const TreeContents before = ReadTree(folder.Path());
    EXPECT_EQ(CompareTrees(before, ReadTree(folder.Path())), "");
    // An empty file is enough: its presence alone must count as a change.
    WriteFileBytes(folder.File(QStringLiteral("sub/new")), "");
    EXPECT_NE(CompareTrees(before, ReadTree(folder.Path())).find("added on disk"), std::string::npos);
    QFile::remove(folder.File(QStringLiteral("sub/new")));
    // The new text is as long as the old one, so a comparison of sizes alone would miss it.
    WriteFileBytes(folder.File(QStringLiteral("a")), "two");
    EXPECT_NE(CompareTrees(before, ReadTree(folder.Path())).find("changed on disk"), std::string::npos);
    QFile::remove(folder.File(QStringLiteral("a")));
    EXPECT_NE(CompareTrees(before, ReadTree(folder.Path())).find("removed on disk"), std::string::npos);
}

VELKARIS_TEST_CHILD(MutationHang)
{
    ReaderCase readerCase;
    readerCase.Name = "harness-hang";
    readerCase.Corpus = {QByteArray("stuck")};
    // No mutations are asked for, so the input that hangs is the corpus entry itself, which the
    // parent test compares with the saved file.
    readerCase.NormalInputs = 0;
    readerCase.TimeLimit = std::chrono::milliseconds(300);
    readerCase.Read = [](const QByteArray&) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    };
    RunReader(readerCase);
    // If the reader did return, exit code 0 would fail the parent's check for -1.
    std::_Exit(0); // not reached: the watchdog ends the process
}

TEST(MutationHarness, AHangEndsTheProcessWithTheInputSaved)
{
    TempFolder faults;
    const QByteArray previous = qgetenv("VELKARIS_MUTATION_FAULTS");
    // Set before the child starts, because it takes its environment from this process at that
    // moment.
    qputenv("VELKARIS_MUTATION_FAULTS", faults.Path().toLocal8Bit());
    ChildProcess child("MutationHang", "VELKARIS_MUTATION_HANG", "1");
    EXPECT_EQ(child.ExitCode(), -1) << "aborted";
    if (previous.isNull())
        qunsetenv("VELKARIS_MUTATION_FAULTS");
    else
        qputenv("VELKARIS_MUTATION_FAULTS", previous);
    const QStringList saved = QDir(faults.Path()).entryList(QDir::Files);
    // An assertion that stops the test, since the lines below index the first name.
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(saved[0].startsWith(QStringLiteral("harness-hang-")));
    EXPECT_EQ(ReadFileBytes(faults.File(saved[0])), "stuck");
}

} // namespace
} // namespace Velkaris::Testing::Mutation
