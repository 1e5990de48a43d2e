/*
 * Runs one table of byte sequences through both Utf8::DecodeSequence and
 * Utf8::ValidSequenceLength, so the two have to agree on what is well-formed. The rows sit on the
 * edges of each length, around the surrogate range and at the highest code point, followed by
 * malformed and cut input.
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace Velkaris::Demo::Platform;

namespace {

struct SequenceCase
{
    const char* name;
    std::string bytes;
    Utf8::Outcome outcome;
    // For a refused sequence this counts the well-formed prefix: E0 9F BF gives 1, because 9F
    // can't follow E0, while E2 82 41 gives 2.
    int length;
    char32_t value;
};

} // namespace

// Each row is the sequence at the start of the bytes: what it is, how many bytes it takes
// (for a refused or cut sequence, how far it was well-formed) and its code point.
TEST(Utf8, SequencesAreTakenOnlyInTheirShortestWellFormedForm)
{
    using enum Utf8::Outcome;
    // A worked row: D0 B6 carries the bits 0x10 and 0x36, and 0x10 * 64 + 0x36 is 0x436. The
    // literal "\xE2\x82" "A" is split because A is a hex digit and would otherwise be read as part
    // of the escape.
    const SequenceCase cases[] = {
        {"ASCII", "A", Done, 1, U'A'},
        {"two bytes, lowest", "\xC2\x80", Done, 2, 0x80},
        {"two bytes, Cyrillic", "\xD0\xB6", Done, 2, 0x436},
        {"three bytes, lowest", "\xE0\xA0\x80", Done, 3, 0x800},
        {"three bytes, last before surrogates", "\xED\x9F\xBF", Done, 3, 0xD7FF},
        {"three bytes, first after surrogates", "\xEE\x80\x80", Done, 3, 0xE000},
        {"three bytes, highest", "\xEF\xBF\xBF", Done, 3, 0xFFFF},
        {"four bytes, lowest", "\xF0\x90\x80\x80", Done, 4, 0x10000},
        {"four bytes, highest", "\xF4\x8F\xBF\xBF", Done, 4, 0x10FFFF},
        {"stray continuation byte", "\x80", Invalid, 1, 0},
        {"overlong two bytes (C0)", "\xC0\xAF", Invalid, 1, 0},
        {"overlong two bytes (C1)", "\xC1\xBF", Invalid, 1, 0},
        {"overlong three bytes", "\xE0\x9F\xBF", Invalid, 1, 0},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", Invalid, 1, 0},
        {"encoded high surrogate", "\xED\xA0\x80", Invalid, 1, 0},
        {"encoded low surrogate", "\xED\xBF\xBF", Invalid, 1, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", Invalid, 1, 0},
        {"lead byte F5", "\xF5\x80\x80\x80", Invalid, 1, 0},
        {"lead byte FF", "\xFF", Invalid, 1, 0},
        {"broken by ASCII after two bytes", "\xE2\x82" "A", Invalid, 2, 0},
        {"broken by a new lead byte", "\xF0\x9F\xD0\xB6", Invalid, 2, 0},
        {"cut after one byte", "\xD0", Incomplete, 1, 0},
        {"cut after three of four bytes", "\xF0\x9F\x98", Incomplete, 3, 0},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* p = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        // The size bounds the read, which is what separates Incomplete (bytes ran out) from
        // Invalid (a wrong byte followed).
        const Utf8::Sequence sequence = Utf8::DecodeSequence(p, c.bytes.size());
        EXPECT_EQ(sequence.outcome, c.outcome);
        EXPECT_EQ(sequence.length, c.length);
        if (c.outcome == Done) {
            EXPECT_EQ(sequence.value, c.value);
        }
        // The length the readers check by is the whole sequence when well-formed, else 0.
        EXPECT_EQ(Utf8::ValidSequenceLength(c.bytes.data(), c.bytes.data() + c.bytes.size()), c.outcome == Done ? c.length : 0);
    }
}
