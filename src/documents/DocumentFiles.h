#pragma once

#include "documents/TextDecoders.h"
#include "documents/TextFormat.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace Velkaris::Demo {

// A text encoding as an object: a codec and what it does with what it cannot translate.
// It never writes or skips a byte-order mark; DocumentFiles does that.
class TextEncoding
{
public:
    TextEncoding(TextCodec codec, CodecErrors errors) : m_codec(codec), m_errors(errors) {}

    TextCodec Codec() const noexcept { return m_codec; }
    CodecErrors Errors() const noexcept { return m_errors; }
    bool IsStrict() const noexcept { return m_errors == CodecErrors::Raise; }

    // Whole-buffer decoding and encoding; a strict object raises an argument error that
    // names the offending bytes or character.
    QString Decode(const QByteArray& bytes) const { return DecodeBytes(m_codec, m_errors, bytes); }
    QString Decode(std::span<const std::byte> bytes) const { return DecodeBytes(m_codec, m_errors, bytes); }
    QByteArray Encode(QStringView text) const { return EncodeText(m_codec, m_errors, text); }
    // A block decoder with the same behaviour, for input that arrives in pieces.
    TextDecoder NewDecoder() const { return TextDecoder(m_codec, m_errors); }

    bool operator==(const TextEncoding&) const = default;

private:
    TextCodec m_codec;
    CodecErrors m_errors;
};

struct DecodedText
{
    QString Text;
    TextEncodingKind Kind = TextEncodingKind::Utf8;
};

// Text with LF breaks and what its breaks were.
struct NormalizedText
{
    QString Text;
    LineEndingMap LineEndings;
    LineEndingKind LineEnding = LineEndingKind::Lf;
};

struct DecodedSnapshot
{
    QString Text; // LF breaks
    TextEncodingKind Kind = TextEncodingKind::Utf8;
    LineEndingKind LineEnding = LineEndingKind::Lf;
    LineEndingMap LineEndings;
};

// Reading and writing document text: byte-order marks, strict decoding, line-break analysis
// and restoring breaks on save. Stateless; every operation may run on any thread.
//
// Errors: bytes the kind cannot decode raise an invalid-data error "Файл не соответствует
// <kind>." with the decoder's argument error inside; a decoded U+0000 raises the
// invalid-data error "Файл содержит нулевые символы."; a character the kind cannot encode
// raises the encoder's argument error.
class DocumentFiles
{
public:
    DocumentFiles() = delete;

    // The encoding object for a kind. Strict objects raise on what they cannot translate;
    // the others replace it. An undefined kind is an argument-out-of-range error naming
    // "kind" when strict, and replacing UTF-8 otherwise.
    static TextEncoding GetEncoding(TextEncodingKind kind, bool strict);

    // The kind named by a leading byte-order mark; Utf8 when there is none. Code page 1251
    // is never detected.
    static TextEncodingKind EncodingFromPreamble(QByteArrayView bytes);
    // The length of the kind's byte-order mark when the bytes start with it, else 0.
    static int PreambleLength(QByteArrayView bytes, TextEncodingKind kind);

    // Strict decoding with the given kind, or the one the byte-order mark names; the mark
    // of the kind is skipped. Breaks are left as they are.
    static DecodedText Decode(QByteArrayView bytes, std::optional<TextEncodingKind> kind = std::nullopt);
    // The kind Decode without a kind would use, after decoding the bytes strictly with it.
    static TextEncodingKind DetectEncoding(QByteArrayView bytes);
    static QString DecodeText(QByteArrayView bytes, TextEncodingKind kind);
    // Strict decoding with the kind, then the line-break analysis.
    static DecodedSnapshot DecodeSnapshot(QByteArrayView bytes, TextEncodingKind kind);
    // For Utf8 and Utf8Bom: breaks are analysed and normalised on the bytes, in place (the
    // array is changed), and only the normalised part is decoded.
    static NormalizedText DecodeUtf8File(QByteArray& bytes, TextEncodingKind kind);

    // Every CR LF and every lone CR becomes LF; the map has one entry per break.
    static NormalizedText NormalizeNewlines(const QString& text);

    // The bytes to write: breaks put back as the map says (or as the kind says when the map
    // is empty), the text encoded strictly, the kind's byte-order mark in front.
    static QByteArray Encode(const QString& text, TextEncodingKind encoding, LineEndingKind lineEnding,
                             const LineEndingMap& lineEndings = {});
    // LF text with its n-th break written as the map's n-th entry (the fallback kind past
    // the map's end).
    static QString RestoreLineEndingMap(QStringView text, LineEndingKind fallback, const LineEndingMap& lineEndings);
};

} // namespace Velkaris::Demo
