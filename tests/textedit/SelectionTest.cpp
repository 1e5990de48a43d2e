// Selection values, and a selection subclass taking over every text-changing command.
#include "EditingFixture.h"

#include "platform/StyleClassList.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace Velkaris::TextEdit::Testing {
namespace {

// Create gives an EmptySelection for equal offsets and otherwise a SimpleSelection that keeps the
// order in which the offsets were passed.
TEST_F(EditingFixture, CreateGivesEmptyOrSimpleSelections)
{
    Set(QStringLiteral("abc\ndef"));
    auto empty = Selection::Create(Area(), 2, 2);
    EXPECT_TRUE(dynamic_cast<EmptySelection*>(empty.get()));
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_TRUE(empty->Segments().empty());
    EXPECT_FALSE(empty->SurroundingSegment());

    auto backward = Selection::Create(Area(), 6, 1);
    ASSERT_TRUE(dynamic_cast<SimpleSelection*>(backward.get()));
    EXPECT_EQ(backward->Length(), 5);
    EXPECT_EQ(backward->StartPosition(), (TextViewPosition{2, 3, -1, false}));
    EXPECT_EQ(backward->EndPosition(), (TextViewPosition{1, 2, -1, false}));
    ASSERT_EQ(backward->Segments().size(), 1u);
    // The segment is in document order whatever the direction: 6 to 1 becomes 1 to 6.
    EXPECT_EQ(backward->Segments()[0].StartOffset, 1);
    EXPECT_EQ(backward->Segments()[0].EndOffset, 6);
    EXPECT_EQ(backward->GetText(), QStringLiteral("bc\nde"));
    EXPECT_TRUE(backward->IsMultiline());
    EXPECT_TRUE(backward->Contains(3));
    EXPECT_FALSE(backward->Contains(7));
    EXPECT_EQ(backward->CreateDataObject()->text(), QStringLiteral("bc\nde"));

    // Value equality across objects; the hash follows it.
    auto same = Selection::Create(Area(), 6, 1);
    EXPECT_TRUE(backward->Equals(*same));
    EXPECT_EQ(backward->Hash(), same->Hash());
    // Direction counts for equality, so 1 to 6 differs from 6 to 1, while the two empty selections
    // are equal despite their different offsets.
    EXPECT_FALSE(backward->Equals(*Selection::Create(Area(), 1, 6)));
    EXPECT_TRUE(empty->Equals(*Selection::Create(Area(), 0, 0)));

    // Endpoints: the start stays.
    auto extended = backward->SetEndpoint(TextViewPosition{1, 1});
    EXPECT_EQ(extended->SurroundingSegment()->StartOffset, 0);
    EXPECT_EQ(extended->SurroundingSegment()->EndOffset, 6);
    auto started = empty->StartSelectionOrSetEndpoint(TextViewPosition{1, 2}, TextViewPosition{1, 4});
    EXPECT_EQ(started->GetText(), QStringLiteral("bc"));
}

TEST_F(EditingFixture, SelectionFollowsDocumentChanges)
{
    Set(QStringLiteral("0123456789"));
    int changes = 0;
    const auto connection1 = Area().SelectionChanged().Add([&] { ++changes; });
    Area().SetSelection(Selection::Create(Area(), 3, 6));
    EXPECT_EQ(changes, 1);
    Area().SetSelection(Selection::Create(Area(), 3, 6)); // equal: no event
    EXPECT_EQ(changes, 1);
    document.Insert(0, QStringLiteral("ab"));
    // Two characters inserted at 0 push both ends by two, from 3 and 6 to 5 and 8.
    EXPECT_EQ(Area().Selection()->SurroundingSegment()->StartOffset, 5);
    EXPECT_EQ(Area().Selection()->SurroundingSegment()->EndOffset, 8);
    EXPECT_EQ(Area().Caret().Offset(), 2); // the caret was at 0, an insertion point
    document.Remove(4, 5); // covers the whole selection
    EXPECT_TRUE(Area().Selection()->IsEmpty());
    // A new document drops the selection and puts the caret at its start.
    Area().SetSelection(Selection::Create(Area(), 1, 2));
    TextDocument other(QStringLiteral("xyz"));
    editor.SetDocument(&other);
    EXPECT_TRUE(Area().Selection()->IsEmpty());
    EXPECT_EQ(Area().Caret().Offset(), 0);
    // The other document is a local, so the editor goes back to the fixture's document before the
    // local one is destroyed.
    editor.SetDocument(&document);
}

// Records every replacement instead of making it: what a multi-caret selection does.
class RecordingSelection final : public Selection
{
public:
    // The log is held by reference, so the list must outlive every selection made with it.
    RecordingSelection(TextArea& area, int start, int end, QStringList& log)
        : Selection(area), m_start(start), m_end(end), m_log(log)
    {
    }
    TextViewPosition StartPosition() const override { return {}; }
    TextViewPosition EndPosition() const override { return {}; }
    // Even a range of width 0 gives a segment here, unlike EmptySelection, which gives none.
    std::vector<SelectionSegment> Segments() const override { return {SelectionSegment{m_start, m_end}}; }
    std::optional<SelectionSegment> SurroundingSegment() const override { return SelectionSegment{m_start, m_end}; }
    int Length() const override { return m_end - m_start; }
    // The document is left alone, so the recorded range stays valid from one replacement to the
    // next.
    void ReplaceSelectionWithText(const QString& text) override { m_log << (QStringLiteral("replace:") + text); }
    // Returning itself keeps the recorder in place through document changes and endpoint moves.
    // shared_from_this needs an object already owned by a shared_ptr, which is why install uses
    // make_shared.
    std::shared_ptr<Selection> UpdateOnDocumentChange(const DocumentChangeEventArgs&) override { return shared_from_this(); }
    std::shared_ptr<Selection> SetEndpoint(const TextViewPosition&) override { return shared_from_this(); }
    std::shared_ptr<Selection> StartSelectionOrSetEndpoint(const TextViewPosition&, const TextViewPosition&) override
    {
        return shared_from_this();
    }
    // Equality is identity, so a newly installed recorder differs from the selection before it;
    // Hash uses the same address to agree with this.
    bool Equals(const Selection& other) const override { return &other == this; }
    std::size_t Hash() const override { return std::hash<const void*>()(this); }

private:
    int m_start;
    int m_end;
    QStringList& m_log;
};

TEST_F(EditingFixture, EveryEditGoesThroughTheCurrentSelection)
{
    Set(QStringLiteral("abc def"));
    QStringList log;
    QGuiApplication::clipboard()->setText(QStringLiteral("P"));
    const auto install = [&](int start, int end) {
        Area().SetSelection(std::make_shared<RecordingSelection>(Area(), start, end, log));
    };
    // The range covers "bc". One install serves all eight edits, because the recorder hands back
    // itself whenever it is asked for a successor.
    install(1, 3);
    QTest::keyClicks(&View(), QStringLiteral("x"));
    Key(Qt::Key_Return);
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Delete);
    Key(Qt::Key_Tab);
    // Paste has to come before Ctrl+X, which puts "bc" in place of the "P" on the clipboard.
    Key(Qt::Key_V, Qt::ControlModifier);
    Key(Qt::Key_X, Qt::ControlModifier);
    Area().PerformTextInput(QStringLiteral("typed"));
    EXPECT_EQ(log, (QStringList{"replace:x", "replace:\n", "replace:", "replace:", "replace:\t", "replace:P", "replace:",
                       "replace:typed"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("bc")); // cut copied the selected text
    EXPECT_EQ(document.Text(), QStringLiteral("abc def"));

    // An empty selection object still receives Backspace and Ctrl+Delete as ranges.
    log.clear();
    install(4, 4);
    ASSERT_TRUE(Area().Selection()->IsEmpty());
    Area().Caret().SetOffset(4);
    Key(Qt::Key_Backspace);
    // The caret at 4 is just behind the blank, so Backspace removes offset 3 and joins the words.
    EXPECT_EQ(document.Text(), QStringLiteral("abcdef"));
}

TEST_F(EditingFixture, TextEnteringAndEnteredEvents)
{
    Set(QStringLiteral("ab|"));
    QStringList log;
    bool refuse = false;
    const auto connection2 = Area().TextEntering().Add([&](TextInputEventArgs& e) {
        // Each entry holds the text, its source and the document at that moment, so the log shows
        // whether the insertion has happened yet.
        log << QStringLiteral("entering:%1:%2:%3").arg(e.Text, e.Source == &View() ? "view" : e.Source ? "other" : "none",
                   document.Text());
        e.Handled = refuse;
    });
    const auto connection3 = Area().TextEntered().Add([&](TextInputEventArgs& e) {
        log << QStringLiteral("entered:%1:%2:%3").arg(e.Text, e.Source == &View() ? "view" : e.Source ? "other" : "none",
                   document.Text());
    });
    QTest::keyClicks(&View(), QStringLiteral("c"));
    Area().PerformTextInput(QStringLiteral("de"));
    Key(Qt::Key_Return);
    // Typed characters name the view as their source; PerformTextInput and the Return key give
    // none. For "c" the document goes from "ab" to "abc" between the two events.
    EXPECT_EQ(log, (QStringList{"entering:c:view:ab", "entered:c:view:abc", "entering:de:none:abc", "entered:de:none:abcde",
                       "entering:\n:none:abcde", "entered:\n:none:abcde\n"}));
    // Handled while entering: nothing is inserted and nothing more is raised.
    log.clear();
    refuse = true;
    QTest::keyClicks(&View(), QStringLiteral("z"));
    EXPECT_EQ(log, (QStringList{"entering:z:view:abcde\n"}));
    EXPECT_EQ(document.Text(), QStringLiteral("abcde\n"));
    // Programmatic input is one undo step.
    refuse = false;
    Set(QStringLiteral("[ab|]c"));
    Area().PerformTextInput(QStringLiteral("xyz"));
    EXPECT_EQ(State(), QStringLiteral("xyz|c"));
    // One undo takes back both the removal of "ab" and the insertion of "xyz".
    document.UndoStack().Undo();
    EXPECT_EQ(document.Text(), QStringLiteral("abc"));
}

TEST_F(EditingFixture, CommandBindingsInsertedFirstWin)
{
    Set(QStringLiteral("ab|"));
    QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
    QStringList log;
    bool handle = true;
    bool allow = true;
    // Index 0 puts this binding ahead of the area's own. The lambdas read handle and allow by
    // reference, so changing them later alters the binding without inserting it again.
    Area().CommandBindings().Insert(0, CommandBinding{EditingCommand::Paste,
        [&](CanExecuteEventArgs& e) {
            e.CanExecute = allow;
            log << QStringLiteral("can");
        },
        [&](ExecutedEventArgs& e) {
            log << QStringLiteral("paste");
            e.Handled = handle;
        }});
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(log, (QStringList{"can", "paste"}));
    EXPECT_EQ(document.Text(), QStringLiteral("ab"));
    // Not handled: the area's own binding pastes next.
    handle = false;
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(document.Text(), QStringLiteral("abclip"));
    // Refused: skipped.
    allow = false;
    log.clear();
    // The result is still true: a refused binding only passes the command on, and the area's own
    // binding pastes.
    EXPECT_TRUE(editor.Paste());
    EXPECT_EQ(log, (QStringList{"can"}));
    EXPECT_EQ(document.Text(), QStringLiteral("abclipclip"));
}

TEST_F(EditingFixture, SelectionDrawingFollowsTheFocus)
{
    Set(QStringLiteral("[abc|]"));
    Area().SetSelectionBrush(QBrush(Qt::red));
    Area().SetInactiveSelectionBrush(QBrush(Qt::blue));
    Area().SetSelectionBorder(QPen(Qt::green, 2));
    EXPECT_TRUE(Area().IsKeyboardFocusWithin());
    EXPECT_EQ(Area().CurrentSelectionBrush().color(), QColor(Qt::red));
    EXPECT_EQ(Area().CurrentSelectionBorder().widthF(), 2.0);
    // Rendering into an image lets the test read the brush as painted; offset 1 lies inside the
    // selected "abc".
    QImage active(View().size(), QImage::Format_ARGB32_Premultiplied);
    View().render(&active);
    const QPoint inside = PointOf(1);
    EXPECT_EQ(active.pixelColor(inside).red(), 255);

    QWidget other;
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    // A second window takes the activation and the focus, so the area falls back to its inactive
    // brush.
    QApplication::setActiveWindow(&other);
    other.setFocus();
    EXPECT_FALSE(Area().IsKeyboardFocusWithin());
    EXPECT_EQ(Area().CurrentSelectionBrush().color(), QColor(Qt::blue));

    // Style classes land where the application's style reads them.
    Area().SetStyleClass(QStringLiteral("search-current"), true);
    EXPECT_TRUE(Area().HasStyleClass(QStringLiteral("search-current")));
    EXPECT_EQ(Demo::Platform::StyleClassList::Get(&Area()), QStringList{QStringLiteral("search-current")});
    Area().SetStyleClass(QStringLiteral("search-current"), false);
    EXPECT_FALSE(Area().HasStyleClass(QStringLiteral("search-current")));
}

} // namespace
} // namespace Velkaris::TextEdit::Testing
