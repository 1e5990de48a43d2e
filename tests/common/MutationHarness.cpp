/*
 * Feeds damaged inputs to readers and records a gtest failure for each one a reader mishandles.
 * RunReader first runs the corpus as written and cut short, then the mutator's output; each input
 * passes through one lambda that arms the watchdog and the allocation cap, calls the reader,
 * judges what it threw and checks for leftovers. The mutator draws from a seeded generator, so the
 * same seed, reader name and corpus give the same inputs in the same order. A faulty input is
 * written to disk under a name built from reader, seed and index.
 */
#include "common/MutationHarness.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

namespace Velkaris::Testing::Mutation {

using Demo::Platform::Error;

// The sanitizer build runs the first eighth of the same inputs (its allocator fills and
// maps fresh memory for every large input, several times slower) with eight times the time.
#if defined(VELKARIS_SANITIZER_RUNTIME)
constexpr std::int64_t c_sanitizedShare = 8;
#else
constexpr std::int64_t c_sanitizedShare = 1;
#endif

std::uint64_t Random::Next()
{
    // SplitMix64: the state moves by a fixed step and the output is a mix of it, so a seed of zero
    // works as well as another.
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint64_t Random::Below(std::uint64_t bound)
{
    // A bound of zero gives 0 without a draw, avoiding a division by zero; otherwise the result is
    // 0 to bound - 1.
    return bound == 0 ? 0 : Next() % bound;
}

namespace {

// Texts a number may be replaced with: the edges of every width a reader may keep it in,
// and forms a strict reader refuses.
constexpr std::array<const char*, 22> c_mutationNumbers{
    "0", "-0", "-1", "1", "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295", "4294967296",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
    "18446744073709551615", "18446744073709551616", "1e308", "1e309", "-1e309", "1e-400", "0.5", "00"};

// Sequences no strict UTF-8 reader accepts (overlong, surrogate, past U+10FFFF, stray bytes),
// and a few that are valid but unusual.
constexpr std::array<const char*, 12> c_mutationUtf8{
    "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\x80", "\xE2\x82", "\xF0\x9F\x98",
    "\xEF\xBB\xBF", "\x00", "\xE2\x80\xAE", "\xF0\x9F\x98\x80", "\\ud800"};

// Bytes that steer a parser: structure, quotes, escapes, separators.
constexpr std::array<const char*, 16> c_mutationTokens{
    "{", "}", "[", "]", "\"", ":", ",", "\\", "\\u", "null", "true", "-", ".", "e", "/", "\n"};

} // namespace

Mutator::Mutator(std::uint64_t seed, std::vector<QByteArray> corpus) : m_random(seed), m_corpus(std::move(corpus))
{
    // One empty input keeps the indexing in Next and Splice valid, since Below(0) would still give
    // index 0.
    if (m_corpus.empty())
        m_corpus.push_back(QByteArray());
}

qsizetype Mutator::Position(const QByteArray& input, bool biasToHead)
{
    // Headers and the first members decide most of a reader's paths: half the positions
    // fall in the first 64 bytes when asked.
    const auto size = std::uint64_t(input.size());
    if (biasToHead && m_random.OneIn(2))
        return qsizetype(m_random.Below(std::min<std::uint64_t>(size, 64) + 1));
    // The + 1 makes the end itself a position: ten bytes give 0 to 10, and an empty input gives 0.
    // The result fits insert and replace, but is not always the index of a byte.
    return qsizetype(m_random.Below(size + 1));
}

QByteArray Mutator::FlipBits(QByteArray input)
{
    if (input.isEmpty())
        return QByteArray(1, char(1u << m_random.Below(8)));
    const int flips = int(1 + m_random.Below(4));
    for (int i = 0; i < flips; ++i) {
        const qsizetype at = qsizetype(m_random.Below(std::uint64_t(input.size())));
        input[at] = char(std::uint8_t(input[at]) ^ std::uint8_t(1u << m_random.Below(8)));
    }
    return input;
}

QByteArray Mutator::InsertBytes(QByteArray input)
{
    QByteArray piece;
    if (m_random.OneIn(2)) {
        piece = c_mutationTokens[m_random.Below(c_mutationTokens.size())];
    } else {
        const int length = int(1 + m_random.Below(16));
        for (int i = 0; i < length; ++i)
            piece.append(char(m_random.Below(256)));
    }
    input.insert(Position(input, true), piece);
    return input;
}

QByteArray Mutator::DeleteRange(QByteArray input)
{
    if (input.isEmpty())
        return input;
    const qsizetype at = qsizetype(m_random.Below(std::uint64_t(input.size())));
    // Usually 1 to 8 bytes; when OneIn(4) holds, anything up to the whole tail. The short form
    // ignores how near the end is, so the next line clips it: at 7 of 10 bytes, a length of 8
    // becomes 3.
    const qsizetype length = qsizetype(1 + m_random.Below(m_random.OneIn(4) ? std::uint64_t(input.size() - at) : 8));
    input.remove(at, std::min(length, input.size() - at));
    return input;
}

QByteArray Mutator::Truncate(QByteArray input)
{
    input.truncate(qsizetype(m_random.Below(std::uint64_t(input.size()) + 1)));
    return input;
}

QByteArray Mutator::Splice(const QByteArray& input)
{
    const QByteArray& other = m_corpus[m_random.Below(m_corpus.size())];
    const qsizetype cut = qsizetype(m_random.Below(std::uint64_t(input.size()) + 1));
    const qsizetype from = qsizetype(m_random.Below(std::uint64_t(other.size()) + 1));
    // Joins the head of one input to the tail of another, cut at unrelated points: "abcd" cut at 2
    // and "wxyz" from 3 give "abz".
    return input.left(cut) + other.mid(from);
}

QByteArray Mutator::NumberAtLimit(QByteArray input)
{
    const QByteArray number = c_mutationNumbers[m_random.Below(c_mutationNumbers.size())];
    // Replace a run of digits found from a random start, else insert the number there.
    qsizetype at = Position(input, false);
    qsizetype start = at;
    while (start < input.size() && !(input[start] >= '0' && input[start] <= '9'))
        ++start;
    // No digit follows: start has run to the end, so the number goes in at the drawn position,
    // which is why at is kept apart.
    if (start >= input.size()) {
        input.insert(at, number);
        return input;
    }
    if (start > 0 && input[start - 1] == '-')
        --start;
    // Begins one past start, because start may stand on a minus, which the loop would not accept.
    // In {"a":-12.5e3} a draw of 3 finds the 1 at 6, steps back to 5 and replaces -12.5e3 whole; a
    // draw of 7 lands on the 2 and replaces just 2.5e3.
    qsizetype end = start + 1;
    while (end < input.size() && ((input[end] >= '0' && input[end] <= '9') || input[end] == '.'
                                  || input[end] == 'e' || input[end] == 'E' || input[end] == '+'))
        ++end;
    input.replace(start, end - start, number);
    return input;
}

QByteArray Mutator::DeepNesting(QByteArray input)
{
    static constexpr std::array<int, 5> depths{63, 64, 65, 1000, 100000};
    const int depth = depths[m_random.Below(depths.size())];
    const bool objects = m_random.OneIn(2);
    QByteArray open;
    QByteArray close;
    for (int i = 0; i < depth; ++i)
        open.append(objects ? "{\"a\":" : "[");
    // Without the closing part the levels stay open. With it the nest is balanced, and it goes in
    // before the old value, which stays: with two levels, {"a":5} would become {"a":[[1]]5}.
    if (m_random.OneIn(2)) {
        open.append("1");
        close = QByteArray(depth, objects ? '}' : ']');
    }
    // In place of a value (after a colon or a bracket) when there is one, else anywhere.
    qsizetype at = Position(input, false);
    const qsizetype colon = input.indexOf(':', at);
    if (colon >= 0)
        at = colon + 1;
    input.insert(at, open + close);
    return input;
}

QByteArray Mutator::HugeLength(QByteArray input)
{
    static constexpr std::array<std::uint64_t, 9> values{
        0xFFFFFFFFULL, 0x7FFFFFFFULL, 0x80000000ULL, 0x7FFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL,
        0x8000000000000000ULL, 0x01000000ULL, 0x00040001ULL, 0};
    std::uint64_t value = values[m_random.Below(values.size())];
    // Gives size - 1, size or size + 1, where a limit off by one shows. For an empty input the
    // first wraps round to the largest 64-bit value.
    if (m_random.OneIn(3))
        value = std::uint64_t(input.size()) + m_random.Below(3) - 1; // just around the real size
    const int width = m_random.OneIn(2) ? 4 : 8;
    const bool bigEndian = m_random.OneIn(2);
    QByteArray bytes(width, '\0');
    // i counts from the lowest byte, so a width of 4 keeps just the low half of the value.
    // 0x00040001 is written as 01 00 04 00, or as 00 04 00 01 in big-endian order.
    for (int i = 0; i < width; ++i) {
        const auto byte = char((value >> (8 * i)) & 0xFF);
        bytes[bigEndian ? width - 1 - i : i] = byte;
    }
    const qsizetype at = Position(input, true);
    // Overwrites instead of inserting, so that what follows keeps its offset. Near the end there
    // is less to overwrite and the input grows: a width of 4 at 8 of 10 bytes replaces 2 and gives
    // 12.
    input.replace(at, std::min<qsizetype>(width, input.size() - at), bytes);
    return input;
}

QByteArray Mutator::DuplicateRange(QByteArray input)
{
    if (input.isEmpty())
        return input;
    const qsizetype at = qsizetype(m_random.Below(std::uint64_t(input.size())));
    // A piece of at most 256 bytes, repeated at most 2000 times, so one step adds no more than
    // 512000 bytes. The copies go before the original, which stays.
    const qsizetype length = qsizetype(1 + m_random.Below(std::uint64_t(std::min<qsizetype>(input.size() - at, 256))));
    const QByteArray piece = input.mid(at, length);
    const int copies = int(1 + m_random.Below(m_random.OneIn(8) ? 2000 : 4));
    input.insert(at, piece.repeated(copies));
    return input;
}

QByteArray Mutator::BadUtf8(QByteArray input)
{
    const char* sequence = c_mutationUtf8[m_random.Below(c_mutationUtf8.size())];
    // "\x00" is one byte long: strlen would make it none.
    const QByteArray piece = sequence[0] == '\0' ? QByteArray(1, '\0') : QByteArray(sequence);
    // Prefer the inside of a string, where text is decoded.
    qsizetype at = Position(input, false);
    // The next quote may be a closing one, in which case the bytes land just after the string.
    const qsizetype quote = input.indexOf('"', at);
    if (quote >= 0)
        at = quote + 1;
    input.insert(at, piece);
    return input;
}

QByteArray Mutator::MutateOnce(const QByteArray& input)
{
    switch (m_random.Below(10)) {
    case 0: m_description += "flip "; return FlipBits(input);
    case 1: m_description += "insert "; return InsertBytes(input);
    case 2: m_description += "delete "; return DeleteRange(input);
    case 3: m_description += "truncate "; return Truncate(input);
    case 4: m_description += "splice "; return Splice(input);
    case 5: m_description += "number "; return NumberAtLimit(input);
    case 6: m_description += "nest "; return DeepNesting(input);
    case 7: m_description += "length "; return HugeLength(input);
    case 8: m_description += "duplicate "; return DuplicateRange(input);
    default: m_description += "utf8 "; return BadUtf8(input);
    }
}

QByteArray Mutator::Next()
{
    // The draws share one stream, so adding, dropping or reordering a draw in the mutator changes
    // the inputs that follow it for a given seed.
    const std::size_t source = std::size_t(m_random.Below(m_corpus.size()));
    m_description = "corpus " + std::to_string(source) + ": ";
    QByteArray input = m_corpus[source];
    const int steps = int(1 + m_random.Below(3));
    for (int i = 0; i < steps; ++i)
        input = MutateOnce(input);
    return input;
}

namespace {

// Empty until InstallAllocationCap fills it; RunReader tests Begin and End before calling them, so
// without a cap the readers run unlimited.
AllocationCap& InstalledCap()
{
    static AllocationCap cap;
    return cap;
}

QString FaultsFolder()
{
    const QByteArray configured = qgetenv("VELKARIS_MUTATION_FAULTS");
    return configured.isEmpty() ? QDir::tempPath() + QStringLiteral("/velkaris-mutation-faults")
                                : QString::fromLocal8Bit(configured);
}

// Keeps a faulty input where a developer finds it, and returns its file name.
std::string SaveFault(const std::string& reader, std::int64_t index, const QByteArray& input)
{
    const QString folder = FaultsFolder();
    QDir().mkpath(folder);
    // Input 42 under seed 1 is saved as the reader's name followed by -1-42.bin; the same fault in
    // a repeated run overwrites its file instead of adding one.
    const QString path = folder + u'/' + QString::fromStdString(reader) + u'-' + QString::number(Seed()) + u'-'
                         + QString::number(index) + QStringLiteral(".bin");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(input);
    return path.toStdString();
}

std::string Printable(const QByteArray& input)
{
    std::string text;
    for (char c : input.left(160)) {
        const auto byte = std::uint8_t(c);
        // The backslash is escaped as well, so \x0A in the output stands for one byte and not for
        // four characters of the input.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    if (input.size() > 160)
        text += "… (" + std::to_string(input.size()) + " bytes)";
    return text;
}

// Ends the process when one input runs past the limit: a reader that hangs never returns to
// be reported, so the watchdog saves the input and says which it was before aborting. It
// looks a few times a second; marking an input costs the reading thread no system call.
class MutationWatchdog
{
public:
    MutationWatchdog(std::string reader, std::chrono::milliseconds limit) : m_reader(std::move(reader)), m_limit(limit)
    {
        m_thread = std::thread([this] { Watch(); });
    }
    ~MutationWatchdog()
    {
        {
            // Set under the mutex, or the change could fall between Watch's test of m_done and its
            // sleep, and the wake-up would be lost until the next timeout.
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // Both pointers must stay valid, and what they point to unchanged, until Stop: the watching
    // thread reads them without a lock.
    void Start(std::int64_t index, const QByteArray* input, const std::string* description)
    {
        m_input.store(input, std::memory_order_relaxed);
        m_description.store(description, std::memory_order_relaxed);
        m_started.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        // Stored last, with release: a watcher that acquires this index also sees the pointers and
        // the start time stored before it.
        m_index.store(index, std::memory_order_release);
    }
    void Stop() { m_index.store(-1, std::memory_order_release); }

private:
    void Watch()
    {
        using Clock = std::chrono::steady_clock;
        std::int64_t seenIndex = -1;
        Clock::time_point seenSince;
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_done; })) {
            const std::int64_t index = m_index.load(std::memory_order_acquire);
            if (index < 0) {
                seenIndex = -1;
                continue;
            }
            if (index != seenIndex) {
                seenIndex = index;
                // Timed from Start and not from the first look. With a limit of 1000 ms, a look at
                // 950 ms passes and the one at 1150 ms reports, so a hang is noticed about one
                // interval late at most.
                seenSince = Clock::time_point(Clock::duration(m_started.load(std::memory_order_relaxed)));
            }
            if (Clock::now() - seenSince < m_limit)
                continue;
            const std::string path = SaveFault(m_reader, index, *m_input.load(std::memory_order_relaxed));
            std::fprintf(stderr, "mutation: reader %s spent over %lld ms on input %lld (%s), saved as %s\n",
                         m_reader.c_str(), static_cast<long long>(m_limit.count()), static_cast<long long>(index),
                         m_description.load(std::memory_order_relaxed)->c_str(), path.c_str());
            std::fflush(stderr);
            std::abort();
        }
    }

    std::string m_reader;
    std::chrono::milliseconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<std::int64_t> m_index{-1};
    std::atomic<std::chrono::steady_clock::rep> m_started{0};
    std::atomic<const QByteArray*> m_input{nullptr};
    std::atomic<const std::string*> m_description{nullptr};
    std::thread m_thread;
};

// The process's open descriptors: a reader that leaves one open per damaged input ends up
// unable to open anything.
int OpenDescriptorCount()
{
    // Plain readdir: it asks nothing about each entry, so counting stays cheap per input.
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        // Skips "." and "..". The descriptor opendir itself holds is counted, but equally each
        // time, so the difference between two counts is unaffected.
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(folder);
    return count;
}

} // namespace

void InstallAllocationCap(AllocationCap cap)
{
    InstalledCap() = std::move(cap);
}

std::uint64_t Seed()
{
    bool ok = false;
    const qulonglong seed = qEnvironmentVariable("VELKARIS_MUTATION_SEED").toULongLong(&ok);
    return ok ? seed : 1;
}

std::int64_t InputsFor(const ReaderCase& readerCase)
{
    if (readerCase.NormalInputs == 0)
        return 0; // kept fixtures only
    bool ok = false;
    const qlonglong inputs = qEnvironmentVariable("VELKARIS_MUTATION_INPUTS").toLongLong(&ok);
    if (!ok || inputs < 0)
        return readerCase.NormalInputs / c_sanitizedShare;
    // The count from the environment is scaled by the reader's divisor: 1000000 with a divisor of
    // 10 gives 100000. At least one input remains, and a divisor below 1 counts as 1.
    return std::max<std::int64_t>(inputs / std::max<std::int64_t>(readerCase.LongModeDivisor, 1), 1);
}

Figures RunReader(const ReaderCase& readerCase)
{
    constexpr std::int64_t reportedFaults = 5;
    Figures figures;
    const auto began = std::chrono::steady_clock::now();
    // Each reader gets its own stream: adding a reader changes no other reader's inputs.
    std::uint64_t nameHash = 1469598103934665603ULL;
    for (char c : readerCase.Name)
        nameHash = (nameHash ^ std::uint8_t(c)) * 1099511628211ULL;
    Mutator mutator(Seed() ^ nameHash, readerCase.Corpus);
    MutationWatchdog watchdog(readerCase.Name, readerCase.TimeLimit * c_sanitizedShare);
    const AllocationCap& cap = InstalledCap();

    // Lives outside the lambda because the watchdog keeps its address; it is changed between
    // inputs, after Stop.
    std::string description;
    int descriptors = readerCase.CheckDescriptors ? OpenDescriptorCount() : 0;
    auto runOne = [&](const QByteArray& input) {
        const std::int64_t index = figures.Inputs++;
        std::string fault;
        watchdog.Start(index, &input, &description);
        // Only the reader runs under the cap: what it threw is judged after the cap ends,
        // since describing a fault allocates too.
        std::exception_ptr thrown;
        if (cap.Begin)
            cap.Begin(readerCase.MemoryCapBytes);
        try {
            readerCase.Read(input);
        } catch (...) {
            thrown = std::current_exception();
        }
        std::pair<bool, std::int64_t> memory{false, 0};
        // Reached whether or not the reader threw, since the exception is held and not passed on,
        // so each Begin is matched by its End.
        if (cap.End)
            memory = cap.End();
        if (!thrown) {
            // Returning counts as read even if a check below then finds a fault, so Read, Refused
            // and Faults can add up to more than Inputs.
            ++figures.Read;
        } else {
            try {
                // Rethrown to sort it by type. The order of the handlers matters: bad_alloc is a
                // std::exception and would otherwise be reported as a foreign one.
                std::rethrow_exception(thrown);
            } catch (const Error& error) {
                // Refusing a damaged input is a good outcome, but only with a listed kind and a
                // message; any other error is a fault.
                const bool refusal = std::find(readerCase.RefusalKinds.begin(), readerCase.RefusalKinds.end(),
                                               error.Kind()) != readerCase.RefusalKinds.end();
                if (!refusal)
                    fault = "an error of kind " + std::to_string(int(error.Kind())) + ": " + error.Message().toStdString();
                else if (error.Message().isEmpty())
                    fault = "a refusal without a message";
                else
                    ++figures.Refused;
            } catch (const std::bad_alloc&) {
                fault = "an allocation refused (over the memory cap, or too large)";
            } catch (const std::exception& other) {
                fault = std::string("a foreign exception: ") + other.what();
            } catch (...) {
                fault = "an exception of unknown type";
            }
        }
        // Tested apart from bad_alloc, since a reader may catch that itself and then return or
        // refuse as usual. An earlier fault keeps its text.
        if (memory.first && fault.empty())
            fault = "over the memory cap (" + std::to_string(memory.second) + " bytes held at once)";
        // Stopped before the checks that follow, so their time is not charged to the reader.
        watchdog.Stop();
        if (fault.empty() && readerCase.CheckDescriptors) {
            const int open = OpenDescriptorCount();
            if (open > descriptors)
                fault = std::to_string(open - descriptors) + " file descriptor(s) left open";
            // The new count becomes the base, so a leak is reported once and not again for each
            // later input: 12 to 13 is a fault, 13 to 13 is not.
            descriptors = open;
        }
        if (fault.empty() && readerCase.AfterEach)
            fault = readerCase.AfterEach();
        if (fault.empty())
            return true;
        ++figures.Faults;
        const std::string path = SaveFault(readerCase.Name, index, input);
        ADD_FAILURE() << readerCase.Name << ", input " << index << " (" << description << "): " << fault
                      << "\n  input: " << Printable(input) << "\n  saved as " << path;
        return figures.Faults < reportedFaults;
    };

    for (std::size_t i = 0; i < readerCase.Corpus.size(); ++i) {
        const QByteArray& valid = readerCase.Corpus[i];
        description = "corpus " + std::to_string(i) + " as written";
        if (!runOne(valid))
            return figures;
        // Cutting an entry at each length runs as many inputs as it has bytes, so entries over the
        // limit go without. The limit shrinks with the sanitizer's share: 4096 would become 512.
        if (valid.size() > readerCase.TruncateUpTo / c_sanitizedShare)
            continue;
        for (qsizetype length = 0; length < valid.size(); ++length) {
            description = "corpus " + std::to_string(i) + " cut to " + std::to_string(length);
            if (!runOne(valid.left(length)))
                return figures;
        }
    }
    const std::int64_t mutations = InputsFor(readerCase);
    for (std::int64_t i = 0; i < mutations; ++i) {
        const QByteArray input = mutator.Next();
        description = mutator.Describe();
        if (!runOne(input))
            break;
    }
    figures.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // One line per reader: the figures a longer run reports.
    std::fprintf(stderr, "mutation: %-28s %9lld inputs %9lld read %9lld refused %4lld faults %8.2f s\n",
                 readerCase.Name.c_str(), static_cast<long long>(figures.Inputs), static_cast<long long>(figures.Read),
                 static_cast<long long>(figures.Refused), static_cast<long long>(figures.Faults), figures.Seconds);
    // A corpus that no longer reads means the case tests nothing.
    if (readerCase.ExpectSomeRead) {
        EXPECT_GT(figures.Read, 0) << readerCase.Name << ": not even the writer's own inputs read";
    }
    return figures;
}

TreeContents ReadTree(const QString& folder)
{
    TreeContents contents;
    // Folders, hidden and system entries are included, so that a stray empty folder or dotfile
    // shows up as a difference.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // The slash sets a folder apart from a file of the same name, so replacing one by the
        // other is noticed.
        if (it.fileInfo().isDir())
            contents[path + u'/'] = QByteArray();
        else if (file.open(QIODevice::ReadOnly))
            contents[path] = file.readAll();
        else
            contents[path] = QByteArrayLiteral("<unreadable>");
    }
    return contents;
}

std::string CompareTrees(const TreeContents& before, const TreeContents& after)
{
    // The first difference ends the search, and an empty result means the trees match. Paths
    // include the folder given to ReadTree, so both snapshots must come from the same one. A
    // renamed file is reported as removed.
    for (const auto& [path, bytes] : before) {
        const auto found = after.find(path);
        if (found == after.end())
            return "removed on disk: " + path.toStdString();
        if (found->second != bytes)
            return "changed on disk: " + path.toStdString();
    }
    for (const auto& [path, bytes] : after) {
        if (!before.contains(path))
            return "added on disk: " + path.toStdString();
    }
    return {};
}

QByteArray Fixture(const QString& fixturesFolder, const QString& name)
{
    QFile file(fixturesFolder + u'/' + name);
    // A missing fixture fails the test but does not end it: the caller goes on with empty bytes.
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no fixture " << name.toStdString() << " in " << fixturesFolder.toStdString();
        return {};
    }
    return file.readAll();
}

} // namespace Velkaris::Testing::Mutation
