// The shared per-break ending list: every edit gives the entries a plain list would hold,
// and versions share the pieces an edit did not touch.

#include "editor/engine/SharedLineEndings.h"

#include <gtest/gtest.h>

#include <random>

namespace Velkaris::Testing {
namespace {

using Demo::LineEndingKind;
using Demo::LineEndingMap;
using Demo::Editor::SharedLineEndings;

// Longer than the pieces the list is kept in, so that edits cross their boundaries.
constexpr std::size_t Piece = 4096;

LineEndingMap Pattern(std::size_t count)
{
    LineEndingMap endings(count);
    for (std::size_t i = 0; i < count; ++i)
        endings[i] = static_cast<LineEndingKind>(i % 3);
    return endings;
}

// What the edit does to a plain list.
LineEndingMap EditedPlain(LineEndingMap endings, std::size_t position, std::size_t removed, std::size_t added)
{
    position = std::min(position, endings.size());
    removed = std::min(removed, endings.size() - position);
    endings.erase(endings.begin() + std::ptrdiff_t(position), endings.begin() + std::ptrdiff_t(position + removed));
    endings.insert(endings.begin() + std::ptrdiff_t(position), added, LineEndingKind::Lf);
    return endings;
}

TEST(SharedLineEndingsTest, EditsGiveThePlainListsEntries)
{
    struct Case
    {
        const char* What;
        std::size_t Size, Position, Removed, Added;
    };
    const Case cases[] = {
        {"insert into an empty list", 0, 0, 0, 3},
        {"insert at the start", 3 * Piece, 0, 0, 1},
        {"insert at the end", 3 * Piece, 3 * Piece, 0, 2},
        {"insert on a piece boundary", 3 * Piece, Piece, 0, 1},
        {"remove within one piece", 3 * Piece, 10, 5, 0},
        {"remove across a boundary", 3 * Piece, Piece - 2, 4, 0},
        {"remove whole pieces", 5 * Piece, Piece / 2, 3 * Piece, 0},
        {"remove everything", 2 * Piece + 7, 0, 2 * Piece + 7, 0},
        {"remove past the end is clamped", 100, 90, 50, 0},
        {"position past the end is clamped", 100, 500, 3, 1},
        {"replace across pieces", 4 * Piece, Piece + 3, 2 * Piece, 7},
        {"a paste of many lines", 2 * Piece, Piece + 1, 0, 10 * Piece + 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const LineEndingMap plain = Pattern(c.Size);
        const SharedLineEndings::Pointer list = SharedLineEndings::From(plain);
        const SharedLineEndings::Pointer edited = list->Edited(c.Position, c.Removed, c.Added);
        const LineEndingMap expected = EditedPlain(plain, c.Position, c.Removed, c.Added);
        EXPECT_EQ(edited->ToMap(), expected);
        ASSERT_EQ(edited->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); i += 97)
            EXPECT_EQ(edited->At(i), expected[i]);
        // The list edited from stays as it was.
        EXPECT_EQ(list->ToMap(), plain);
    }
}

TEST(SharedLineEndingsTest, ManyEditsInOnePlaceStayEqualToThePlainList)
{
    std::mt19937 random(7);
    LineEndingMap plain = Pattern(3 * Piece + 11);
    SharedLineEndings::Pointer list = SharedLineEndings::From(plain);
    for (int step = 0; step < 2000; ++step) {
        // Typing around one spot, with the occasional larger cut or paste elsewhere.
        const bool far = random() % 50 == 0;
        const std::size_t position = far ? random() % (plain.size() + 1) : Piece + random() % 8;
        const std::size_t removed = random() % 3 == 0 ? random() % (far ? 3 * Piece : 3) : 0;
        const std::size_t added = random() % 2 == 0 ? random() % (far ? 2 * Piece : 3) : 0;
        plain = EditedPlain(std::move(plain), position, removed, added);
        list = list->Edited(position, removed, added);
    }
    EXPECT_EQ(list->ToMap(), plain);
}

TEST(SharedLineEndingsTest, EqualityComparesEntriesHoweverTheVersionsWereMade)
{
    const SharedLineEndings::Pointer big = SharedLineEndings::From(Pattern(1'000'000));
    const SharedLineEndings::Pointer typed = big->Edited(500'000, 0, 1);
    // The same entries cut into other pieces are equal; one entry more or changed is not.
    const SharedLineEndings::Pointer back = typed->Edited(500'000, 1, 0);
    EXPECT_TRUE(*back == *big);
    EXPECT_TRUE(*SharedLineEndings::From(back->ToMap()) == *big);
    EXPECT_FALSE(*typed == *big);
    LineEndingMap changed = Pattern(1'000'000);
    changed[999'999] = LineEndingKind::Lf == changed[999'999] ? LineEndingKind::Cr : LineEndingKind::Lf;
    EXPECT_FALSE(*SharedLineEndings::From(changed) == *big);
}

} // namespace
} // namespace Velkaris::Testing
