#pragma once

// The deterministic mutation harness for readers of outside bytes (profile files, documents,
// launch messages). A reader case names a reader, gives valid inputs made by the matching
// writer, and reads one input: it returns when the input reads to a valid record and throws
// the reader's own error when it refuses it. The harness feeds it the corpus, every
// truncation of each small corpus input, and a seeded stream of mutations of the corpus, and
// counts as a fault anything else: another exception or error kind, an empty message, an
// input over the time limit (a watchdog ends the process with the input saved), an input
// over the memory cap (where the binary installs one), a file descriptor left open, or a
// failed check of the case's own.
//
// Figures and reproduction: VELKARIS_MUTATION_INPUTS (mutations per reader, default the
// case's normal count) and VELKARIS_MUTATION_SEED (default 1) choose the run; every fault's
// input is written to VELKARIS_MUTATION_FAULTS (default <temp>/velkaris-mutation-faults) and
// its file named in the failure. The sanitizer build runs a quarter of the normal inputs
// (the start of the same stream) with four times the time limit.

#include "platform/Errors.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace Velkaris::Testing::Mutation {

// A small deterministic generator (splitmix64): the same seed gives the same inputs on every
// machine and library version.
class Random
{
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next();
    // Uniform in [0, bound); 0 when bound is 0.
    std::uint64_t Below(std::uint64_t bound);
    bool OneIn(std::uint64_t n) { return Below(n) == 0; }

private:
    std::uint64_t m_state;
};

// Makes mutated inputs from a corpus of valid ones.
class Mutator
{
public:
    Mutator(std::uint64_t seed, std::vector<QByteArray> corpus);

    // One to three stacked mutations of a corpus input; Describe() says which.
    QByteArray Next();
    const std::string& Describe() const { return m_description; }

    // The single mutations, public for the harness's own tests.
    QByteArray FlipBits(QByteArray input);
    QByteArray InsertBytes(QByteArray input);
    QByteArray DeleteRange(QByteArray input);
    QByteArray Truncate(QByteArray input);
    QByteArray Splice(const QByteArray& input);
    QByteArray NumberAtLimit(QByteArray input);
    QByteArray DeepNesting(QByteArray input);
    QByteArray HugeLength(QByteArray input);
    QByteArray DuplicateRange(QByteArray input);
    QByteArray BadUtf8(QByteArray input);

private:
    QByteArray MutateOnce(const QByteArray& input);
    qsizetype Position(const QByteArray& input, bool biasToHead);

    Random m_random;
    std::vector<QByteArray> m_corpus;
    std::string m_description;
};

// What a run did.
struct Figures
{
    std::int64_t Inputs = 0;
    std::int64_t Read = 0;    // read to a valid record
    std::int64_t Refused = 0; // refused with the reader's own error
    std::int64_t Faults = 0;
    double Seconds = 0;
};

// Per-input memory: the binary may install a cap (tests/mutation does). Begin starts
// counting the calling thread's allocations; End stops and says whether the cap was hit
// and how many bytes were asked for.
struct AllocationCap
{
    std::function<void(std::int64_t capBytes)> Begin;
    std::function<std::pair<bool, std::int64_t>()> End;
};
void InstallAllocationCap(AllocationCap cap);

struct ReaderCase
{
    std::string Name;                  // file-name safe: it names saved inputs
    std::vector<QByteArray> Corpus;    // valid inputs, made by the writer
    std::function<void(const QByteArray&)> Read;
    // The error kinds that mean "refused"; anything else is a fault.
    std::vector<Demo::Platform::ErrorKind> RefusalKinds{Demo::Platform::ErrorKind::Json,
                                                        Demo::Platform::ErrorKind::InvalidData};
    std::int64_t NormalInputs = 3000;  // mutations in the normal suite
    // The share of VELKARIS_MUTATION_INPUTS a slow reader takes in the longer mode.
    std::int64_t LongModeDivisor = 1;
    std::int64_t TruncateUpTo = 4096;  // corpus inputs up to this size are cut at every length
    std::chrono::milliseconds TimeLimit{5000};
    std::int64_t MemoryCapBytes = 256LL * 1024 * 1024;
    // Whether the corpus must read (false for a case of kept fixtures, which are refused).
    bool ExpectSomeRead = true;
    // Counts the process's open descriptors around every input (off for readers whose
    // threads open and close files of their own while the next input runs).
    bool CheckDescriptors = true;
    // Called after every input (read or refused): a further check of the case's own, such as
    // "nothing changed on disk"; it returns an empty string when all is well.
    std::function<std::string()> AfterEach;
};

// Runs the case and reports every fault (up to a few, then the run stops) as a test failure.
Figures RunReader(const ReaderCase& readerCase);

// The mutation count of this run: VELKARIS_MUTATION_INPUTS or the case's own.
std::int64_t InputsFor(const ReaderCase& readerCase);
std::uint64_t Seed();

// Every regular file under a folder with its bytes, for "nothing changed on disk".
using TreeContents = std::map<QString, QByteArray>;
TreeContents ReadTree(const QString& folder);
// "" when equal, else the first difference.
std::string CompareTrees(const TreeContents& before, const TreeContents& after);

// The bytes of a fixture file kept beside the tests of a binary (its folder's "fixtures").
QByteArray Fixture(const QString& fixturesFolder, const QString& name);

} // namespace Velkaris::Testing::Mutation
