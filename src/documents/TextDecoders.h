#pragma once

#include "documents/TextFormat.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <span>

namespace Velkaris::Demo {

// The byte formats a document can be in, without any byte-order mark handling: UTF-8 and
// UTF-16 carry no mark here, callers skip and add marks themselves.
enum class TextCodec : std::uint8_t {
    Utf8,
    Utf16LittleEndian,
    Utf16BigEndian,
    Windows1251,
};

// What a codec does with input it cannot translate: raise an argument error naming the
// bytes (or character) and their index, or put a replacement in their place (U+FFFD when
// decoding Unicode formats, "?" for code page 1251 and for encoding code page 1251).
enum class CodecErrors : std::uint8_t {
    Raise,
    Replace,
};

// The codec's name as the errors of decoders and encoders give it ("UTF-8", "UTF-16LE", …).
const char* CodecName(TextCodec codec) noexcept;

// Decodes a byte stream block by block into UTF-16. A sequence cut by the end of a block is
// kept and completed by the next one, so blocks may be split anywhere; the end of the input
// is announced with Finish, which reports a sequence left unfinished. Errors name the
// index of the offending bytes counted from the first byte fed since construction or Reset;
// after an error the decoder is in no defined state until Reset.
//
// Strict decoding refuses, for UTF-8: stray continuation bytes, overlong forms, encoded
// surrogates, values above U+10FFFF and truncated sequences; for UTF-16: an odd number of
// bytes and unpaired surrogates; for code page 1251: the unassigned byte 0x98.
class TextDecoder
{
public:
    TextDecoder(TextCodec codec, CodecErrors errors);

    // Output units Feed may write for a block of `bytes` bytes (including what a kept
    // sequence from the previous block completes to), and Finish writes at most 2.
    std::size_t MaxOutputUnits(std::size_t bytes) const noexcept;

    // Decodes a block into `out`, which has room for MaxOutputUnits(size); returns the
    // number of units written.
    std::size_t Feed(const std::byte* data, std::size_t size, char16_t* out);
    std::size_t Finish(char16_t* out);

    // The same, appending to a string.
    void Feed(std::span<const std::byte> block, QString& out);
    void Finish(QString& out);

    // Back to the state of a new decoder.
    void Reset() noexcept;

private:
    std::size_t FeedUtf8(const std::uint8_t* p, const std::uint8_t* end, char16_t* out);
    std::size_t FeedUtf16(const std::uint8_t* p, const std::uint8_t* end, char16_t* out);
    std::size_t FeedWindows1251(const std::uint8_t* p, const std::uint8_t* end, char16_t* out);
    [[noreturn]] void RaiseBytes(const std::uint8_t* bytes, std::size_t count, std::int64_t index) const;

    TextCodec m_codec;
    CodecErrors m_errors;
    std::int64_t m_position = 0;     // bytes consumed before the current block
    std::uint8_t m_pending[4] = {};  // a sequence (or UTF-16 odd byte) cut by a block's end
    std::uint8_t m_pendingCount = 0;
    char16_t m_highSurrogate = 0;    // UTF-16: a high surrogate waiting for its partner
};

// Decodes a whole buffer (the same decoder fed once and finished).
QString DecodeBytes(TextCodec codec, CodecErrors errors, std::span<const std::byte> bytes);
inline QString DecodeBytes(TextCodec codec, CodecErrors errors, const QByteArray& bytes)
{
    return DecodeBytes(codec, errors, std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size()))));
}

// What a strict encoder says of a character its codec cannot hold: which character, where,
// and what the user can do.
QString UnencodableCharacterMessage(char16_t unit, qsizetype index, TextCodec codec);

// Encodes UTF-16 text into a caller's buffer, piece by piece (a surrogate pair must not be
// split between pieces). With CodecErrors::Raise an unpaired surrogate (any codec) or a
// character code page 1251 lacks fails with an argument error naming it and its index.
class TextEncoder
{
public:
    TextEncoder(TextCodec codec, CodecErrors errors);

    // Bytes per ASCII character (a break): 2 for UTF-16, else 1.
    int AsciiWidth() const noexcept
    {
        return m_codec == TextCodec::Utf16LittleEndian || m_codec == TextCodec::Utf16BigEndian ? 2 : 1;
    }
    // An upper bound of what Encode writes for the text.
    std::size_t MaxBytes(QStringView text) const noexcept;
    // Writes the text at `out`, which has room for MaxBytes(text), and returns the end of
    // what it wrote (bytes past that end within the room may be overwritten); `index` is the
    // text's position in the whole input, for the error message.
    std::uint8_t* Encode(QStringView text, std::uint8_t* out, qsizetype index = 0) const;
    // Writes one ASCII character (a CR or LF of a break).
    std::uint8_t* PutAscii(char character, std::uint8_t* out) const noexcept;

    // LF text with its breaks put back, encoded in one pass into room for
    // MaxBytesWithBreaks(text): the n-th LF is written as the
    // map's n-th entry (the fallback past the map's end; Mixed and Lf write LF), except that
    // an LF break right after a CR break with nothing between is written as CR LF, so that
    // reading the bytes back cannot join the two into one break. Indexes in errors count
    // units of the LF text from `index`. With stopAtCarriageReturn a CR in the text stops
    // the encoding (the text is not LF text) and nullptr is returned; an error before it is
    // raised as usual.
    std::uint8_t* EncodeWithBreaks(QStringView text, std::uint8_t* out, const LineEndingMap& lineEndings,
                                   LineEndingKind fallback, qsizetype index = 0, bool stopAtCarriageReturn = false) const;
    // An upper bound of what EncodeWithBreaks writes for the text (each LF counted as a
    // CR LF break).
    std::size_t MaxBytesWithBreaks(QStringView text) const noexcept;

    // The most any text of that many units can take, with or without breaks put back; needs
    // no pass over the text (pages of a large buffer that are never written cost no memory).
    std::size_t MostBytes(qsizetype units, bool withBreaks) const noexcept;

private:
    TextCodec m_codec;
    CodecErrors m_errors;
};

// Encodes UTF-16 text. With CodecErrors::Raise an unpaired surrogate (any codec) or a
// character code page 1251 lacks fails with an argument error naming it and its index.
QByteArray EncodeText(TextCodec codec, CodecErrors errors, QStringView text);

// Does the text contain U+0000?
bool ContainsNulCharacter(QStringView text) noexcept;

} // namespace Velkaris::Demo
