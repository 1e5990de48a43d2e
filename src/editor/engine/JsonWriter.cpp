/*
 * Lays out JSON tokens as text in a growing buffer. WriteToken reserves the worst-case room for
 * one token, writes through a raw pointer and then commits the new end. The separator depends on
 * the previous token and the depth, so tokens have to arrive in document order, with Reset between
 * values. Growth goes from JsonOutput to JsonBlock::Resize, which picks heap or mapped memory by
 * size and may move the data, so earlier pointers into the buffer do not survive it.
 */
#include "editor/engine/JsonWriter.h"

#include <algorithm>
#include <new>

#include <sys/mman.h>

namespace Velkaris::Demo::Editor {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Blocks from this size on are mapped rather than taken from the heap.
constexpr std::size_t kMapThreshold = std::size_t(4) << 20;

std::size_t RoundToHugePages(std::size_t size)
{
    // Works because the huge page size is a power of two: 5 MiB becomes 6 MiB, 4 MiB stays as it
    // is.
    return (size + kHugePage - 1) & ~(kHugePage - 1);
}

char* MapBlock(std::size_t size)
{
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    ::madvise(block, size, MADV_HUGEPAGE); // a hint: without huge pages the block still works
    return static_cast<char*>(block);
}

bool IsStart(JsonTokenType type)
{
    return type == JsonTokenType::StartObject || type == JsonTokenType::StartArray;
}

bool IsEnd(JsonTokenType type)
{
    return type == JsonTokenType::EndObject || type == JsonTokenType::EndArray;
}

// Expects a hexadecimal digit and checks nothing: whatever is not 0-9 or a-f is taken as an
// upper-case letter.
unsigned HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return unsigned(c - '0');
    if (c >= 'a' && c <= 'f')
        return unsigned(c - 'a' + 10);
    return unsigned(c - 'A' + 10);
}

unsigned ReadHex4(const char* p)
{
    return (HexValue(p[0]) << 12) | (HexValue(p[1]) << 8) | (HexValue(p[2]) << 4) | HexValue(p[3]);
}

char* WriteHexEscape(char* out, unsigned value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    *out++ = '\\';
    *out++ = 'u';
    *out++ = digits[(value >> 12) & 15];
    *out++ = digits[(value >> 8) & 15];
    *out++ = digits[(value >> 4) & 15];
    *out++ = digits[value & 15];
    return out;
}

// Picks the length by range: U+00E9 is below 0x800 and becomes C3 A9. The caller has to keep
// surrogates out, as the three-byte branch would encode them.
char* WriteUtf8(char* out, char32_t c)
{
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xC0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = char(0xE0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    } else {
        *out++ = char(0xF0 | (c >> 18));
        *out++ = char(0x80 | ((c >> 12) & 0x3F));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    }
    return out;
}

// The escaped form of a character JSON requires escaped: the short forms where JSON has
// them, \u00XX for the other control characters.
char* WriteEscaped(char* out, char32_t c)
{
    char shortForm = 0;
    switch (c) {
    case '"': shortForm = '"'; break;
    case '\\': shortForm = '\\'; break;
    case '\b': shortForm = 'b'; break;
    case '\f': shortForm = 'f'; break;
    case '\n': shortForm = 'n'; break;
    case '\r': shortForm = 'r'; break;
    case '\t': shortForm = 't'; break;
    default: return WriteHexEscape(out, unsigned(c));
    }
    *out++ = '\\';
    *out++ = shortForm;
    return out;
}

bool NeedsEscape(char32_t c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

} // namespace

JsonBlock::~JsonBlock()
{
    Release();
}

void JsonBlock::Release() noexcept
{
    // m_capacity is the mapped length, already rounded, which is what munmap needs.
    if (m_mapped)
        ::munmap(m_data, m_capacity);
    else
        delete[] m_data;
    m_data = nullptr;
    m_capacity = 0;
    m_mapped = false;
}

void JsonBlock::Resize(std::size_t capacity, std::size_t keep)
{
    keep = std::min(keep, m_capacity);
    if (capacity >= kMapThreshold) {
        capacity = RoundToHugePages(capacity);
        if (m_mapped) {
            // mremap carries the old contents along, so `keep` plays no part here. On failure the
            // old mapping and the fields are unchanged.
            void* moved = ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE);
            if (moved == MAP_FAILED)
                throw std::bad_alloc();
            m_data = static_cast<char*>(moved);
            m_capacity = capacity;
            ::madvise(m_data, m_capacity, MADV_HUGEPAGE);
            return;
        }
        char* block = MapBlock(capacity);
        if (keep > 0)
            std::memcpy(block, m_data, std::min(keep, capacity));
        Release();
        m_data = block;
        m_capacity = capacity;
        m_mapped = true;
        return;
    }
    // New memory is obtained and filled before the old is released, so a failed allocation leaves
    // the block as it was. A mapped block shrunk below the threshold also ends here; Release
    // unmaps it and clears m_mapped.
    char* block = new char[capacity];
    if (keep > 0)
        std::memcpy(block, m_data, std::min(keep, capacity));
    Release();
    m_data = block;
    m_capacity = capacity;
}

void JsonOutput::Reserve(std::size_t capacity)
{
    if (capacity > m_block.Capacity())
        m_block.Resize(capacity, m_size);
}

void JsonOutput::Grow(std::size_t needed)
{
    // Doubling keeps the copying for many small appends proportional to the final size: from 256,
    // a need of 300 gives 512 and a need of 1000 gives 1000. The floor covers the empty block,
    // whose double is still 0.
    m_block.Resize(std::max({needed, m_block.Capacity() * 2, std::size_t(256)}), m_size);
}

JsonWriter::JsonWriter(JsonOutput& output, bool indented) noexcept
    : m_output(output)
    , m_indented(indented)
{
}

void JsonWriter::Reset() noexcept
{
    // The output is left alone, and the next token gets no separator, so a line break between
    // values is up to the caller.
    m_depth = 0;
    m_previous = JsonTokenType::None;
}

void JsonWriter::WriteToken(JsonTokenType type, std::string_view bytes, bool hasEscape)
{
    // Lowered before the indentation is computed, so a closing bracket lines up with the line that
    // opened it, not with the contents.
    if (IsEnd(type))
        --m_depth;
    const std::size_t indent = m_indented ? std::size_t(m_depth) * 2 : 0;
    // Separator, indentation, quotation marks and ": " at most; a rewritten string is never
    // longer than as written.
    char* out = m_output.Ensure(indent + bytes.size() + 8);

    const JsonTokenType previous = m_previous;
    // Nothing goes before the first token or between a name and its value. Indented, {"a":1} gets
    // a break and two spaces before "a", nothing before 1, and a break without indentation before
    // the closing brace.
    if (previous != JsonTokenType::None && previous != JsonTokenType::PropertyName) {
        const bool closes = IsEnd(type);
        const bool afterOpen = IsStart(previous);
        if (!(closes && afterOpen)) { // {} and [] stay together
            if (!closes && !afterOpen)
                *out++ = ',';
            if (m_indented) {
                *out++ = '\r';
                *out++ = '\n';
                std::memset(out, ' ', indent);
                out += indent;
            }
        }
    }

    switch (type) {
    case JsonTokenType::StartObject:
    case JsonTokenType::StartArray:
        *out++ = bytes.front();
        ++m_depth;
        break;
    case JsonTokenType::String:
    case JsonTokenType::PropertyName:
        *out++ = '"';
        if (hasEscape) {
            out = WriteNormalisedString(out, bytes);
        } else {
            std::memcpy(out, bytes.data(), bytes.size());
            out += bytes.size();
        }
        *out++ = '"';
        if (type == JsonTokenType::PropertyName) {
            *out++ = ':';
            if (m_indented)
                *out++ = ' ';
        }
        break;
    default:
        std::memcpy(out, bytes.data(), bytes.size());
        out += bytes.size();
        break;
    }
    m_output.SetEnd(out);
    m_previous = type;
}

char* JsonWriter::WriteNormalisedString(char* out, std::string_view raw)
{
    const char* p = raw.data();
    const char* const end = p + raw.size();
    while (p < end) {
        const char* run = p;
        while (p < end && *p != '\\')
            ++p;
        std::memcpy(out, run, std::size_t(p - run));
        out += p - run;
        if (p >= end)
            break;
        const char kind = p[1];
        p += 2;
        switch (kind) {
        case 'b': out = WriteEscaped(out, '\b'); continue;
        case 'f': out = WriteEscaped(out, '\f'); continue;
        case 'n': out = WriteEscaped(out, '\n'); continue;
        case 'r': out = WriteEscaped(out, '\r'); continue;
        case 't': out = WriteEscaped(out, '\t'); continue;
        case '/': *out++ = '/'; continue;
        case 'u': break;
        default: out = WriteEscaped(out, char32_t(kind)); continue; // '"' or '\\'
        }
        const unsigned unit = ReadHex4(p);
        p += 4;
        if (unit >= 0xD800 && unit <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
            const unsigned low = ReadHex4(p + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out = WriteUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (low - 0xDC00));
                p += 6;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF)
            out = WriteHexEscape(out, unit); // a lone surrogate has no UTF-8 form
        else if (NeedsEscape(unit))
            out = WriteEscaped(out, unit);
        else
            out = WriteUtf8(out, unit);
    }
    return out;
}

} // namespace Velkaris::Demo::Editor
