#pragma once

#include "documents/LoadedDocument.h"
#include "documents/TextDecoders.h"
#include "documents/TextFormat.h"
#include "platform/FileSystem.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <stop_token>

namespace Velkaris::Demo {

// A text encoding as an object: a codec and what it does with what it cannot translate.
// It never writes or skips a byte-order mark; DocumentFiles does that.
class TextEncoding
{
public:
    TextEncoding(TextCodec codec, CodecErrors errors) : m_codec(codec), m_errors(errors) {}

    TextCodec Codec() const noexcept { return m_codec; }
    CodecErrors Errors() const noexcept { return m_errors; }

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
    // Whether the encoding holds every character of the text (an unpaired surrogate is
    // held by none), without building the bytes.
    static bool CanEncode(QStringView text, TextEncodingKind encoding);

    // ==== Verified read (DocumentFilesRead.cpp) ==========================================
    // A document is read whole, stamped, and compared byte for byte with the file once more
    // before it is decoded; files over 50 MiB and special files are refused before reading.

    static constexpr std::int64_t MaxDocumentLength = 52'428'800;
    static constexpr int PreviewBytes = 4096;

    // The file's bytes and their stamp; nothing when knownStamp is given and the file still
    // is exactly that file. `whileHashing`, when given, is called with the bytes once they are
    // verified and before the stamp's digest is waited for: on a large file it works on them
    // (reading only) while a thread of the read still hashes them. What it throws ends the
    // read.
    static std::optional<VerifiedBytes> ReadVerifiedBytes(
        const QString& path, const std::stop_token& token, const std::optional<FileStamp>& knownStamp = std::nullopt,
        const std::function<void(QByteArrayView)>& whileHashing = {});
    // Does the open file (at `path`) still hold exactly these bytes, this length and this
    // last-write time?
    static bool MatchesSnapshot(int fd, const QString& path, QByteArrayView expected,
                                std::int64_t expectedLastWriteUtc, const std::stop_token& token);
    // Decodes verified bytes (in place for UTF-8) into a document.
    static LoadedDocument DecodeLoadedDocument(QByteArray bytes, const FileStamp& stamp,
                                               std::optional<TextEncodingKind> kind, const std::stop_token& token);
    static LoadedDocument Read(const QString& path, std::optional<TextEncodingKind> kind, const std::stop_token& token);
    static std::optional<LoadedDocument> ReadSnapshot(const QString& path, std::optional<TextEncodingKind> kind,
                                                      const std::optional<FileStamp>& knownStamp,
                                                      const std::stop_token& token);
    // The first 4,096 bytes from the descriptor's position decoded, "…" appended when there
    // was more. Strict previews fail on invalid bytes and zero characters; the others
    // replace them.
    static QString ReadPreview(int fd, std::optional<TextEncodingKind> kind, const std::stop_token& token, bool strict);
    static QString DecodePreview(QByteArrayView bytes, std::optional<TextEncodingKind> kind, bool strict);
    // The refusal of a FIFO, device or folder where a document file is expected.
    static QString NotRegularFileMessage(const QString& path);
    // "Файл не найден. " + the path: a document file (or its folder) that is not there.
    static QString MissingFileMessage(const QString& path) { return QStringLiteral("Файл не найден. ") + path; }

    // ==== Staged save (DocumentFilesSave.cpp) ============================================
    // The new bytes are staged beside the document; under the document's save lock the file
    // on disk is proven unchanged, then replaced while its old content is kept as a backup
    // until the replacement is proven to have replaced exactly that file. A symlinked
    // document is saved through to the file it names; mode, owner and extended attributes
    // of the replaced file are kept (the owner as far as the user may give files away). A
    // document the user may not write, or one marked immutable or append-only, is refused
    // with "Файл защищён от записи: " + its path before anything is staged. A replacement
    // that fails without changing the document reports "Не удалось заменить файл. Файл на
    // диске не изменён." and leaves no backup.

    // Saves the text and returns the stamp of the saved bytes. No expected stamp: the path
    // must not name a file (one that appears meanwhile is never overwritten); missing
    // folders are created. An expected stamp: the file must still be there, and a file or
    // folder gone is the file-not-found error MissingFileMessage(path), nothing created.
    static FileStamp Save(const QString& path, const QString& text, TextEncodingKind encoding,
                          LineEndingKind lineEnding, const std::optional<FileStamp>& expected,
                          const LineEndingMap& originalLineEndings, const std::stop_token& token);
    static void CommitStagedSave(const QString& stagedPath, const QString& targetPath,
                                 const std::optional<FileStamp>& expected, const std::stop_token& token);
    // The document's save lock, held until the returned object is released or destroyed;
    // a held lock fails at once with the busy message.
    static Platform::LockFile AcquireSaveLock(const QString& targetPath);
    static void PublishReplacement(const QString& stagedPath, const QString& targetPath,
                                   const std::function<bool(const QString& backupPath)>& verify,
                                   bool ignoreMetadataErrors);

    // A new staged file name beside the target; the target's name in it is shortened so
    // that the whole name fits the file system's limit.
    static QString StagedFilePath(const QString& targetPath);
    static QString SaveLockPath(const QString& targetPath);
    // The file a save of the path writes: symbolic links followed to the file they name.
    static QString ResolveSaveTarget(const QString& path);
};

} // namespace Velkaris::Demo
