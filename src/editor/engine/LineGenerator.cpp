/*
 * Turns a template with placeholders into many lines, as a string, a file or calls on a writer.
 * Parse cuts the template into parts, the constructor checks them against the line count, and
 * OutputLength works out the size without generating. GenerateInto then walks the parts once per
 * line and pushes them into a sink; the three sinks differ in where the characters go. The string
 * path needs the computed size to be exact, while the file path uses it for the free-space check
 * and commits a staged file at the end.
 */
#include "editor/engine/LineGenerator.h"

#include "documents/DocumentFiles.h"
#include "editor/engine/SharedRandom.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

#include <charconv>
#include <cstring>
#include <limits>

namespace Velkaris::Demo::Editor {

using Platform::Error;
using Platform::ErrorKind;
using Int128 = LineGenerator::Int128;

namespace {

// Lengths above this are reported as the cap plus one, not exactly. A part adds less than 2^126 (a
// count and a length below 2^63 each), so a sum still within the cap before the addition fits in
// Int128.
constexpr Int128 kLengthCap = Int128(1) << 100;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kGuidLength = 36;
constexpr std::size_t kFileBuffer = 65'536;

[[noreturn]] void ThrowCountMessage()
{
    Platform::ThrowArgument(ErrorKind::ArgumentOutOfRange, QStringLiteral("count"),
                            QStringLiteral("Укажите количество строк больше нуля."));
}

[[noreturn]] void ThrowOverflow()
{
    Platform::ThrowError(ErrorKind::Overflow, QStringLiteral("Арифметическая операция привела к переполнению."));
}

// Digits with an optional leading sign (when allowed), nothing else; false when the value
// does not fit 64 bits.
bool ParseInt64(QStringView text, bool signAllowed, std::int64_t& value)
{
    qsizetype i = 0;
    bool negative = false;
    if (signAllowed && !text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i == text.size())
        return false;
    // The magnitude is checked after each digit, so a long run of digits fails before Int128 could
    // overflow. The bound is 2^63, not 2^63 - 1, to let -9223372036854775808 through; the same
    // digits without a minus sign are refused after the loop.
    Int128 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        magnitude = magnitude * 10 + (c - u'0');
        if (magnitude > Int128(std::numeric_limits<std::int64_t>::max()) + 1)
            return false;
    }
    const Int128 signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<std::int64_t>::max())
        return false;
    value = std::int64_t(signedValue);
    return true;
}

// The placeholder whose brace is at `open`: its name (between the braces) and the index
// after its closing brace; nothing when the text there is not one.
std::optional<std::pair<QStringView, qsizetype>> MatchPlaceholder(QStringView text, qsizetype open)
{
    const QStringView rest = text.sliced(open + 1);
    // Runs to the closing brace; a second opening brace on the way makes the text literal. For
    // "{int_from_5}" at 0 the closing brace is at index 10 of `rest`, giving the name int_from_5
    // and 12 as the index to go on from. What follows the prefix is not checked here, so
    // {int_from_x} matches and Parse rejects it.
    const auto closedAfter = [&](qsizetype from) -> std::optional<std::pair<QStringView, qsizetype>> {
        for (qsizetype i = from; i < rest.size(); ++i) {
            if (rest[i] == u'}')
                return std::pair{rest.first(i), open + 1 + i + 1};
            if (rest[i] == u'{')
                return std::nullopt;
        }
        return std::nullopt;
    };
    if (rest.startsWith(u"int_from_"))
        return closedAfter(9);
    if (rest.startsWith(u"guid}"))
        return std::pair{rest.first(4), open + 6};
    if (rest.startsWith(u"rand_string}"))
        return std::pair{rest.first(11), open + 13};
    if (rest.startsWith(u"rand_string_"))
        return closedAfter(12);
    return std::nullopt;
}

// The lower bound is 0, which turns a negative difference in IntegerCharacters into "no such
// values".
Int128 Clamp(Int128 value, Int128 high) { return value < 0 ? 0 : value > high ? high : value; }

// A decimal counter that counts up in place: non-negative values change their last digits
// only, negative ones are formatted afresh.
class DecimalCounter
{
public:
    explicit DecimalCounter(std::int64_t first) : m_value(first) { Format(); }

    const char* Data() const noexcept { return m_digits + m_start; }
    std::size_t Size() const noexcept { return std::size_t(kSize - m_start); }

    void Increment()
    {
        ++m_value;
        // Counting up makes a negative number's magnitude go down, so the carry below does not
        // fit; 0 is included for the step from -1.
        if (m_value <= 0) {
            Format();
            return;
        }
        // The text is right-aligned, which leaves room for a carry: 199 becomes 200 in place,
        // while 99 turns to 00 and gets a 1 in front.
        int i = kSize - 1;
        while (i >= m_start && m_digits[i] == '9')
            m_digits[i--] = '0';
        if (i >= m_start) {
            ++m_digits[i];
        } else {
            m_digits[--m_start] = '1';
        }
    }

private:
    static constexpr int kSize = 24;

    void Format()
    {
        char scratch[kSize];
        const auto result = std::to_chars(scratch, scratch + kSize, m_value);
        const int length = int(result.ptr - scratch);
        m_start = kSize - length;
        std::memcpy(m_digits + m_start, scratch, std::size_t(length));
    }

    std::int64_t m_value;
    char m_digits[kSize] = {};
    int m_start = kSize;
};

// Random GUIDs (version 4) from the platform's secure source, drawn in batches.
class GuidSource
{
public:
    void Next(char* out)
    {
        if (m_used == kBatch) {
            Platform::SecureRandom(std::as_writable_bytes(std::span(m_bytes)));
            m_used = 0;
        }
        std::uint8_t* b = m_bytes + m_used * 16;
        ++m_used;
        // Byte 6 gets the version 4 in its high half and byte 8 the variant bits 10 at its top:
        // 0xAB in byte 6 becomes 0x4B, 0xFF in byte 8 becomes 0xBF.
        b[6] = std::uint8_t((b[6] & 0x0F) | 0x40);
        b[8] = std::uint8_t((b[8] & 0x3F) | 0x80);
        static constexpr char hex[] = "0123456789abcdef";
        int o = 0;
        for (int i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10)
                out[o++] = '-';
            out[o++] = hex[b[i] >> 4];
            out[o++] = hex[b[i] & 0x0F];
        }
    }

private:
    static constexpr int kBatch = 256;
    std::uint8_t m_bytes[kBatch * 16] = {};
    // Starts as if used up, so that the first Next draws a batch instead of handing out the zeros.
    int m_used = kBatch;
};

// Fills `out` with letters and digits, each drawn uniformly: one 64-bit draw gives eight
// bytes, and a byte below 248 (4 × 62) picks a character without bias.
void FillRandom(char* out, std::size_t count)
{
    std::size_t filled = 0;
    while (filled < count) {
        std::uint64_t bits = SharedRandom::Next();
        for (int k = 0; k < 8 && filled < count; ++k, bits >>= 8) {
            const auto byte = unsigned(bits & 0xFF);
            // Bytes 248 to 255 are thrown away: taken modulo 62 they would give the first eight
            // characters a fifth source byte, where the others have four.
            if (byte < 248)
                out[filled++] = kAlphabet[byte % 62];
        }
    }
}

// Writes into a string of the exact output length.
class StringSink
{
public:
    // Nothing here checks bounds; the buffer must be sized beforehand for everything GenerateInto
    // writes.
    explicit StringSink(char16_t* out) : m_out(out) {}
    void PutText(std::size_t, QStringView text)
    {
        std::memcpy(m_out, text.utf16(), std::size_t(text.size()) * sizeof(char16_t));
        m_out += text.size();
    }
    void PutAscii(const char* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i)
            m_out[i] = char16_t(static_cast<unsigned char>(data[i]));
        m_out += size;
    }
    char16_t* End() const noexcept { return m_out; }

private:
    char16_t* m_out;
};

// UTF-8 into a file through a 64 KiB buffer; literal parts are encoded once beforehand.
class FileSink
{
public:
    FileSink(int fd, const std::vector<LineGenerator::Part>& parts) : m_fd(fd)
    {
        m_buffer.resize(kFileBuffer);
        // One entry per part, empty for those without text, so that the part index from
        // GenerateInto finds its literal directly.
        for (const LineGenerator::Part& part : parts)
            m_literals.push_back(part.Text.toUtf8());
    }
    void PutText(std::size_t partIndex, QStringView)
    {
        const QByteArray& bytes = m_literals[partIndex];
        PutAscii(bytes.constData(), std::size_t(bytes.size()));
    }
    void PutAscii(const char* data, std::size_t size)
    {
        // The buffer is emptied before an oversized piece goes straight to the file, so the bytes
        // keep their order. A piece that fits is copied to the front after the flush.
        if (m_used + size > m_buffer.size()) {
            Flush();
            if (size > m_buffer.size()) {
                Platform::WriteAll(m_fd, std::as_bytes(std::span(data, size)));
                return;
            }
        }
        std::memcpy(m_buffer.data() + m_used, data, size);
        m_used += size;
    }
    // Has to be called after the last write: up to a buffer's worth is still in memory, and
    // destroying the sink writes nothing.
    void Flush()
    {
        if (m_used > 0)
            Platform::WriteAll(m_fd, std::as_bytes(std::span(m_buffer.data(), m_used)));
        m_used = 0;
    }

private:
    int m_fd;
    std::vector<char> m_buffer;
    std::size_t m_used = 0;
    std::vector<QByteArray> m_literals;
};

// Hands everything to a caller's writer, ASCII widened in a small buffer.
class WriterSink
{
public:
    explicit WriterSink(LineGenerator::Writer& writer) : m_writer(writer) {}
    void PutText(std::size_t, QStringView text) { m_writer.Write(text); }
    void PutAscii(const char* data, std::size_t size)
    {
        while (size > 0) {
            const std::size_t piece = std::min<std::size_t>(size, std::size(m_wide));
            for (std::size_t i = 0; i < piece; ++i)
                m_wide[i] = char16_t(static_cast<unsigned char>(data[i]));
            m_writer.Write(QStringView(m_wide, qsizetype(piece)));
            data += piece;
            size -= piece;
        }
    }

private:
    LineGenerator::Writer& m_writer;
    char16_t m_wide[LineGenerator::RandomChunk];
};

void CheckFreeSpace(const QString& folder, Int128 needed)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return; // creating the file reports what is wrong with the folder
    // f_bavail counts the blocks an unprivileged process may use, in units of f_frsize.
    const Int128 available = Int128(info.f_bavail) * Int128(info.f_frsize);
    if (needed <= available)
        return;
    const auto bytes = [](Int128 value) {
        // The needed size can go beyond 64 bits, up to the cap; such a value gets a phrase instead
        // of a number.
        return value >= Int128(std::numeric_limits<qint64>::max()) ? QStringLiteral("более 9·10¹⁸")
                                                                 : QString::number(qint64(value));
    };
    Platform::ThrowError(ErrorKind::InputOutput,
                         QStringLiteral("Недостаточно места на диске: результат займёт %1 байт, свободно %2 байт.")
                             .arg(bytes(needed), bytes(available)));
}

} // namespace

LineGenerator::LineGenerator(std::vector<Part> parts, std::int64_t count) : m_parts(std::move(parts)), m_count(count)
{
    // Parse makes the count and overflow checks too, but this constructor accepts parts from
    // elsewhere. The last value of an integer part is its start + count - 1, summed in 128 bits
    // because it may not fit in 64; once it passes, DecimalCounter cannot run over.
    if (count < 1)
        ThrowCountMessage();
    for (const Part& part : m_parts) {
        if (part.Kind == PartKind::Integer && Int128(part.Number) + count - 1 > std::numeric_limits<std::int64_t>::max())
            ThrowOverflow();
        if (part.Kind == PartKind::Random && part.Number < 0)
            Platform::ThrowArgument(ErrorKind::ArgumentOutOfRange, QStringLiteral("parts"));
    }
}

void LineGenerator::AddLiteral(std::vector<Part>& parts, QStringView text)
{
    if (!text.isEmpty())
        parts.push_back(Part{text.toString(), PartKind::Text, 0});
}

std::vector<LineGenerator::Part> LineGenerator::Parse(const QString& templateText, std::int64_t count)
{
    if (count < 1)
        ThrowCountMessage();
    const QStringView text(templateText);
    std::vector<Part> parts;
    qsizetype literalStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'{')
            continue;
        const auto match = MatchPlaceholder(text, i);
        if (!match)
            continue;
        AddLiteral(parts, text.sliced(literalStart, i - literalStart));
        const QStringView name = match->first;
        if (name == u"guid") {
            parts.push_back(Part{{}, PartKind::Guid, 0});
        } else if (name.startsWith(u"int_from_")) {
            std::int64_t first = 0;
            if (!ParseInt64(name.sliced(9), true, first))
                Platform::ThrowError(ErrorKind::Argument, QStringLiteral("В {int_from_N} укажите целое начальное число."));
            if (Int128(first) + count - 1 > std::numeric_limits<std::int64_t>::max())
                ThrowOverflow();
            parts.push_back(Part{{}, PartKind::Integer, first});
        } else if (name == u"rand_string") {
            parts.push_back(Part{{}, PartKind::Random, 12});
        } else {
            // What is left is rand_string_N, with a prefix of 12 characters. An empty or too large
            // N ends in the same error, and 0 gives a part that writes nothing.
            std::int64_t length = 0;
            if (!ParseInt64(name.sliced(12), false, length))
                Platform::ThrowError(ErrorKind::Argument,
                                     QStringLiteral("В {rand_string_N} укажите неотрицательную целую длину."));
            parts.push_back(Part{{}, PartKind::Random, length});
        }
        // In "a{guid}b" the match at 1 continues at 7: "a" and a GUID part have been added,
        // literalStart becomes 7, i becomes 6 for the loop's own increment, and "b" is added after
        // the loop. Braces that match nothing simply stay in the literal.
        literalStart = match->second;
        i = match->second - 1;
    }
    AddLiteral(parts, text.sliced(literalStart));
    return parts;
}

// Counts the characters of first to last without visiting the values: one digit per value, one
// sign per negative value, and for each power of ten one more digit per value at or beyond it on
// either side of zero. From 8 with 5 lines that is 5 + 0 + 3 = 8, the combined length of 8, 9, 10,
// 11 and 12.
Int128 LineGenerator::IntegerCharacters(Int128 first) const
{
    const Int128 count = m_count;
    const Int128 last = first + count - 1;
    Int128 total = count + Clamp(-first, count);
    const Int128 largest = std::max(first < 0 ? -first : first, last < 0 ? -last : last);
    for (Int128 power = 10; power <= largest; power *= 10)
        total += Clamp(last - power + 1, count) + Clamp(-power - first + 1, count);
    return total;
}

Int128 LineGenerator::OutputLength(bool utf8) const
{
    // The line breaks, one fewer than the lines: GenerateInto puts an LF before each line but the
    // first.
    Int128 total = Int128(m_count) - 1;
    for (const Part& part : m_parts) {
        if (total > kLengthCap)
            break;
        switch (part.Kind) {
        case PartKind::Text:
            // Literals alone can differ between the two lengths; the other parts are ASCII.
            total += Int128(utf8 ? part.Text.toUtf8().size() : part.Text.size()) * m_count;
            break;
        case PartKind::Integer:
            total += IntegerCharacters(part.Number);
            break;
        case PartKind::Guid:
            total += Int128(kGuidLength) * m_count;
            break;
        case PartKind::Random:
            total += Int128(part.Number) * m_count;
            break;
        }
    }
    return std::min(total, kLengthCap + 1);
}

Int128 LineGenerator::TextLength() const { return OutputLength(false); }
Int128 LineGenerator::Utf8Length() const { return OutputLength(true); }

template <typename Sink>
void LineGenerator::GenerateInto(Sink& sink, const Progress& progress, const std::stop_token& token) const
{
    // One counter per integer part, in part order; `counter` restarts at 0 on each line and so
    // pairs them up again.
    std::vector<DecimalCounter> counters;
    for (const Part& part : m_parts) {
        if (part.Kind == PartKind::Integer)
            counters.emplace_back(part.Number);
    }
    GuidSource guids;
    char guid[kGuidLength];
    char random[RandomChunk];
    for (std::int64_t line = 0; line < m_count; ++line) {
        Platform::ThrowIfCancellationRequested(token);
        if (line > 0)
            sink.PutAscii("\n", 1);
        std::size_t counter = 0;
        for (std::size_t index = 0; index < m_parts.size(); ++index) {
            const Part& part = m_parts[index];
            switch (part.Kind) {
            case PartKind::Text:
                sink.PutText(index, part.Text);
                break;
            case PartKind::Integer: {
                DecimalCounter& value = counters[counter++];
                if (line > 0)
                    value.Increment();
                sink.PutAscii(value.Data(), value.Size());
                break;
            }
            case PartKind::Guid:
                guids.Next(guid);
                sink.PutAscii(guid, kGuidLength);
                break;
            case PartKind::Random:
                // A single random part can be very long, so it is made in chunks and cancellation
                // is polled between them, not just per line.
                for (std::int64_t left = part.Number; left > 0;) {
                    Platform::ThrowIfCancellationRequested(token);
                    const auto chunk = std::size_t(std::min<std::int64_t>(left, RandomChunk));
                    FillRandom(random, chunk);
                    sink.PutAscii(random, chunk);
                    left -= std::int64_t(chunk);
                }
                break;
            }
        }
        // The fraction counts the lines before this one, so 1.0 comes from the call after the
        // loop.
        if (progress && line % ProgressEvery == 0)
            progress(double(line) / double(m_count));
    }
    if (progress)
        progress(1.0);
}

void LineGenerator::Generate(Writer& writer, const Progress& progress, const std::stop_token& token) const
{
    WriterSink sink(writer);
    GenerateInto(sink, progress, token);
}

QString LineGenerator::GenerateText(const Progress& progress, const std::stop_token& token) const
{
    const Int128 length = TextLength();
    // Checked before the cast to qsizetype, which a capped length would not fit.
    if (length > MaxTextLength)
        Platform::ThrowError(ErrorKind::InvalidData,
                             QStringLiteral("Результат не помещается в одну строку Zeth. Выберите «В файл…»."));
    QString text(qsizetype(length), Qt::Uninitialized);
    StringSink sink(reinterpret_cast<char16_t*>(text.data()));
    GenerateInto(sink, progress, token);
    // A mismatch means OutputLength and GenerateInto disagree; whoever changes what a part writes
    // has to change both.
    if (sink.End() != reinterpret_cast<const char16_t*>(text.constData()) + text.size())
        Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Длина результата разошлась с расчётом."));
    return text;
}

void LineGenerator::GenerateFile(const QString& path, const std::optional<FileStamp>& expected,
                                 const Progress& progress, const std::stop_token& token) const
{
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Staged beside the file a save writes, so that the commit is a rename in one folder
    // even when the target is a symbolic link.
    const QString folder = QFileInfo(DocumentFiles::ResolveSaveTarget(target)).absolutePath();
    const QString temporary = folder + QStringLiteral("/.velkaris-") + Platform::NewId32() + QStringLiteral(".tmp");
    CheckFreeSpace(folder, Utf8Length());
    // Set once the file exists, so a failed CreateNew does not lead to removing a file of that
    // name which this call did not make.
    bool created = false;
    try {
        {
            Platform::UniqueFd file = Platform::CreateNew(temporary, expected ? 0600 : 0666);
            created = true;
            FileSink sink(file.Get(), m_parts);
            GenerateInto(sink, progress, token);
            Platform::ThrowIfCancellationRequested(token);
            // The order matters: the sink's buffer goes to the descriptor first, then the
            // descriptor's data to disk, and the end of the scope gives up the descriptor before
            // the commit. By then the staged file is complete.
            sink.Flush();
            Platform::FlushToDisk(file.Get());
        }
        DocumentFiles::CommitStagedSave(temporary, target, expected, token);
    } catch (...) {
        // Reached on cancellation as well as on a failure while generating or committing; the
        // original exception is passed on.
        if (created)
            Platform::TryRemoveFile(temporary);
        throw;
    }
}

} // namespace Velkaris::Demo::Editor
