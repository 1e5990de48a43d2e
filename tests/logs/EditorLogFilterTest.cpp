/*
 * Checks how a log text is reduced to the lines of the ticked levels, how the editor is swapped
 * for that reduced view, and how level lines are coloured. The first tests call FilterText
 * directly on strings and ropes, with no widgets. The fixture tests set levels on the filter's
 * panel, which starts a refresh, then pump the event loop until it ends and look at the visible
 * editor and its line numbers. The last test paints the colouriser into an image and reads a pixel
 * back.
 */
#include "LogViewTestSupport.h"

#include "editor/GroupedLineNumberMargin.h"
#include "logs/EditorLogFilter.h"
#include "logs/LogLevelBands.h"
#include "logs/LogLevelColorizer.h"
#include "logs/LogLevelFilterPanel.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/VisualLine.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace Velkaris::Testing {
namespace {

using Demo::Logs::EditorLogFilter;
using Demo::Logs::LogLevel;
using Demo::Logs::LogLevelColorizer;

TEST(EditorLogFilterTextTest, KeepsTheLinesOfTheMaskWithTheirNumbersInTheFullText)
{
    struct Case
    {
        const char* name;
        QString text;
        LogLevel mask;
        QString projected;
        std::vector<std::int64_t> lines;
    };
    const std::vector<Case> cases = {
        // A stack trace line after an error has no level of its own.
        {"errors only", "a\nERROR x\n  at y\nERROR z", LogLevel::Error, "ERROR x\nERROR z", {2, 4}},
        {"everything", "a\nERROR x", LogLevel::All, "a\nERROR x", {1, 2}},
        {"nothing", "a\nERROR x", LogLevel{}, "", {}},
        {"every kind of break", "WARN a\r\nb\rWARN c\n\nWARN d\n", LogLevel::Warning, "WARN a\nWARN c\nWARN d", {1, 3, 5}},
        {"lines without a level", "x\n\nERROR y\n", LogLevel::Other, "x\n", {1, 2}},
        {"empty text", "", LogLevel::All, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EditorLogFilter::Projection projection = EditorLogFilter::FilterText(c.text, c.mask, std::stop_token());
        EXPECT_EQ(projection.Text, c.projected);
        EXPECT_EQ(projection.SourceLines, c.lines);
    }
}

TEST(EditorLogFilterTextTest, ASnapshotReadPieceByPieceGivesTheSameLinesWhereverItsPiecesMeet)
{
    // Long enough that the two halves stay two pieces of the rope; every split lands inside a
    // line or between the CR and LF of a break somewhere.
    const QString text = QStringLiteral("WARN ") + QString(1200, u'a') + QStringLiteral("\r\nb") + QString(1200, u'c') +
                         QStringLiteral("\rWARN d\r\n\rWARN e") + QString(1200, u'f');
    const EditorLogFilter::Projection whole = EditorLogFilter::FilterText(text, LogLevel::Warning, std::stop_token());
    ASSERT_EQ(whole.SourceLines, (std::vector<std::int64_t>{1, 3, 5}));
    for (qsizetype split = 300; split <= text.size() - 300; ++split) {
        SCOPED_TRACE(split);
        const TextEdit::TextRope rope =
            TextEdit::TextRope::Concat(TextEdit::TextRope(text.left(split)), TextEdit::TextRope(text.mid(split)));
        const EditorLogFilter::Projection pieces = EditorLogFilter::FilterText(rope, LogLevel::Warning, std::stop_token());
        ASSERT_EQ(pieces.Text, whole.Text);
        ASSERT_EQ(pieces.SourceLines, whole.SourceLines);
    }
}

// Owns a shown window with a companion widget and an editor, and the filter that works on both.
// The layout hands the two widgets to the frame, so the frame deletes them. Members die in reverse
// order, the document before the frame and thus before the editor, which is why TearDown has to
// detach it.
class EditorLogFilterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        document = std::make_unique<TextEdit::TextDocument>(QStringLiteral("a\nERROR x\n  at y\nERROR z"));
        editor = new TextEdit::TextEditor();
        editor->SetDocument(document.get());
        companion = new QWidget();
        auto* column = new QVBoxLayout(&frame);
        column->addWidget(companion);
        column->addWidget(editor);
        MakeFilter();
        // From top to bottom the column becomes panel, companion, editor, host; the filter must
        // exist before its panel and host can be placed.
        column->insertWidget(0, filter->Panel());
        column->addWidget(filter->Host());
        frame.resize(640, 400);
        frame.show();
    }

    void TearDown() override
    {
        // The filter goes first because it works on the editor, which must still be whole when the
        // filter lets go of it.
        filter.reset();
        editor->SetDocument(nullptr);
    }

    // Both callbacks only count their calls in the fixture. A test may call this again after
    // resetting the filter; the new panel and host are then not in the layout, which the level
    // changes do not need.
    void MakeFilter()
    {
        filter = std::make_unique<EditorLogFilter>(
            *editor, companion, [this] { ++closes; }, [this] { ++changes; });
    }

    void Settle()
    {
        // A failed wait is reported here but leaves only this helper, so the calling test goes on.
        // The extra round of events below delivers what the end of the refresh may have posted.
        ASSERT_TRUE(ProcessLogEventsUntil([this] { return !filter->Refreshing(); }));
        QCoreApplication::processEvents();
    }

    // No projection and a projection without lines both come out empty here; a test that must tell
    // them apart asks SourceLines() itself.
    std::vector<std::int64_t> Lines() const { return filter->SourceLines().value_or(std::vector<std::int64_t>{}); }

    QWidget frame;
    std::unique_ptr<TextEdit::TextDocument> document;
    TextEdit::TextEditor* editor = nullptr;
    QWidget* companion = nullptr;
    std::unique_ptr<EditorLogFilter> filter;
    int closes = 0;
    int changes = 0;
};

TEST_F(EditorLogFilterTest, HidingLevelsShowsANumberedReadOnlyProjectionInThePlaceOfTheEditor)
{
    filter->Panel()->SetLevels(LogLevel::Error);
    Settle();
    ASSERT_TRUE(filter->IsFiltering());
    TextEdit::TextEditor* projection = filter->VisibleEditor();
    ASSERT_NE(projection, editor);
    EXPECT_EQ(projection->Document()->Text(), QStringLiteral("ERROR x\nERROR z"));
    EXPECT_TRUE(projection->IsReadOnly());
    EXPECT_EQ(Lines(), (std::vector<std::int64_t>{2, 4}));
    ASSERT_NE(filter->Margin(), nullptr);
    // The margin is asked by projection line, counted from 1, and answers with the line in the
    // full text: 1 gives 2 and 2 gives 4.
    EXPECT_EQ(filter->Margin()->SourceNumber(1), 2);
    EXPECT_EQ(filter->Margin()->SourceNumber(2), 4);
    EXPECT_EQ(filter->StatusText(), QStringLiteral("Просмотр фильтра · только чтение · 2 строк"));
    EXPECT_TRUE(editor->isHidden());
    EXPECT_TRUE(companion->isHidden());
    EXPECT_TRUE(editor->IsReadOnly());
    EXPECT_EQ(filter->SearchEditor(), projection);
    EXPECT_GE(changes, 2) << "the refresh's start and its end";

    // A change of the text projects again.
    document->Insert(0, QStringLiteral("ERROR w\n"));
    Settle();
    // The new first line pushes the others down by one, so the errors at 2 and 4 move to 3 and 5.
    EXPECT_EQ(Lines(), (std::vector<std::int64_t>{1, 3, 5}));
    EXPECT_EQ(filter->StatusText(), QStringLiteral("Просмотр фильтра · только чтение · 3 строк"));

    // Nothing ticked: an empty projection, and nothing to search in.
    filter->Panel()->SetLevels(LogLevel{});
    Settle();
    EXPECT_EQ(filter->VisibleEditor()->Document()->Text(), QString());
    EXPECT_EQ(filter->SearchEditor(), nullptr);
}

TEST_F(EditorLogFilterTest, ShowingEveryLevelDuringARefreshDropsItAndGivesTheEditorBack)
{
    struct Case
    {
        const char* name;
        bool readOnlyBefore;
    };
    // The filter makes the editor read-only while it is active. Running both starting states shows
    // that it puts back the state it found and not simply "editable".
    for (const Case& c : std::vector<Case>{{"an editable tab", false}, {"a read-only tab", true}}) {
        SCOPED_TRACE(c.name);
        filter.reset();
        editor->SetIsReadOnly(c.readOnlyBefore);
        MakeFilter();
        filter->Panel()->SetLevels(LogLevel::Error);
        // No events have run since the levels were set, so the refresh is still pending when all
        // levels are shown again.
        ASSERT_TRUE(filter->Refreshing());
        filter->Panel()->SetLevels(LogLevel::All);
        Settle();
        // A late result of the dropped refresh would get its chance to arrive here, before the
        // checks.
        QCoreApplication::processEvents();
        EXPECT_FALSE(filter->IsFiltering());
        EXPECT_EQ(filter->VisibleEditor(), editor);
        EXPECT_EQ(editor->IsReadOnly(), c.readOnlyBefore);
        EXPECT_FALSE(editor->isHidden());
        EXPECT_FALSE(companion->isHidden());
        EXPECT_FALSE(filter->SourceLines().has_value());
    }
}

TEST_F(EditorLogFilterTest, TheCloseActionRunsOnceAndDisposingRestoresTheEditor)
{
    filter->Panel()->SetLevels(LogLevel::Error);
    Settle();
    filter->Panel()->CloseButton()->click();
    // The button and this call are two ways to the same callback, and together they may run it
    // once.
    filter->RequestClose();
    EXPECT_EQ(closes, 1);
    filter->Dispose();
    // A second disposal must change nothing; TearDown destroys the filter after this as well.
    filter->Dispose();
    EXPECT_FALSE(editor->isHidden());
    EXPECT_FALSE(editor->IsReadOnly());
    EXPECT_EQ(filter->VisibleEditor(), editor);
    // Disposed, it no longer follows the text.
    document->Insert(0, QStringLiteral("ERROR w\n"));
    EXPECT_FALSE(filter->Refreshing());
}

TEST(LogLevelColorizerTest, ColoursLevelLinesOnlyInLogTabs)
{
    struct Case
    {
        const char* name;
        std::optional<QString> path;
        bool coloured;
    };
    const std::vector<Case> cases = {
        {"a log", QStringLiteral("/tmp/app.log"), true},
        {"a text file", QStringLiteral("/tmp/notes.txt"), false},
        {"untitled", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextEdit::TextDocument document(QStringLiteral("plain\nWARN disk\n"));
        TextEdit::TextEditor editor;
        editor.resize(640, 300);
        editor.SetDocument(&document);
        editor.show();
        std::shared_ptr<LogLevelColorizer> colorizer = LogLevelColorizer::Attach(editor);
        EXPECT_EQ(LogLevelColorizer::Attach(editor), colorizer) << "one colouriser per editor";
        LogLevelColorizer::FollowPath(editor, c.path);
        EXPECT_EQ(colorizer->Enabled(), c.coloured);
        // The line elements are read without waiting for a paint event, so layout and visual lines
        // have to be brought up to date by hand, in this order.
        editor.UpdateLayout();
        TextEdit::TextView& view = *editor.TextView();
        view.EnsureVisualLines();
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        // Only the colouriser draws into the image, so each pixel is either the white fill or its
        // band.
        colorizer->Draw(view, painter);
        painter.end();

        const QColor warning = Demo::Logs::LogLevelColor(LogLevel::Warning);
        ASSERT_GE(view.VisualLines().size(), 2u);
        const auto& plainElements = view.VisualLines()[0]->Elements();
        const auto& warnElements = view.VisualLines()[1]->Elements();
        ASSERT_FALSE(warnElements.empty());
        const std::optional<QBrush> warnBrush = warnElements.front().TextRunProperties.ForegroundBrush;
        // A plain line may carry some other brush, so the test compares the colour and not just
        // the presence of a brush.
        EXPECT_EQ(warnBrush.has_value() && warnBrush->color() == warning, c.coloured);
        ASSERT_FALSE(plainElements.empty());
        EXPECT_FALSE(plainElements.front().TextRunProperties.ForegroundBrush.has_value());
        if (c.coloured) {
            ASSERT_EQ(colorizer->LastPainted().size(), 1u);
            const QRectF band = colorizer->LastPainted().front().Band;
            EXPECT_EQ(colorizer->LastPainted().front().Level, LogLevel::Warning);
            EXPECT_EQ(band.left(), 0);
            EXPECT_EQ(band.width(), view.width());
            // The band is faint: the level's colour at 0.16 over white.
            const QColor pixel = image.pixelColor(QPoint(int(band.center().x()), int(band.center().y())));
            // At 0.16 a channel of 0 gives 0.84 and a channel of 1 stays 1; the tolerance covers
            // rounding to 8 bits.
            EXPECT_NEAR(pixel.redF(), 1 - 0.16 * (1 - warning.redF()), 0.02);
            EXPECT_NEAR(pixel.blueF(), 1 - 0.16 * (1 - warning.blueF()), 0.02);
        } else {
            EXPECT_TRUE(colorizer->LastPainted().empty());
        }
        LogLevelColorizer::Detach(editor);
        // The local pointer still holds the colouriser, so an empty answer shows that the editor
        // has let go of it, not that it was destroyed.
        EXPECT_EQ(LogLevelColorizer::For(editor), nullptr);
        editor.SetDocument(nullptr);
    }
}

} // namespace
} // namespace Velkaris::Testing
