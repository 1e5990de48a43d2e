#include "documents/DocumentFiles.h"

#include "platform/Errors.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <sys/mman.h>
#endif

namespace Velkaris::Demo {

using Platform::Error;
using Platform::ErrorKind;

QString DisplayName(TextEncodingKind kind)
{
    switch (kind) {
    case TextEncodingKind::Utf8Bom:
        return QStringLiteral("UTF-8 BOM");
    case TextEncodingKind::Utf16LittleEndian:
        return QStringLiteral("UTF-16 LE");
    case TextEncodingKind::Utf16BigEndian:
        return QStringLiteral("UTF-16 BE");
    case TextEncodingKind::Windows1251:
        return QStringLiteral("Windows-1251");
    case TextEncodingKind::Utf8:
        break;
    }
    return QStringLiteral("UTF-8");
}

QString ToString(TextEncodingKind kind)
{
    switch (kind) {
    case TextEncodingKind::Utf8: return QStringLiteral("Utf8");
    case TextEncodingKind::Utf8Bom: return QStringLiteral("Utf8Bom");
    case TextEncodingKind::Utf16LittleEndian: return QStringLiteral("Utf16LittleEndian");
    case TextEncodingKind::Utf16BigEndian: return QStringLiteral("Utf16BigEndian");
    case TextEncodingKind::Windows1251: return QStringLiteral("Windows1251");
    }
    return QString::number(std::int32_t(kind));
}

QString ToString(LineEndingKind kind)
{
    switch (kind) {
    case LineEndingKind::Lf: return QStringLiteral("Lf");
    case LineEndingKind::CrLf: return QStringLiteral("CrLf");
    case LineEndingKind::Cr: return QStringLiteral("Cr");
    case LineEndingKind::Mixed: return QStringLiteral("Mixed");
    }
    return QString::number(int(kind));
}

bool IsDefined(TextEncodingKind kind) noexcept
{
    return std::int32_t(kind) >= 0 && std::int32_t(kind) <= 4;
}

namespace {

// A new buffer of many megabytes costs more in page faults than the encoding that fills it;
// fewer, larger pages make that first touch several times cheaper. Only a hint: without
// large pages the buffer works the same.
void AskForLargePages(void* data, std::size_t size)
{
    constexpr std::size_t From = 8 * 1024 * 1024;
    constexpr std::uintptr_t PageMask = 4095;
    if (size < From)
        return;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + PageMask) & ~PageMask;
    const auto end = reinterpret_cast<std::uintptr_t>(data) + size;
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// The next CR or LF at or after p, or end.
const char* FindBreak(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        if (mask)
            return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (p < end && *p != '\r' && *p != '\n')
        ++p;
    return p;
}

const char16_t* FindBreak(const char16_t* p, const char16_t* end)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi16('\r');
    const __m128i lf = _mm_set1_epi16('\n');
    while (end - p >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(v, lf))));
        if (mask)
            return p + __builtin_ctz(mask) / 2;
        p += 8;
    }
#endif
    while (p < end && *p != u'\r' && *p != u'\n')
        ++p;
    return p;
}

// Collects the map and the overall kind while the breaks are found.
class BreakTally
{
public:
    void Add(LineEndingKind kind)
    {
        if (m_map.empty())
            m_first = kind;
        else if (kind != m_first)
            m_mixed = true;
        m_map.push_back(kind);
        if (kind == LineEndingKind::CrLf)
            ++m_crLf;
        else if (kind == LineEndingKind::Cr)
            ++m_cr;
    }
    LineEndingKind Overall() const
    {
        if (m_mixed)
            return LineEndingKind::Mixed;
        return m_map.empty() ? LineEndingKind::Lf : m_first;
    }
    LineEndingMap TakeMap() { return std::move(m_map); }
    qsizetype CrLfCount() const { return m_crLf; }
    qsizetype CrCount() const { return m_cr; }

private:
    LineEndingMap m_map;
    LineEndingKind m_first = LineEndingKind::Lf;
    bool m_mixed = false;
    qsizetype m_crLf = 0;
    qsizetype m_cr = 0;
};

TextCodec CodecOf(TextEncodingKind kind)
{
    switch (kind) {
    case TextEncodingKind::Utf16LittleEndian: return TextCodec::Utf16LittleEndian;
    case TextEncodingKind::Utf16BigEndian: return TextCodec::Utf16BigEndian;
    case TextEncodingKind::Windows1251: return TextCodec::Windows1251;
    default: return TextCodec::Utf8;
    }
}

QByteArray Preamble(TextEncodingKind kind)
{
    switch (kind) {
    case TextEncodingKind::Utf8Bom: return QByteArray("\xEF\xBB\xBF", 3);
    case TextEncodingKind::Utf16LittleEndian: return QByteArray("\xFF\xFE", 2);
    case TextEncodingKind::Utf16BigEndian: return QByteArray("\xFE\xFF", 2);
    default: return {};
    }
}

std::span<const std::byte> AsBytes(QByteArrayView bytes)
{
    return std::as_bytes(std::span(bytes.data(), std::size_t(bytes.size())));
}

// Strict decoding of the bytes after the kind's mark, with the errors of the document layer.
QString DecodeStrict(QByteArrayView bytes, TextEncodingKind kind)
{
    const TextEncoding encoding = DocumentFiles::GetEncoding(kind, true);
    const QByteArrayView body = bytes.sliced(DocumentFiles::PreambleLength(bytes, kind));
    QString text;
    try {
        text = encoding.Decode(AsBytes(body));
    } catch (const Error&) {
        throw Error(ErrorKind::InvalidData, QStringLiteral("Файл не соответствует ") + ToString(kind) + QStringLiteral("."),
                    std::current_exception());
    }
    // In UTF-8 and code page 1251 only the byte 0 decodes to U+0000 (strict UTF-8 refuses
    // its overlong forms), so the cheaper test on the bytes suffices there.
    const bool hasNul = encoding.Codec() == TextCodec::Utf8 || encoding.Codec() == TextCodec::Windows1251
                            ? !body.isEmpty() && std::memchr(body.data(), 0, std::size_t(body.size())) != nullptr
                            : ContainsNulCharacter(text);
    if (hasNul)
        throw Error(ErrorKind::InvalidData, QStringLiteral("Файл содержит нулевые символы."));
    return text;
}

} // namespace

TextEncoding DocumentFiles::GetEncoding(TextEncodingKind kind, bool strict)
{
    if (!IsDefined(kind)) {
        if (strict)
            Platform::ThrowArgument(ErrorKind::ArgumentOutOfRange, QStringLiteral("kind"));
        return TextEncoding(TextCodec::Utf8, CodecErrors::Replace);
    }
    return TextEncoding(CodecOf(kind), strict ? CodecErrors::Raise : CodecErrors::Replace);
}

TextEncodingKind DocumentFiles::EncodingFromPreamble(QByteArrayView bytes)
{
    if (bytes.size() < 2)
        return TextEncodingKind::Utf8;
    const auto b0 = std::uint8_t(bytes[0]);
    const auto b1 = std::uint8_t(bytes[1]);
    if (b0 == 0xFE)
        return b1 == 0xFF ? TextEncodingKind::Utf16BigEndian : TextEncodingKind::Utf8;
    if (b0 == 0xFF)
        return b1 == 0xFE ? TextEncodingKind::Utf16LittleEndian : TextEncodingKind::Utf8;
    if (bytes.size() >= 3 && b0 == 0xEF && b1 == 0xBB && std::uint8_t(bytes[2]) == 0xBF)
        return TextEncodingKind::Utf8Bom;
    return TextEncodingKind::Utf8;
}

int DocumentFiles::PreambleLength(QByteArrayView bytes, TextEncodingKind kind)
{
    const QByteArray mark = Preamble(kind);
    return !mark.isEmpty() && bytes.startsWith(mark) ? int(mark.size()) : 0;
}

DecodedText DocumentFiles::Decode(QByteArrayView bytes, std::optional<TextEncodingKind> kind)
{
    const TextEncodingKind used = kind ? *kind : EncodingFromPreamble(bytes);
    return DecodedText{DecodeStrict(bytes, used), used};
}

TextEncodingKind DocumentFiles::DetectEncoding(QByteArrayView bytes)
{
    return Decode(bytes).Kind;
}

QString DocumentFiles::DecodeText(QByteArrayView bytes, TextEncodingKind kind)
{
    return DecodeStrict(bytes, kind);
}

DecodedSnapshot DocumentFiles::DecodeSnapshot(QByteArrayView bytes, TextEncodingKind kind)
{
    NormalizedText normalized = NormalizeNewlines(DecodeStrict(bytes, kind));
    return DecodedSnapshot{std::move(normalized.Text), kind, normalized.LineEnding, std::move(normalized.LineEndings)};
}

NormalizedText DocumentFiles::DecodeUtf8File(QByteArray& bytes, TextEncodingKind kind)
{
    if (kind != TextEncodingKind::Utf8 && kind != TextEncodingKind::Utf8Bom)
        Platform::ThrowArgument(ErrorKind::ArgumentOutOfRange, QStringLiteral("kind"));
    // CR and LF never occur inside a UTF-8 sequence, so breaks are found and compacted on
    // the bytes: each break becomes one LF and the bytes after it move up.
    BreakTally tally;
    char* const data = bytes.data();
    const char* const end = data + bytes.size();
    const char* read = data;
    char* write = data;
    for (;;) {
        const char* brk = FindBreak(read, end);
        const std::size_t run = std::size_t(brk - read);
        if (write != read)
            std::memmove(write, read, run);
        write += run;
        if (brk == end)
            break;
        if (*brk == '\n') {
            tally.Add(LineEndingKind::Lf);
            read = brk + 1;
        } else if (brk + 1 < end && brk[1] == '\n') {
            tally.Add(LineEndingKind::CrLf);
            read = brk + 2;
        } else {
            tally.Add(LineEndingKind::Cr);
            read = brk + 1;
        }
        *write++ = '\n';
    }
    QString text = DecodeStrict(QByteArrayView(data, write - data), kind);
    const LineEndingKind overall = tally.Overall();
    return NormalizedText{std::move(text), tally.TakeMap(), overall};
}

NormalizedText DocumentFiles::NormalizeNewlines(const QString& text)
{
    const auto* const begin = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* const end = begin + text.size();
    BreakTally tally;
    for (const char16_t* p = FindBreak(begin, end); p < end; p = FindBreak(p, end)) {
        if (*p == u'\n') {
            tally.Add(LineEndingKind::Lf);
            ++p;
        } else if (p + 1 < end && p[1] == u'\n') {
            tally.Add(LineEndingKind::CrLf);
            p += 2;
        } else {
            tally.Add(LineEndingKind::Cr);
            ++p;
        }
    }
    const LineEndingKind overall = tally.Overall();
    if (tally.CrLfCount() == 0 && tally.CrCount() == 0)
        return NormalizedText{text, tally.TakeMap(), overall};
    if (tally.CrLfCount() == 0) {
        QString replaced = text;
        replaced.replace(u'\r', u'\n');
        return NormalizedText{std::move(replaced), tally.TakeMap(), overall};
    }
    // One copy of exactly the final length: each CR LF and each lone CR becomes one LF.
    QString result(text.size() - tally.CrLfCount(), Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(result.data());
    const char16_t* p = begin;
    while (p < end) {
        const char16_t* brk = FindBreak(p, end);
        std::memcpy(out, p, std::size_t(brk - p) * sizeof(char16_t));
        out += brk - p;
        if (brk == end)
            break;
        *out++ = u'\n';
        p = brk + (*brk == u'\r' && brk + 1 < end && brk[1] == u'\n' ? 2 : 1);
    }
    return NormalizedText{std::move(result), tally.TakeMap(), overall};
}

bool DocumentFiles::CanEncode(QStringView text, TextEncodingKind encoding)
{
    const TextEncoder encoder(GetEncoding(encoding, true).Codec(), CodecErrors::Raise);
    // Piece by piece into one small buffer: the answer needs no copy of a large text.
    constexpr qsizetype PieceUnits = 65'536;
    std::vector<std::uint8_t> room;
    try {
        for (qsizetype at = 0; at < text.size();) {
            qsizetype length = std::min(PieceUnits, text.size() - at);
            // A surrogate pair is never split between two pieces.
            if (at + length < text.size() && QChar::isHighSurrogate(text[at + length - 1].unicode()))
                --length;
            const QStringView piece = text.sliced(at, length);
            room.resize(encoder.MaxBytes(piece));
            encoder.Encode(piece, room.data(), at);
            at += length;
        }
    } catch (const Platform::Error& error) {
        if (error.Kind() != Platform::ErrorKind::Argument)
            throw;
        return false;
    }
    return true;
}

QByteArray DocumentFiles::Encode(const QString& text, TextEncodingKind encoding, LineEndingKind lineEnding,
                                 const LineEndingMap& lineEndings)
{
    const TextEncoding strict = GetEncoding(encoding, true);
    const TextEncoder encoder(strict.Codec(), CodecErrors::Raise);
    const QByteArray mark = Preamble(encoding);

    // The text is encoded strictly in one pass, the n-th break written as the map's n-th
    // entry (the fallback kind past the map's end; an LF after a lone CR as CR LF, so that
    // reading back does not join the two), the mark in front; the text with restored breaks is never built. The buffer has room for
    // the most the text could take, so the text is read once; what is never written is
    // never touched and is given back at the end. Text with CRs is turned into LF text
    // first: the encoder stops at the first CR (before it, LF text and text agree, and so
    // do the indexes of errors).
    const bool keepLf = lineEndings.empty() && lineEnding != LineEndingKind::CrLf && lineEnding != LineEndingKind::Cr;
    const LineEndingKind fallback = keepLf ? LineEndingKind::Lf : lineEnding;
    const auto encodeLfText = [&](QStringView lfText, bool stopAtCarriageReturn, QByteArray& bytes) {
        bytes = QByteArray(mark.size() + qsizetype(encoder.MostBytes(lfText.size(), !keepLf)), Qt::Uninitialized);
        auto* const first = reinterpret_cast<std::uint8_t*>(bytes.data());
        AskForLargePages(first, std::size_t(bytes.size()));
        std::memcpy(first, mark.constData(), std::size_t(mark.size()));
        std::uint8_t* const o = encoder.EncodeWithBreaks(lfText, first + mark.size(), lineEndings, fallback, 0,
                                                         stopAtCarriageReturn);
        if (!o)
            return false;
        bytes.resize(o - first);
        bytes.squeeze();
        return true;
    };
    QByteArray bytes;
    if (!encodeLfText(text, true, bytes)) {
        bytes = QByteArray();
        encodeLfText(NormalizeNewlines(text).Text, false, bytes);
    }
    return bytes;
}

} // namespace Velkaris::Demo
