/*
 * Checks the bands drawn over a log page's text, one for each display line that has a level. A
 * page is read from a test file or built by hand, its text goes into the editor's document, and
 * the bands receive the same page for their line levels and their mapping from file bytes to text
 * offsets. Paint then settles the layout and returns the bands drawn last. Earlier pages matter
 * too: a page that begins inside a line can take its level from the one shown before.
 */
#include "LogTestFile.h"

#include "logs/LogLevelBands.h"
#include "logs/PageText.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <memory>

namespace Velkaris::Testing {
namespace {

using namespace Demo::Logs;

// A page text box with bands over it, shown offscreen.
struct BandedText
{
    BandedText(int width = 400, int height = 300)
    {
        editor.SetDocument(&document);
        editor.SetIsReadOnly(true);
        editor.resize(width, height);
        bands = new LogLevelBands(editor);
        editor.show();
    }
    // Detaches the document before the members are destroyed. The editor then goes before the
    // document, as members are destroyed in reverse order of declaration.
    ~BandedText() { editor.SetDocument(nullptr); }

    // Text and bands must come from the same page, or line n of one would not be line n of the
    // other.
    void Show(const LogPage& page, bool keepScroll = false)
    {
        document.SetText(PageText(page));
        bands->SetPage(page, keepScroll);
    }
    std::vector<LogLevelBands::Painted> Paint()
    {
        // Handles pending events such as the show first, so that the image is made at the settled
        // size of the bands. Rendering by hand makes the result independent of when a paint event
        // arrives.
        QApplication::processEvents();
        editor.UpdateLayout();
        QImage image(bands->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        bands->Render(painter);
        return bands->LastPainted();
    }

    TextEdit::TextDocument document;
    TextEdit::TextEditor editor;
    LogLevelBands* bands = nullptr;
};

TEST(LogLevelBands, EveryShownLineTakesItsLevelAndLinesWithoutOneStayPlain)
{
    LogTestFile file("2026-12-14 10:00:00 INFO started\nplain text\n2026-12-14 10:00:01 ERROR broken\n"
                     "WARN careful\n",
                     Demo::TextEncodingKind::Utf8);
    BandedText text;
    text.Show(file.Reader().ReadPage(FileOffset(0), 80, 16384, 131072, {}));
    EXPECT_EQ(text.bands->LineLevels(),
              (std::vector<LogLevel>{LogLevel::Info, LogLevel::Other, LogLevel::Error, LogLevel::Warning}));
    const std::vector<LogLevelBands::Painted> painted = text.Paint();
    // LineLevels keeps an entry for the plain line but no band is drawn for it, so painted[1]
    // belongs to the third line.
    ASSERT_EQ(painted.size(), 3u) << "no band for the plain line";
    EXPECT_EQ(painted[0].Level, LogLevel::Info);
    EXPECT_EQ(painted[1].Level, LogLevel::Error);
    EXPECT_EQ(painted[2].Level, LogLevel::Warning);
    EXPECT_EQ(painted[0].Band.width(), text.bands->width());
    EXPECT_EQ(text.bands->TextOffsetForSource(0), 0);
    EXPECT_EQ(text.bands->TextOffsetForSource(file.Reader().Length().Value), std::nullopt);

    // An empty page clears every band.
    LogTestFile empty("", Demo::TextEncodingKind::Utf8);
    text.Show(empty.Reader().ReadPage(FileOffset(0), 80, 16384, 131072, {}));
    EXPECT_TRUE(text.bands->LineStarts().empty());
    EXPECT_TRUE(text.Paint().empty());
}

TEST(LogLevelBands, APageThatBeginsInsideALineTakesThatLinesColourFromThePageBefore)
{
    // Line 2 is longer than a row: the first page ends inside it.
    const QByteArray longLine = "2026-12-14 10:00:00 ERROR " + QByteArray(30000, 'x') + "\n";
    LogTestFile file("INFO first\n" + longLine + "INFO last\n", Demo::TextEncodingKind::Utf8);
    const LogPage first = file.Reader().ReadPage(FileOffset(0), 2, 16384, 131072, {});
    const LogPage second = file.Reader().ReadPage(first.NextOffset, 80, 16384, 131072, {});
    ASSERT_TRUE(second.RowList().front().StartsWithinLine);
    struct Case
    {
        const char* name;
        std::function<void(BandedText&)> before;
        bool keepScroll;
        LogLevel expected;
    };
    // Starts five bytes further on, still inside the long line, so it does not begin where the
    // first page ended.
    const LogPage overlapping = file.Reader().ReadPage(FileOffset(first.NextOffset.Value + 5), 80, 16384, 131072, {});
    // Error carries over when the page shown before ends where this one starts, or when a reload
    // keeps the scroll over a line already known as Error. Showing the second page twice gives
    // Other, since its end is not its own start.
    const std::vector<Case> cases = {
        {"right after the page before", [&](BandedText& t) { t.Show(first); }, false, LogLevel::Error},
        {"without the page before", [](BandedText&) {}, false, LogLevel::Other},
        {"after an unrelated page", [&](BandedText& t) { t.Show(second); }, false, LogLevel::Other},
        {"a reload keeping the scroll over the same line", [&](BandedText& t) { t.Show(first); t.Show(second); },
         true, LogLevel::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BandedText text;
        c.before(text);
        // The page is picked by the start of the case's name, so renaming the reload case would
        // change what it tests.
        text.Show(std::string(c.name).starts_with("a reload") ? overlapping : second, c.keepScroll);
        ASSERT_FALSE(text.bands->LineLevels().empty());
        EXPECT_EQ(text.bands->LineLevels().front(), c.expected);
        EXPECT_EQ(text.bands->LineLevels().back(), LogLevel::Info);
    }
}

TEST(LogLevelBands, AWrappedLineIsBandedOnEveryDisplayLine)
{
    LogTestFile file("2026-12-14 10:00:00 WARN " + QByteArray(600, 'w') + "\nINFO next\n", Demo::TextEncodingKind::Utf8);
    BandedText text(300, 1200);
    text.editor.SetWordWrap(true);
    text.Show(file.Reader().ReadPage(FileOffset(0), 80, 16384, 131072, {}));
    const std::vector<LogLevelBands::Painted> painted = text.Paint();
    ASSERT_GT(painted.size(), 3u);
    // The last band is left out because it belongs to the INFO line.
    for (std::size_t i = 0; i + 1 < painted.size(); ++i) {
        EXPECT_EQ(painted[i].Level, LogLevel::Warning) << i;
        EXPECT_LE(painted[i].Band.bottom(), painted[i + 1].Band.top() + 0.5) << "one band per display line";
    }
    EXPECT_EQ(painted.back().Level, LogLevel::Info);
}

TEST(LogLevelBands, FilteredPagesMapBytesToTextAndEditedTextMapsNothing)
{
    BandedText text;
    FilterPage page;
    page.Rows = {
        {QStringLiteral("ERROR a"), LogLevel::Error, false, std::nullopt, 0, FileOffset(100), FileOffset(108)},
        {QStringLiteral("-cont"), LogLevel::Error, true, std::nullopt, 0, FileOffset(108), FileOffset(114)},
        {QStringLiteral("INFO b"), LogLevel::Info, false, std::nullopt, 1, FileOffset(300), FileOffset(307)},
    };
    // The continuation row is joined to its line without a break, and lines are joined with CR LF,
    // so the second line starts at 7 + 5 + 2 = 14.
    const QString shown = text.bands->SetFilteredPage(page);
    EXPECT_EQ(shown, QStringLiteral("ERROR a-cont\r\nINFO b"));
    text.document.SetText(shown);
    EXPECT_EQ(text.bands->TextOffsetForSource(300), 14);
    EXPECT_EQ(text.bands->TextOffsetForSource(108), std::nullopt) << "a continuation starts no line";
    // Called for the layout it settles, not for its result. The visible range runs from the start
    // of the first row, 100, to the end of the last, 307.
    text.Paint();
    EXPECT_EQ(text.bands->VisibleFilteredOffsets(*text.editor.ScrollViewer()), (std::pair<std::int64_t, std::int64_t>(100, 307)));

    text.document.SetText(QStringLiteral("ERROR x\nINFO y"));
    // Edited text has no file bytes behind it, so levels come from the text itself and no offset
    // maps, not even 0. The second line starts at 7 + 1 = 8.
    text.bands->SetEditedText(QStringLiteral("ERROR x\nINFO y"));
    EXPECT_EQ(text.bands->LineLevels(), (std::vector<LogLevel>{LogLevel::Error, LogLevel::Info}));
    EXPECT_EQ(text.bands->LineStarts(), (std::vector<int>{0, 8}));
    EXPECT_EQ(text.bands->TextOffsetForSource(0), std::nullopt);
    EXPECT_EQ(text.bands->VisibleFilteredOffsets(*text.editor.ScrollViewer()), std::nullopt);
    EXPECT_EQ(text.Paint().size(), 2u);
}

TEST(LogLevelBands, TheBandsLetEveryPointerEventThroughToTheText)
{
    BandedText text;
    EXPECT_TRUE(text.bands->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(text.bands->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(text.bands->geometry(), text.editor.TextArea()->rect());
}

} // namespace
} // namespace Velkaris::Testing
