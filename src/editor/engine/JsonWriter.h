#pragma once

#include "editor/engine/JsonReader.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace Velkaris::Demo::Editor {

// Memory for large JSON texts: blocks of several MiB are mapped with transparent huge pages
// where the system offers them (far fewer first-touch faults for a 64 MiB text) and grow by
// remapping instead of copying; small blocks come from the heap.
class JsonBlock
{
public:
    JsonBlock() = default;
    explicit JsonBlock(std::size_t capacity) { Resize(capacity, 0); }
    ~JsonBlock();
    JsonBlock(const JsonBlock&) = delete;
    JsonBlock& operator=(const JsonBlock&) = delete;

    // Changes the capacity, keeping the first `keep` bytes.
    void Resize(std::size_t capacity, std::size_t keep);

    char* Data() const noexcept { return m_data; }
    std::size_t Capacity() const noexcept { return m_capacity; }

private:
    void Release() noexcept;

    char* m_data = nullptr;
    std::size_t m_capacity = 0;
    bool m_mapped = false;
};

// The growable UTF-8 output of the JSON writer.
class JsonOutput
{
public:
    JsonOutput() = default;

    void Reserve(std::size_t capacity);
    // Room for `extra` more bytes at the end; returns where they go.
    char* Ensure(std::size_t extra)
    {
        if (m_size + extra > m_block.Capacity())
            Grow(m_size + extra);
        return m_block.Data() + m_size;
    }
    void SetEnd(const char* end) noexcept { m_size = std::size_t(end - m_block.Data()); }
    void Append(std::string_view bytes)
    {
        std::memcpy(Ensure(bytes.size()), bytes.data(), bytes.size());
        m_size += bytes.size();
    }
    void Clear() noexcept { m_size = 0; }

    std::size_t Size() const noexcept { return m_size; }
    std::string_view View() const noexcept { return {m_block.Data(), m_size}; }

private:
    void Grow(std::size_t needed);

    JsonBlock m_block;
    std::size_t m_size = 0;
};

// Writes JSON tokens as they come from a JsonReader, in one of two layouts: indented (two
// spaces per level, CR LF breaks, a space after a property name's colon, empty containers
// as {} and []) or compact (no white space at all). Numbers and literals are copied byte
// for byte; strings are copied as written, or, when they hold escape sequences, rewritten
// so that only what JSON requires is escaped.
class JsonWriter
{
public:
    JsonWriter(JsonOutput& output, bool indented) noexcept;

    void WriteToken(JsonTokenType type, std::string_view bytes, bool hasEscape);

    // Forgets the previous token and depth, for the next value of JSON Lines.
    void Reset() noexcept;

private:
    // Writes the string content `raw` (as written between quotation marks, valid JSON)
    // with its escape sequences resolved and only quotation marks, reverse solidi and
    // control characters escaped again; an escaped surrogate without its partner stays an
    // escape. The result is never longer than `raw`. Returns the end of what was written.
    static char* WriteNormalisedString(char* out, std::string_view raw);

    JsonOutput& m_output;
    bool m_indented;
    int m_depth = 0;
    JsonTokenType m_previous = JsonTokenType::None;
};

} // namespace Velkaris::Demo::Editor
