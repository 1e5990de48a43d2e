#pragma once

#include "documents/FileStamp.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo::Editor {

// Generates a number of lines from a one-line template whose placeholders stand for a running
// counter ("{int_from_N}"), a new GUID ("{guid}") or a random string ("{rand_string}",
// "{rand_string_N}"); everything else, braces included, is literal text. Lines are joined
// with LF; the last one has no break. An instance is immutable and may generate from any
// thread; generation is blocking, so run it on the pool.
class LineGenerator
{
public:
    using Int128 = __int128;

    enum class PartKind : std::int32_t {
        Text = 0,
        Integer = 1,
        Guid = 2,
        Random = 3,
    };

    struct Part
    {
        QString Text;                    // Text parts only
        PartKind Kind = PartKind::Text;
        std::int64_t Number = 0;         // Integer: the first value; Random: the length

        bool operator==(const Part&) const = default;
    };

    // Receives the fraction done, 0..1.
    using Progress = std::function<void(double)>;

    // Where Generate writes.
    class Writer
    {
    public:
        virtual ~Writer() = default;
        virtual void Write(QStringView text) = 0;
    };

    // The longest text GenerateText produces.
    static constexpr qsizetype MaxTextLength = 1'073'741'791;
    static constexpr int RandomChunk = 4'096;
    static constexpr int ProgressEvery = 1'024;

    // Fails like Parse for a count below 1 or a counter that would leave the 64-bit range.
    LineGenerator(std::vector<Part> parts, std::int64_t count);

    std::int64_t Count() const noexcept { return m_count; }

    // The parts of a template. Errors: count below 1 (argument out of range, "count"), a
    // bad start number or length (argument errors with the user's message), a counter whose
    // last value leaves the 64-bit range (overflow error).
    static std::vector<Part> Parse(const QString& templateText, std::int64_t count);
    // Appends a Text part unless the text is empty.
    static void AddLiteral(std::vector<Part>& parts, QStringView text);

    // The whole output as one string; refused with an invalid-data error before anything is
    // generated when it would be longer than MaxTextLength.
    QString GenerateText(const Progress& progress, const std::stop_token& token) const;
    // Writes the output to a new file beside the target (UTF-8, no byte-order mark) and
    // commits it with the document layer's staged save: over the target under its save lock
    // when `expected` is given (refused when the target's stamp differs), else to a path
    // that must not exist. Refuses before writing when the target's file system has less
    // free space than the output needs. The temporary file never outlives the call.
    void GenerateFile(const QString& path, const std::optional<FileStamp>& expected, const Progress& progress,
                      const std::stop_token& token) const;
    // The generation loop shared by both.
    void Generate(Writer& writer, const Progress& progress, const std::stop_token& token) const;

    // The exact output length in UTF-16 characters and in UTF-8 bytes; past 2^100 the
    // count stops growing.
    Int128 TextLength() const;
    Int128 Utf8Length() const;

private:
    // The generation loop over a sink with PutText (UTF-16) and PutAscii.
    template <typename Sink>
    void GenerateInto(Sink& sink, const Progress& progress, const std::stop_token& token) const;
    Int128 OutputLength(bool utf8) const;
    // Characters the decimal forms of first .. first + Count() - 1 take together.
    Int128 IntegerCharacters(Int128 first) const;

    std::vector<Part> m_parts;
    std::int64_t m_count = 1;
};

} // namespace Velkaris::Demo::Editor
