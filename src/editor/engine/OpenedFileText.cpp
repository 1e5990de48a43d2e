#include "editor/engine/OpenedFileText.h"

#include "documents/DocumentFiles.h"
#include "documents/TextDecoders.h"
#include "platform/Errors.h"

#include <QThreadPool>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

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

    // Appends the breaks another recorder found after this one's.
    void Append(LineEndingRecorder&& later)
    {
        if (later.m_count == 0)
            return;
        if (!later.m_mixed && !m_mixed && (m_count == 0 || later.m_first == m_first)) {
            m_first = later.m_first;
            m_count += later.m_count;
            return;
        }
        if (!m_mixed)
            StartList();
        if (later.m_mixed)
            m_list.insert(m_list.end(), later.m_list.begin(), later.m_list.end());
        else
            m_list.insert(m_list.end(), std::size_t(later.m_count), later.m_first);
        m_count += later.m_count;
    }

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

OpenedFileText OpenedFileText::Read(const QString& path, std::optional<TextEncodingKind> forcedEncoding,
                                    const std::stop_token& token)
{
    // A large text is decoded in blocks (reading the bytes only) while the read's own thread
    // still computes the file's digest; its stamp is added once that is done.
    std::optional<OpenedFileText> decoded;
    auto decodeLarge = [&decoded, forcedEncoding, &token](QByteArrayView bytes) {
        if (bytes.size() >= BlockDecodingThreshold)
            decoded = DecodeInBlocks(bytes, FileStamp(), forcedEncoding, token);
    };
    std::optional<VerifiedBytes> verified = DocumentFiles::ReadVerifiedBytes(path, token, std::nullopt, decodeLarge);
    // Without a known stamp the read always returns the bytes.
    if (!verified)
        Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Файл не прочитан."));
    if (decoded) {
        decoded->Stamp = std::move(verified->Stamp);
        return std::move(*decoded);
    }
    LoadedDocument loaded =
        DocumentFiles::DecodeLoadedDocument(std::move(verified->Bytes), verified->Stamp, forcedEncoding, token);
    const auto length = int(loaded.Text.size());
    return OpenedFileText{TextEdit::TextRope(loaded.Text), length,
                          EditorFileFormat::From(loaded.Encoding, loaded.LineEnding,
                                                 std::move(loaded.OriginalLineEndings)),
                          std::move(verified->Stamp)};
}

namespace {

// One stretch of the file's bytes, decoded on its own. Stretches start at a character, so
// that each decodes exactly as it would in the whole; a CR LF split by a stretch's start is
// settled by the later stretch, which knows the unit before it from the raw bytes.
struct Segment
{
    std::size_t begin = 0;
    std::size_t end = 0;
    bool afterCr = false;
    bool last = false;
    TextEdit::TextRope text;
    LineEndingRecorder endings;
    std::exception_ptr error;
};

// Where a stretch may start at or after `offset`: not inside a UTF-8 sequence, at an even
// offset and not on the second unit of a surrogate pair in UTF-16.
std::size_t CharacterStart(const std::uint8_t* body, std::size_t size, std::size_t offset, TextCodec codec)
{
    switch (codec) {
    case TextCodec::Utf8:
        for (int i = 0; i < 3 && offset < size && (body[offset] & 0xC0) == 0x80; ++i)
            ++offset;
        return offset;
    case TextCodec::Utf16LittleEndian:
    case TextCodec::Utf16BigEndian: {
        offset += offset % 2;
        if (offset + 1 < size) {
            const std::uint8_t high = codec == TextCodec::Utf16LittleEndian ? body[offset + 1] : body[offset];
            if (high >= 0xDC && high <= 0xDF)
                offset += 2;
        }
        return offset;
    }
    case TextCodec::Windows1251:
        return offset;
    }
    return offset;
}

// Is the unit right before `offset` a CR?
bool FollowsCr(const std::uint8_t* body, std::size_t offset, TextCodec codec)
{
    switch (codec) {
    case TextCodec::Utf8:
    case TextCodec::Windows1251:
        return offset >= 1 && body[offset - 1] == 0x0D;
    case TextCodec::Utf16LittleEndian:
        return offset >= 2 && body[offset - 2] == 0x0D && body[offset - 1] == 0;
    case TextCodec::Utf16BigEndian:
        return offset >= 2 && body[offset - 2] == 0 && body[offset - 1] == 0x0D;
    }
    return false;
}

std::vector<Segment> SplitIntoSegments(const std::uint8_t* body, std::size_t size, TextCodec codec,
                                       std::size_t segmentBytes)
{
    std::vector<Segment> segments;
    std::size_t begin = 0;
    do {
        std::size_t end = size;
        if (size - begin > segmentBytes + segmentBytes / 2)
            end = std::min(size, CharacterStart(body, size, begin + segmentBytes, codec));
        segments.push_back(Segment{begin, end, FollowsCr(body, begin, codec), end == size, {}, {}, {}});
        begin = end;
    } while (begin < size);
    return segments;
}

// Decodes one stretch block by block into its rope.
void DecodeSegment(Segment& segment, const std::byte* body, TextEncoding encoding, TextEncodingKind kind,
                   const std::stop_token& token)
{
    TextDecoder decoder = encoding.NewDecoder();
    TextEdit::TextRopeBuilder rope;
    LineEndingRecorder& endings = segment.endings;
    bool pendingCr = segment.afterCr;
    std::size_t consumed = segment.begin;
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

    while (consumed < segment.end) {
        Platform::ThrowIfCancellationRequested(token);
        // Each block gets its own buffer, which the rope keeps as the block's storage: the
        // decoded text is written once and never copied. The buffer is filled up to its end
        // (a byte count decodes to fewer characters when sequences are long, and breaks
        // shrink), so that the rope holds little unused room.
        QString block(OpenedFileText::BlockLength, Qt::Uninitialized);
        auto* out = reinterpret_cast<char16_t*>(block.data());
        qsizetype filled = 0;
        while (consumed < segment.end && OpenedFileText::BlockLength - filled >= kMinimumRoom) {
            const std::size_t take = std::min(
                BytesForUnits(encoding.Codec(), std::size_t(OpenedFileText::BlockLength - filled)), segment.end - consumed);
            std::size_t decoded = 0;
            try {
                decoded = decoder.Feed(body + consumed, take, out + filled);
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
    // A CR that ends a stretch before the last is settled by the stretch after it.
    if (pendingCr && segment.last)
        endings.Add(LineEndingKind::Cr);
    segment.text = rope.Build();
}

// Decodes the stretches on the calling thread and, while pool threads are free, on up to
// three of them: each thread takes the next stretch not yet taken, so the caller never
// waits for a stretch nobody started.
void DecodeSegments(std::vector<Segment>& segments, const std::byte* body, TextEncoding encoding,
                    TextEncodingKind kind, const std::stop_token& token)
{
    std::atomic<std::size_t> next{0};
    // Stretches are taken in file order, so after a failure none that is still untaken can
    // hold an earlier one.
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < segments.size() && !failed.load(); i = next.fetch_add(1)) {
            try {
                DecodeSegment(segments[i], body, encoding, kind, token);
            } catch (...) {
                segments[i].error = std::current_exception();
                failed.store(true);
            }
        }
    };
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
    const int helpers = int(std::min<std::size_t>(segments.size() - 1, 3));
    for (int i = 0; i < helpers; ++i) {
        {
            const std::lock_guard lock(mutex);
            ++running;
        }
        const bool started = QThreadPool::globalInstance()->tryStart([&] {
            work();
            const std::lock_guard lock(mutex);
            if (--running == 0)
                done.notify_all();
        });
        if (!started) {
            const std::lock_guard lock(mutex);
            --running;
            break;
        }
    }
    work();
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return running == 0; });
}

} // namespace

namespace Detail {

OpenedFileText DecodeInBlocks(QByteArrayView bytes, const FileStamp& stamp,
                              std::optional<TextEncodingKind> forcedEncoding, const std::stop_token& token,
                              std::size_t segmentBytes)
{
    const TextEncodingKind kind = forcedEncoding ? *forcedEncoding : DocumentFiles::EncodingFromPreamble(bytes);
    const TextEncoding encoding = DocumentFiles::GetEncoding(kind, true);
    const QByteArrayView body = bytes.sliced(DocumentFiles::PreambleLength(bytes, kind));
    const auto* data = reinterpret_cast<const std::uint8_t*>(body.data());

    std::vector<Segment> segments = SplitIntoSegments(data, std::size_t(body.size()), encoding.Codec(), segmentBytes);
    if (segments.size() == 1) {
        DecodeSegment(segments.front(), reinterpret_cast<const std::byte*>(data), encoding, kind, token);
    } else {
        DecodeSegments(segments, reinterpret_cast<const std::byte*>(data), encoding, kind, token);
        // The first failure in file order is the one sequential decoding would have met.
        for (const Segment& segment : segments) {
            if (segment.error)
                std::rethrow_exception(segment.error);
        }
    }
    Platform::ThrowIfCancellationRequested(token);

    TextEdit::TextRope text = std::move(segments.front().text);
    LineEndingRecorder endings = std::move(segments.front().endings);
    for (std::size_t i = 1; i < segments.size(); ++i) {
        if (segments[i].text.TextLength() > INT_MAX - text.TextLength())
            ThrowTooLong();
        text = TextEdit::TextRope::Concat(text, segments[i].text);
        endings.Append(std::move(segments[i].endings));
    }
    const LineEndingKind ending = endings.Kind();
    const int length = text.TextLength();
    return OpenedFileText{std::move(text), length, EditorFileFormat::From(kind, ending, endings.TakeList()), stamp};
}

} // namespace Detail

OpenedFileText OpenedFileText::DecodeInBlocks(QByteArrayView bytes, const FileStamp& stamp,
                                              std::optional<TextEncodingKind> forcedEncoding,
                                              const std::stop_token& token)
{
    return Detail::DecodeInBlocks(bytes, stamp, forcedEncoding, token, SegmentBytes);
}

} // namespace Velkaris::Demo::Editor
