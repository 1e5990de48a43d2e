// Strict decoding and encoding of a 50 MiB document, beside memcpy of the same bytes.
//
// "Block" benchmarks decode with TextDecoder into one output buffer reused across
// iterations (the decoding work alone); "Document" benchmarks call DocumentFiles as a reader
// or a save does, allocating their result each time (page faults are reported per iteration).
#include "BenchSupport.h"

#include "documents/DocumentFiles.h"

#include <QString>

#include <cstring>
#include <memory>

using namespace Velkaris::Demo;

namespace {

constexpr std::size_t kSize = 50u << 20;

// Lines of words drawn from the list with the given share of Cyrillic words, joined by
// breaks that are mostly CRLF with some LF and CR, until the text is `units` long.
QString MakeText(qsizetype units, int cyrillicPercent, std::uint64_t seed)
{
    static const char16_t* latin[] = {u"the", u"quick", u"brown", u"fox", u"jumps", u"over", u"lazy", u"dog",
                                      u"2026-12-13", u"INFO", u"request", u"id=4711", u"{\"key\":", u"42},"};
    static const char16_t* cyrillic[] = {u"Привет", u"мир", u"файл", u"строка", u"ошибка", u"сохранён", u"ёж"};
    const std::vector<unsigned char> random = Velkaris::Bench::RandomBytes(std::size_t(units), seed);
    QString text;
    text.reserve(units + 64);
    std::size_t r = 0;
    int words = 0;
    while (text.size() < units) {
        const unsigned char pick = random[r++ % random.size()];
        if (pick % 100 < unsigned(cyrillicPercent))
            text += QStringView(cyrillic[pick % std::size(cyrillic)]);
        else
            text += QStringView(latin[pick % std::size(latin)]);
        if (++words % 12 == 0) {
            const unsigned char kind = random[r++ % random.size()];
            text += kind < 200 ? QStringView(u"\r\n") : kind < 240 ? QStringView(u"\n") : QStringView(u"\r");
        } else {
            text += u' ';
        }
    }
    return text;
}

// The 50 MiB file of the text in the encoding (no mark), cut at a character boundary.
QByteArray MakeFile(int cyrillicPercent, TextCodec codec)
{
    // Enough text for 50 MiB in any of the codecs, then cut back to a whole character.
    const qsizetype units = codec == TextCodec::Utf8 ? qsizetype(kSize) : qsizetype(kSize / (codec == TextCodec::Windows1251 ? 1 : 2));
    QString text = MakeText(units, cyrillicPercent, 17);
    QByteArray bytes = EncodeText(codec, CodecErrors::Raise, text);
    qsizetype size = qsizetype(kSize);
    if (codec == TextCodec::Utf8)
        while (size > 0 && (std::uint8_t(bytes[size]) & 0xC0) == 0x80)
            --size;
    bytes.truncate(std::min(size, bytes.size()));
    if (codec == TextCodec::Utf16LittleEndian)
        bytes.prepend("\xFF\xFE"); // as such files are saved
    return bytes;
}

struct Inputs
{
    QByteArray utf8Ascii = MakeFile(1, TextCodec::Utf8);
    QByteArray utf8Cyrillic = MakeFile(50, TextCodec::Utf8);
    QByteArray utf16 = MakeFile(50, TextCodec::Utf16LittleEndian);
    QByteArray cp1251 = MakeFile(50, TextCodec::Windows1251);
};

const Inputs& GetInputs()
{
    static const Inputs inputs;
    return inputs;
}

void BM_Memcpy(benchmark::State& state)
{
    const QByteArray& source = GetInputs().utf8Ascii;
    std::vector<char> target(std::size_t(source.size()));
    std::memcpy(target.data(), source.constData(), target.size());
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        std::memcpy(target.data(), source.constData(), target.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * source.size());
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

const QByteArray& InputFor(int which)
{
    const Inputs& inputs = GetInputs();
    switch (which) {
    case 0: return inputs.utf8Ascii;
    case 1: return inputs.utf8Cyrillic;
    case 2: return inputs.utf16;
    default: return inputs.cp1251;
    }
}

TextCodec CodecFor(int which)
{
    return which <= 1 ? TextCodec::Utf8 : which == 2 ? TextCodec::Utf16LittleEndian : TextCodec::Windows1251;
}

const char* LabelFor(int which)
{
    static const char* labels[] = {"utf8-ascii", "utf8-cyrillic", "utf16le", "cp1251"};
    return labels[which];
}

// Decoding alone: one strict decoder into a warmed output buffer that every iteration reuses.
void BM_DecodeBlock(benchmark::State& state)
{
    const int which = int(state.range(0));
    const QByteArray& input = InputFor(which);
    TextDecoder decoder(CodecFor(which), CodecErrors::Raise);
    const std::size_t capacity = decoder.MaxOutputUnits(std::size_t(input.size())) + 2;
    auto output = std::make_unique<char16_t[]>(capacity); // value-initialised: touched
    const auto* bytes = reinterpret_cast<const std::byte*>(input.constData());
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        decoder.Reset();
        std::size_t units = decoder.Feed(bytes, std::size_t(input.size()), output.get());
        units += decoder.Finish(output.get() + units);
        benchmark::DoNotOptimize(units);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * input.size());
    state.SetLabel(LabelFor(which));
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_DecodeBlock)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// What a reader calls: strict decode with the zero-character check, into a new string.
void BM_DecodeDocument(benchmark::State& state)
{
    const int which = int(state.range(0));
    const QByteArray& input = InputFor(which);
    const TextEncodingKind kind = which <= 1 ? TextEncodingKind::Utf8
                                  : which == 2 ? TextEncodingKind::Utf16LittleEndian
                                               : TextEncodingKind::Windows1251;
    benchmark::DoNotOptimize(DocumentFiles::Decode(input, kind).Text.size()); // warm-up
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        DecodedText decoded = DocumentFiles::Decode(input, kind);
        benchmark::DoNotOptimize(decoded.Text.constData());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * input.size());
    state.SetLabel(LabelFor(which));
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_DecodeDocument)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// A UTF-8 file read: breaks analysed and compacted in place, then decoded. The input is
// restored outside the timing each iteration.
void BM_DecodeUtf8File(benchmark::State& state)
{
    const int which = int(state.range(0));
    const QByteArray& input = InputFor(which);
    QByteArray work = input;
    work.detach();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), input.constData(), std::size_t(input.size()));
        state.ResumeTiming();
        NormalizedText normalized = DocumentFiles::DecodeUtf8File(work, TextEncodingKind::Utf8);
        benchmark::DoNotOptimize(normalized.Text.constData());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * input.size());
    state.SetLabel(LabelFor(which));
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_DecodeUtf8File)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// A save of a mixed-ending document: the per-line map put back, then strict encoding.
void BM_EncodeWithLineMap(benchmark::State& state)
{
    const int which = int(state.range(0));
    const QByteArray& input = InputFor(which);
    const TextEncodingKind kind = which <= 1 ? TextEncodingKind::Utf8
                                  : which == 2 ? TextEncodingKind::Utf16LittleEndian
                                               : TextEncodingKind::Windows1251;
    const DecodedSnapshot snapshot = DocumentFiles::DecodeSnapshot(input, kind);
    if (DocumentFiles::Encode(snapshot.Text, kind, snapshot.LineEnding, snapshot.LineEndings) != input) {
        state.SkipWithError("the encoded bytes differ from the input");
        return;
    }
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        QByteArray bytes = DocumentFiles::Encode(snapshot.Text, kind, snapshot.LineEnding, snapshot.LineEndings);
        benchmark::DoNotOptimize(bytes.constData());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * input.size());
    state.SetLabel(LabelFor(which));
    state.counters["lines"] = double(snapshot.LineEndings.size());
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_EncodeWithLineMap)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
