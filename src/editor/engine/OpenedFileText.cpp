#include "editor/engine/OpenedFileText.h"

#include "documents/DocumentFiles.h"
#include "documents/TextDecoders.h"
#include "platform/Errors.h"

#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Velkaris::Demo::Editor {

using Platform::Error;
using Platform::ErrorKind;

namespace {

// The line endings of a file as they are found. Files rarely mix endings, so the list is
// only written out once a break differs from the first: until then a count is enough.
class LineEndingRecorder
{
public:
    void Add(LineEndingKind kind)
    {
        if (m_count == 0)
            m_first = kind;
        else if (kind != m_first && !m_mixed)
            StartList();
        if (m_mixed)
            m_list.push_back(kind);
        ++m_count;
    }

    LineEndingKind Kind() const
    {
        if (m_count == 0)
            return LineEndingKind::Lf;
        return m_mixed ? LineEndingKind::Mixed : m_first;
    }

    LineEndingMap TakeList() { return std::move(m_list); }

private:
    void StartList()
    {
        m_list.reserve(std::size_t(m_count) * 2 + 16);
        m_list.assign(std::size_t(m_count), m_first);
        m_mixed = true;
    }

    LineEndingKind m_first = LineEndingKind::Lf;
    qsizetype m_count = 0;
    bool m_mixed = false;
    LineEndingMap m_list;
};

[[noreturn]] void ThrowNulCharacter()
{
    throw Error(ErrorKind::InvalidData, QStringLiteral("Файл содержит нулевые символы."));
}

#if defined(__SSE2__)
// Where eight units hold one at or below CR (every break and NUL are): a bit pair per unit.
unsigned LowUnits(__m128i units) noexcept
{
    // Saturating subtraction leaves 0 exactly where a unit is at most CR.
    const __m128i left = _mm_subs_epu16(units, _mm_set1_epi16(u'\r'));
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(left, _mm_setzero_si128())));
}
#endif

// Moves the units from p to w (w <= p) up to the first one at or below CR, or to end;
// returns how many it moved. With w == p it only scans.
qsizetype MovePlainUnits(const char16_t* p, const char16_t* end, char16_t* w) noexcept
{
    const char16_t* const start = p;
#if defined(__SSE2__)
    for (; end - p >= 8; p += 8, w += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned low = LowUnits(units);
        // A group with a break is finished one unit at a time below: storing all eight
        // could overwrite input after the break while the output trails by fewer than eight.
        if (low != 0)
            break;
        if (w != p)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w), units);
    }
#endif
    for (; p < end && *p > u'\r'; ++p, ++w)
        *w = *p;
    return p - start;
}

// Converts the breaks of one decoded piece in place (the output never runs ahead of the
// input) and returns the converted length. A CR that ends the piece becomes LF but is not
// recorded: whether it was CR LF is only known from what follows.
qsizetype ConvertBreaks(char16_t* block, qsizetype length, LineEndingRecorder& endings)
{
    const char16_t* p = block;
    const char16_t* const end = block + length;
    char16_t* w = block;
    for (;;) {
        const qsizetype plain = MovePlainUnits(p, end, w);
        w += plain;
        p += plain;
        if (p == end)
            break;
        const char16_t c = *p++;
        if (c == u'\n') {
            endings.Add(LineEndingKind::Lf);
        } else if (c == u'\r') {
            if (p < end && *p == u'\n') {
                ++p;
                endings.Add(LineEndingKind::CrLf);
            } else if (p < end) {
                endings.Add(LineEndingKind::Cr);
            }
            *w++ = u'\n';
            continue;
        } else if (c == 0) {
            ThrowNulCharacter();
        }
        *w++ = c;
    }
    return w - block;
}

// The most bytes whose decoded units always fit `units` (TextDecoder::MaxOutputUnits).
std::size_t BytesForUnits(TextCodec codec, std::size_t units)
{
    switch (codec) {
    case TextCodec::Utf8: return units - 2;
    case TextCodec::Utf16LittleEndian:
    case TextCodec::Utf16BigEndian: return (units - 3) * 2;
    case TextCodec::Windows1251: return units;
    }
    return units - 2;
}

// The rope counts characters in an int.
[[noreturn]] void ThrowTooLong()
{
    throw Error(ErrorKind::InvalidData, QStringLiteral("Файл слишком велик для редактора."));
}

// A block is appended once less than this many characters of its buffer are free.
constexpr qsizetype kMinimumRoom = 512;

[[noreturn]] void ThrowDoesNotMatch(TextEncodingKind kind)
{
    throw Error(ErrorKind::InvalidData, QStringLiteral("Файл не соответствует ") + ToString(kind) + QStringLiteral("."),
                std::current_exception());
}

} // namespace

OpenedFileText OpenedFileText::ReadAsync(const QString& path, std::optional<TextEncodingKind> forcedEncoding,
                                         const std::stop_token& token)
{
    std::optional<VerifiedBytes> verified = DocumentFiles::ReadVerifiedBytesAsync(path, token);
    if (verified->Bytes.size() >= BlockDecodingThreshold)
        return DecodeInBlocks(verified->Bytes, verified->Stamp, forcedEncoding, token);
    LoadedDocument loaded =
        DocumentFiles::DecodeLoadedDocument(std::move(verified->Bytes), verified->Stamp, forcedEncoding, token);
    const auto length = int(loaded.Text.size());
    return OpenedFileText{TextEdit::TextRope(loaded.Text), length,
                          EditorFileFormat::From(loaded.Encoding, loaded.LineEnding,
                                                 std::move(loaded.OriginalLineEndings)),
                          std::move(verified->Stamp)};
}

OpenedFileText OpenedFileText::DecodeInBlocks(QByteArrayView bytes, const FileStamp& stamp,
                                              std::optional<TextEncodingKind> forcedEncoding,
                                              const std::stop_token& token)
{
    const TextEncodingKind kind = forcedEncoding ? *forcedEncoding : DocumentFiles::EncodingFromPreamble(bytes);
    const TextEncoding encoding = DocumentFiles::GetEncoding(kind, true);
    const QByteArrayView body = bytes.sliced(DocumentFiles::PreambleLength(bytes, kind));
    TextDecoder decoder = encoding.NewDecoder();

    TextEdit::TextRopeBuilder rope;
    LineEndingRecorder endings;
    bool pendingCr = false;
    std::size_t consumed = 0;
    const auto* data = reinterpret_cast<const std::byte*>(body.data());
    const auto total = std::size_t(body.size());
    char16_t tail[4];

    // Converts one decoded piece in place: a CR LF split by the previous piece's end counts
    // once.
    const auto takeBlock = [&](char16_t* block, qsizetype length) -> qsizetype {
        if (length == 0)
            return 0;
        const bool endsWithCr = block[length - 1] == u'\r';
        qsizetype skipped = 0;
        if (pendingCr) {
            skipped = block[0] == u'\n' ? 1 : 0;
            endings.Add(skipped ? LineEndingKind::CrLf : LineEndingKind::Cr);
        }
        pendingCr = endsWithCr;
        // Only a split CR LF moves the block, by one unit.
        if (skipped > 0)
            std::memmove(block, block + skipped, std::size_t(length - skipped) * sizeof(char16_t));
        return ConvertBreaks(block, length - skipped, endings);
    };

    while (consumed < total) {
        Platform::ThrowIfCancellationRequested(token);
        // Each block gets its own buffer, which the rope keeps as the block's storage: the
        // decoded text is written once and never copied. The buffer is filled up to its end
        // (a byte count decodes to fewer characters when sequences are long, and breaks
        // shrink), so that the rope holds little unused room.
        QString block(BlockLength, Qt::Uninitialized);
        auto* out = reinterpret_cast<char16_t*>(block.data());
        qsizetype filled = 0;
        while (consumed < total && BlockLength - filled >= kMinimumRoom) {
            const std::size_t take =
                std::min(BytesForUnits(encoding.Codec(), std::size_t(BlockLength - filled)), total - consumed);
            std::size_t decoded = 0;
            try {
                decoded = decoder.Feed(data + consumed, take, out + filled);
            } catch (const Error&) {
                ThrowDoesNotMatch(kind);
            }
            consumed += take;
            filled += takeBlock(out + filled, qsizetype(decoded));
        }
        if (filled == 0)
            continue;
        if (filled > INT_MAX - rope.TextLength())
            ThrowTooLong();
        block.resize(filled);
        rope.Append(block);
    }
    Platform::ThrowIfCancellationRequested(token);
    std::size_t finished = 0;
    try {
        finished = decoder.Finish(tail);
    } catch (const Error&) {
        ThrowDoesNotMatch(kind);
    }
    if (const qsizetype length = takeBlock(tail, qsizetype(finished)); length > 0) {
        if (length > INT_MAX - rope.TextLength())
            ThrowTooLong();
        rope.Append(QStringView(tail, length));
    }
    if (pendingCr)
        endings.Add(LineEndingKind::Cr);

    const LineEndingKind ending = endings.Kind();
    TextEdit::TextRope text = rope.Build();
    const int length = text.TextLength();
    return OpenedFileText{std::move(text), length, EditorFileFormat::From(kind, ending, endings.TakeList()), stamp};
}

} // namespace Velkaris::Demo::Editor
