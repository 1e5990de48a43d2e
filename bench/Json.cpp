// JSON validation and formatting of large texts, each beside memcpy of the same UTF-8 bytes
// in the same run. Inputs are generated once; "Warm" benchmarks run one stage over buffers
// that are already touched, so the cost of first-touch page faults in the full operations
// shows apart (see faults_per_iter).
#include "BenchSupport.h"

#include "editor/engine/JsonFormatting.h"
#include "editor/engine/JsonLexing.h"
#include "editor/engine/JsonReader.h"
#include "editor/engine/JsonWriter.h"
#include "editor/engine/TextOperationsJson.h"

#include <QString>

#include <cstring>
#include <string>

namespace {

using namespace Velkaris::Demo::Editor;

// The target is 66,060,288 bytes. MakeDocument checks the size only before it starts a record, so
// the finished text ends slightly above 63 MiB, by less than one record plus the closing bracket.
constexpr std::size_t kDocumentTarget = 63u << 20;
constexpr int kLineCount = 1'000'000;

// A 64-bit xorshift generator. Fixed seeds make the inputs identical from run to run, so timings
// stay comparable. The seed must not be zero: shifting and XOR-ing zero gives zero for ever. The
// callers here use 42 and 7.
class Random
{
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    // Each of the three steps can be undone, so a nonzero state never turns into zero. Traced from
    // state 1: the first step gives 8193, the second 8193 ^ 64 = 8257, the third 1,082,269,761,
    // which is both the result and the next state.
    std::uint64_t Next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }

private:
    std::uint64_t m_state;
};

// A pretty-printed array of records, one token per line, as an exported data set looks.
std::string MakeDocument(std::size_t target, int indentUnit)
{
    Random random(42);
    std::string text = "[\n";
    const std::string i1(std::size_t(indentUnit), ' ');
    const std::string i2 = i1 + i1;
    const std::string i3 = i2 + i1;
    // The size is tested between records, never inside one, so the last record is always whole. A
    // target of 0 skips the loop and leaves an empty array, which is still valid JSON.
    for (std::uint64_t id = 0; text.size() < target; ++id) {
        const std::uint64_t r = random.Next();
        // The comma goes in front of every record but the first. Written after each record
        // instead, it would leave a trailing comma before the closing bracket, and Validate would
        // skip the benchmark.
        if (id > 0)
            text += ",\n";
        text += i1 + "{\n";
        text += i2 + "\"id\": " + std::to_string(id) + ",\n";
        // The escaped bytes form four two-byte UTF-8 sequences, so each record is four bytes
        // longer in UTF-8 than in UTF-16 units, and the conversions can't treat the text as plain
        // ASCII.
        text += i2 + "\"name\": \"item " + std::to_string(r % 100000) + " \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\",\n";
        text += i2 + "\"path\": \"/api/v1/items/" + std::to_string(id) + "\",\n";
        text += i2 + "\"price\": " + std::to_string(r % 1000) + ".50,\n";
        text += i2 + "\"tags\": [\n" + i3 + "\"alpha\",\n" + i3 + "\"beta\"\n" + i2 + "],\n";
        text += i2 + "\"active\": " + ((r & 1) ? "true" : "false") + ",\n";
        text += i2 + "\"parent\": null,\n";
        // Sign, fraction and exponent appear together in one number: r = 100 gives 100 % 97 = 3
        // and so -3.25e-3.
        text += i2 + "\"ratio\": -" + std::to_string(r % 97) + ".25e-3\n";
        text += i1 + "}";
    }
    text += "\n]\n";
    return text;
}

std::string MakeLines(int count)
{
    Random random(7);
    std::string text;
    // 64 bytes is exactly the longest line: 13 digits of time, 4 letters of level, up to 6 and 3
    // digits for the two remainders, and 38 fixed characters including the line break. The string
    // therefore never grows while it is filled.
    text.reserve(std::size_t(count) * 64);
    for (int i = 0; i < count; ++i) {
        const std::uint64_t r = random.Next();
        text += "{\"t\":" + std::to_string(1'700'000'000'000ull + std::uint64_t(i)) + ",\"lvl\":\""
            + ((r & 3) == 0 ? "warn" : "info") + "\",\"msg\":\"req " + std::to_string(r % 1'000'000) + " ok\",\"ms\":"
            + std::to_string(r % 500) + "}\n";
    }
    return text;
}

// One text in both encodings. The operations under test take the QString; memcpy, the token reader
// and the throughput figures use the UTF-8 bytes.
struct Input
{
    std::string utf8;
    QString text;
};

Input MakeInput(std::string utf8)
{
    Input input;
    // The QString has to be built before the next line moves the bytes out of the parameter.
    input.text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    input.utf8 = std::move(utf8);
    return input;
}

const Input& Document()
{
    // Built on the first call and then shared. The benchmarks fetch their input before the timed
    // loop, so generation is never part of a measurement.
    static const Input input = MakeInput(MakeDocument(kDocumentTarget, 2));
    return input;
}

// The formatting input: the same records indented by four spaces with LF breaks, so that
// the formatted result (two spaces, CR LF) stays within the 64 MiB limit.
const Input& FormatInput()
{
    // The target is 61 MiB. A record has 13 lines and 26 indent levels, so going from four spaces
    // to two removes 52 bytes while the added CRs cost 13: a formatted record is 39 bytes shorter.
    static const Input input = MakeInput(MakeDocument(kDocumentTarget - (2u << 20), 4));
    return input;
}

const Input& Lines()
{
    static const Input input = MakeInput(MakeLines(kLineCount));
    return input;
}

void Memcpy(benchmark::State& state, const Input& input)
{
    std::string target(input.utf8.size(), '\0');
    // One copy before the fault counter is read, so that the pages of both buffers are already
    // mapped when the loop starts.
    std::memcpy(target.data(), input.utf8.data(), input.utf8.size());
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        std::memcpy(target.data(), input.utf8.data(), input.utf8.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.utf8.size()));
    Velkaris::Bench::ReportPageFaults(state, faults);
}

void Validate(benchmark::State& state, const Input& input, const QString& path)
{
    // A result that tests true is a problem found in the input. This untimed call also serves as
    // the warm-up for the loop below.
    if (TextOperations::ValidateJson(input.text, path, {})) {
        state.SkipWithError("the input is not valid");
        return;
    }
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        auto problem = TextOperations::ValidateJson(input.text, path, {});
        benchmark::DoNotOptimize(problem);
    }
    // Throughput is counted in UTF-8 bytes although the call takes UTF-16 text, so the rate can be
    // set directly against Memcpy on the same input.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.utf8.size()));
    state.counters["input_bytes"] = double(input.utf8.size());
    Velkaris::Bench::ReportPageFaults(state, faults);
}

void BM_Memcpy_Document(benchmark::State& state) { Memcpy(state, Document()); }
void BM_ValidateJson_Document(benchmark::State& state) { Validate(state, Document(), QStringLiteral("big.json")); }

// The stages of validation on warm buffers: encoding, the comment scan, reading tokens.
void BM_Warm_Encode_Document(benchmark::State& state)
{
    const Input& input = Document();
    // Encode receives only a pointer, so the buffer must already hold the full UTF-8 length.
    // Filling it with zeros also touches its pages before the faults are counted.
    std::string target(input.utf8.size(), '\0');
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        benchmark::DoNotOptimize(JsonFormatting::Encode(input.text, target.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.utf8.size()));
    Velkaris::Bench::ReportPageFaults(state, faults);
}

// The lexer's comment search over UTF-16 text, as colouring and folding use it (validation
// and formatting let the reader notice comments instead).
void BM_Warm_FindComment_Document(benchmark::State& state)
{
    // The generated records contain no comments, only slashes inside the path strings, so the
    // search finds nothing to stop at and has to cover the whole text.
    const Input& input = Document();
    for (auto _ : state)
        benchmark::DoNotOptimize(JsonLexing::FindComment(input.text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.utf8.size()));
}

void BM_Warm_ReadTokens_Document(benchmark::State& state)
{
    const Input& input = Document();
    for (auto _ : state) {
        // A reader is used up by one pass, so each iteration creates its own. The token count
        // gives the loop a result that the compiler must keep.
        JsonReader reader(input.utf8);
        std::int64_t tokens = 0;
        while (reader.Read())
            ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.utf8.size()));
}

void BM_Memcpy_Lines(benchmark::State& state) { Memcpy(state, Lines()); }
void BM_ValidateJson_Lines(benchmark::State& state) { Validate(state, Lines(), QStringLiteral("big.jsonl")); }

void BM_Memcpy_FormatInput(benchmark::State& state) { Memcpy(state, FormatInput()); }

void BM_FormatJson_Document(benchmark::State& state)
{
    const Input& input = FormatInput();
    // An untimed run that supplies the output size, converted to UTF-8 to match input_bytes, and
    // warms up the formatter before the faults are counted.
    const QString first = TextOperations::FormatJson(input.text, u"big.json", std::nullopt, {});
    state.counters["output_bytes"] = double(first.toUtf8().size());
    state.counters["input_bytes"] = double(input.utf8.size());
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        QString formatted = TextOperations::FormatJson(input.text, u"big.json", std::nullopt, {});
        benchmark::DoNotOptimize(formatted.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.utf8.size()));
    Velkaris::Bench::ReportPageFaults(state, faults);
}

// Reading and writing tokens alone, from UTF-8 into a reused UTF-8 buffer.
void BM_Warm_ReadWrite_Document(benchmark::State& state)
{
    const Input& input = FormatInput();
    JsonOutput output;
    // A quarter more than the input, about 76 MiB for 61 MiB, set aside before the loop so that
    // growing the buffer is not part of the timing.
    output.Reserve(input.utf8.size() + (input.utf8.size() >> 2));
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        output.Clear();
        JsonReader reader(input.utf8);
        JsonWriter writer(output, true);
        // Each token is handed to the writer before the next Read moves the reader on.
        while (reader.Read())
            writer.WriteToken(reader.TokenType(), reader.TokenBytes(), reader.TokenHasEscape());
        benchmark::DoNotOptimize(output.View().data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.utf8.size()));
    Velkaris::Bench::ReportPageFaults(state, faults);
}

// Benchmarks run in the order of registration by default, so each memcpy baseline comes before the
// operations on the same input.
BENCHMARK(BM_Memcpy_Document)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateJson_Document)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Warm_Encode_Document)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Warm_FindComment_Document)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Warm_ReadTokens_Document)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateJson_Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_FormatInput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatJson_Document)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Warm_ReadWrite_Document)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
