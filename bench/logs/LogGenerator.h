/*
 * Writes reproducible log bytes of a requested kind to a stdio stream. Generate picks the branch
 * for the kind and, for those made of log records, pulls them one at a time from TypicalLines,
 * re-encodes or damages them where the kind asks for it, and appends them to Output. Output's
 * running byte count is what ends the size-driven loops, so a file made of records stops after the
 * first record that reaches the target. The record text and Generate's own choices come from two
 * separately seeded random streams, so a change in one leaves the other's sequence as it was.
 */
#pragma once

// The project's own log generator: the typical log and the hard cases, the same bytes on
// every run (a fixed seed, no clock, no locale). Used by gen-log and by the benchmarks that
// make their own smaller inputs.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace Velkaris::Bench::LogGenerator {

// splitmix64: small, fast and the same everywhere.
class Random
{
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next()
    {
        // The added constant is odd, so the state runs through all 2^64 values before it repeats;
        // the lines below only mix a copy of it.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. bound-1
    std::uint32_t Below(std::uint32_t bound) { return std::uint32_t(((Next() >> 32) * bound) >> 32); }

private:
    std::uint64_t m_state;
};

constexpr std::uint64_t Seed = 0x7f3a2026121310ull;

// Buffered output to a FILE, flushed in large blocks.
class Output
{
public:
    explicit Output(std::FILE* file) : m_file(file) { m_buffer.reserve(Capacity); }
    // The stream isn't owned here: the last block goes out in this destructor, so the object must
    // be gone before the caller closes the file.
    ~Output() { Flush(); }
    void Append(std::string_view text)
    {
        m_buffer.append(text);
        // Counted on append, not on flush, so Written() includes bytes still in the buffer and
        // loops can compare it with their target.
        m_written += text.size();
        if (m_buffer.size() >= Capacity - 4096)
            Flush();
    }
    void Put(char c)
    {
        m_buffer.push_back(c);
        ++m_written;
        if (m_buffer.size() >= Capacity - 4096)
            Flush();
    }
    void Flush()
    {
        // With a null file the text is dropped but stays counted, so loops driven by Written()
        // still end.
        if (!m_buffer.empty() && m_file != nullptr)
            std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file);
        m_buffer.clear();
    }
    std::uint64_t Written() const { return m_written; }

private:
    static constexpr std::size_t Capacity = 4 << 20;
    std::FILE* m_file;
    std::string m_buffer;
    std::uint64_t m_written = 0;
};

inline void PutNumber(std::string& out, std::uint64_t value, int width)
{
    // Digits are collected lowest first and then pushed in reverse. The width is a minimum, filled
    // with zeros: 7 at width 3 gives 007, while 1234 at width 3 stays 1234. It must not exceed the
    // 24 places of this array.
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0 || n < width);
    while (n > 0)
        out.push_back(digits[--n]);
}

// One typical line (with its stack trace, when it has one) into `line`, LF breaks. `cyrillic`
// chooses the words of the few Russian lines; the caller encodes them.
class TypicalLines
{
public:
    explicit TypicalLines(std::uint64_t seed = Seed) : m_random(seed) {}

    // The next record: one line, sometimes followed by a two-line stack trace.
    const std::string& Next()
    {
        // The one string is reused, so the reference returned by the previous call now shows the
        // new record.
        m_line.clear();
        // Steps of 0 to 3 ms: times never go back, but neighbouring records may share one. A count
        // of 36001234 gives ms 234 and 36001 seconds, printed as 10:00:01.234.
        m_milliseconds += m_random.Below(4);
        const std::uint64_t ms = m_milliseconds % 1000;
        const std::uint64_t totalSeconds = m_milliseconds / 1000;
        const std::uint64_t day = 13 + totalSeconds / 86400;
        const std::uint64_t seconds = totalSeconds % 86400;
        m_line.append("2026-12-");
        PutNumber(m_line, day, 2);
        m_line.push_back(' ');
        PutNumber(m_line, seconds / 3600, 2);
        m_line.push_back(':');
        PutNumber(m_line, seconds / 60 % 60, 2);
        m_line.push_back(':');
        PutNumber(m_line, seconds % 60, 2);
        m_line.push_back('.');
        PutNumber(m_line, ms, 3);

        // Per thousand: TRACE 50, DEBUG 250, INFO 550, WARN 100, ERROR 45, FATAL 5.
        const std::uint32_t roll = m_random.Below(1000);
        // The limits are running sums of the shares: 299 is still DEBUG, 300 is INFO. Every draw
        // in this method comes from one stream, so adding, removing or moving one changes all the
        // text after it.
        const char* level = roll < 50 ? "TRACE" : roll < 300 ? "DEBUG" : roll < 850 ? "INFO" : roll < 950 ? "WARN" : roll < 995 ? "ERROR" : "FATAL";
        m_line.append(" [");
        m_line.append(level);
        m_line.append("] svc-");
        PutNumber(m_line, m_random.Below(16), 2);
        static const char* const users[] = {"alice", "bob", "carol", "dmitry", "eve", "fedor", "grace", "heidi"};
        m_line.append(" user=");
        m_line.append(users[m_random.Below(8)]);
        PutNumber(m_line, m_random.Below(1000), 3);
        m_line.append(" latency_ms=");
        PutNumber(m_line, m_random.Below(2000), 1);
        m_line.append(" op=req-");
        static const char hex[] = "0123456789abcdef";
        for (int i = 0; i < 8; ++i)
            m_line.push_back(hex[m_random.Below(16)]);
        m_line.append(" status=");
        static const char* const statuses[] = {"200", "200", "200", "201", "204", "304", "404", "500"};
        m_line.append(statuses[m_random.Below(8)]);
        m_line.append(" path=/api/orders/");
        PutNumber(m_line, m_random.Below(100000), 5);
        if (m_random.Below(80000) == 0)
            m_line.append(" NEEDLE_7f3a");
        if (m_random.Below(50) == 0)
            m_line.append(" msg=\xD0\xB7\xD0\xB0\xD0\xBF\xD1\x80\xD0\xBE\xD1\x81"); // "запрос"
        m_line.append(" bytes=");
        PutNumber(m_line, m_random.Below(10000), 4);
        m_line.push_back('\n');
        // The range repeats the ERROR band above, so keep the two in step. The draw is made only
        // for ERROR records, one in ten of which gets a trace: about 4.5 records per thousand.
        if (roll >= 950 && roll < 995 && m_random.Below(10) == 0) {
            m_line.append("    at Orders.Service.Handle(Request request) in OrderService.cs:line 214\n");
            m_line.append("    at Http.Pipeline.Invoke(Context context)\n");
        }
        return m_line;
    }

private:
    Random m_random;
    std::uint64_t m_milliseconds = 36000000; // 10:00:00.000
    std::string m_line;
};

// UTF-8 text of code points below U+0800 to UTF-16LE.
inline void AppendUtf16Le(std::string& out, std::string_view utf8)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = std::uint8_t(utf8[i]);
        std::uint32_t c = b;
        if (b >= 0xC0 && i + 1 < utf8.size()) {
            // Joins five bits of the lead byte with six of the next: D0 B7 gives 0x400 + 0x37 =
            // 0x437, written below as 37 04, low byte first. Longer sequences aren't handled.
            c = ((b & 0x1F) << 6) | (std::uint8_t(utf8[i + 1]) & 0x3F);
            i += 2;
        } else {
            ++i;
        }
        out.push_back(char(c & 0xFF));
        out.push_back(char(c >> 8));
    }
}

// UTF-8 text (ASCII and Cyrillic А..я) to code page 1251.
inline void AppendCp1251(std::string& out, std::string_view utf8)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = std::uint8_t(utf8[i]);
        if (b >= 0xC0 && i + 1 < utf8.size()) {
            const std::uint32_t c = ((b & 0x1F) << 6) | (std::uint8_t(utf8[i + 1]) & 0x3F);
            // The letters lie in the same order in both sets, so one shift maps them: 0x437 is
            // 0x27 past 0x410 and becomes 0xE7. Other two-byte characters turn into a question
            // mark.
            out.push_back(c >= 0x410 && c <= 0x44F ? char(0xC0 + (c - 0x410)) : '?');
            i += 2;
        } else {
            out.push_back(char(b));
            ++i;
        }
    }
}

// The kinds gen-log writes; `size` is the target in bytes (for "empty-crlf", the number of
// empty lines).
inline bool Generate(std::string_view kind, std::uint64_t size, std::FILE* file)
{
    Output out(file);
    Random random(Seed ^ 0x51);
    if (kind == "typical") {
        TypicalLines lines;
        while (out.Written() < size)
            out.Append(lines.Next());
        return true;
    }
    if (kind == "long-line") {
        // One line of `size` bytes: printable text with blanks, then LF.
        std::string block(1 << 20, 'x');
        for (char& c : block)
            c = char('a' + random.Below(26));
        // Puts blanks 1 to 12 places apart, starting at the first byte. The block has no line
        // break, so repeating it keeps the line whole.
        for (std::size_t i = 0; i < block.size(); i += 1 + random.Below(12))
            block[i] = ' ';
        // The strict comparison leaves between one byte and a full block for the cut piece below.
        // For 256 MiB that is 255 blocks here and one more after the loop; the LF then makes the
        // file one byte longer than `size`.
        while (out.Written() + block.size() < size)
            out.Append(block);
        out.Append(std::string_view(block).substr(0, size - out.Written()));
        out.Put('\n');
        return true;
    }
    if (kind == "empty-crlf") {
        for (std::uint64_t i = 0; i < size; ++i)
            out.Append("\r\n");
        return true;
    }
    if (kind == "mixed-breaks") {
        TypicalLines lines;
        static const char* const breaks[] = {"\n", "\r\n", "\r"};
        while (out.Written() < size) {
            const std::string& line = lines.Next();
            // Only the record's last LF is replaced; those inside a stack trace stay LF.
            out.Append(std::string_view(line).substr(0, line.size() - 1));
            out.Append(breaks[random.Below(3)]);
        }
        return true;
    }
    if (kind == "invalid-utf8") {
        TypicalLines lines;
        static const char* const bad[] = {"\xFF", "\xC3(", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80\x80"};
        std::string line;
        while (out.Written() < size) {
            line = lines.Next();
            // About one record in four is damaged. The position is always before the final LF, so
            // the record still ends in its break, but it may fall inside a Cyrillic letter or a
            // trace line.
            if (random.Below(4) == 0)
                line.insert(random.Below(std::uint32_t(line.size() - 1)), bad[random.Below(6)]);
            out.Append(line);
        }
        return true;
    }
    if (kind == "utf16le") {
        TypicalLines lines;
        // The byte order mark counts towards the target size too.
        out.Append(std::string_view("\xFF\xFE", 2));
        std::string encoded;
        while (out.Written() < size) {
            encoded.clear();
            AppendUtf16Le(encoded, lines.Next());
            out.Append(encoded);
        }
        return true;
    }
    if (kind == "cp1251") {
        TypicalLines lines;
        std::string encoded;
        while (out.Written() < size) {
            encoded.clear();
            AppendCp1251(encoded, lines.Next());
            out.Append(encoded);
        }
        return true;
    }
    // An unknown kind writes nothing and is reported only through this result.
    return false;
}

} // namespace Velkaris::Bench::LogGenerator
