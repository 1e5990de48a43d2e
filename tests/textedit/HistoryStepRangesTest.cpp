/*
 * Checks which text ranges an undo and a redo report as changed when one step holds several edits.
 * Each test puts the edits in a single document update, then sets a selection whose only real work
 * is to log the caret offset and ranges it is handed. Undo and Redo run as area commands, so each
 * adds one log line, and the log is compared as strings such as "10:1-2 4-6 9-10". The selection
 * goes in after the edits, which keeps them out of the log.
 */
#include "EditingFixture.h"

#include "textedit/Selection.h"

#include <functional>

namespace Velkaris::TextEdit::Testing {
namespace {

// A selection that records where an undo or redo says its changes ended up.
class RecordingSelectionSteps final : public Selection
{
public:
    RecordingSelectionSteps(TextArea& area, std::vector<QString>& log) : Selection(area), m_log(log) {}
    TextViewPosition StartPosition() const override { return {1, 1, -1, false}; }
    TextViewPosition EndPosition() const override { return {1, 1, -1, false}; }
    std::vector<SelectionSegment> Segments() const override { return {}; }
    std::optional<SelectionSegment> SurroundingSegment() const override { return std::nullopt; }
    int Length() const override { return 0; }
    void ReplaceSelectionWithText(const QString&) override {}
    // Returns itself, so the edits made by the undo or redo do not swap the recorder for another
    // selection. shared_from_this needs an owning shared_ptr, hence make_shared in the tests.
    std::shared_ptr<Selection> UpdateOnDocumentChange(const DocumentChangeEventArgs&) override { return shared_from_this(); }
    std::shared_ptr<Selection> SetEndpoint(const TextViewPosition&) override { return shared_from_this(); }
    std::shared_ptr<Selection> StartSelectionOrSetEndpoint(const TextViewPosition&, const TextViewPosition&) override
    {
        return shared_from_this();
    }
    bool Equals(const Selection& other) const override { return &other == this; }
    std::size_t Hash() const override { return 0; }
    // Writes the caret, a colon, then start-end pairs in the order received. Nothing is sorted, so
    // the order of replay is part of what is tested.
    void PlaceCaretAfterHistoryStep(int caretOffset, const std::vector<TextSegment>& changes) override
    {
        QStringList ranges;
        for (const TextSegment& change : changes)
            ranges << QStringLiteral("%1-%2").arg(change.StartOffset()).arg(change.EndOffset());
        m_log.push_back(QStringLiteral("%1:").arg(caretOffset) + ranges.join(u' '));
    }

private:
    std::vector<QString>& m_log;
};

// One update of several edits, then undo and redo: where each step's changes end up in
// the text the step leaves (every range moved by the changes replayed after it).
struct StepCase
{
    const char* Name;
    std::function<void(TextDocument&)> Edits;
    QString AfterUndo;
    QString AfterRedo;
};

void PrintTo(const StepCase& c, std::ostream* os)
{
    *os << c.Name;
}

class HistoryStepRangesTest : public EditingFixture, public ::testing::WithParamInterface<StepCase>
{
};

TEST_P(HistoryStepRangesTest, RangesFollowTheLaterChangesOfTheStep)
{
    const StepCase& c = GetParam();
    Set(QStringLiteral("abcdefghij"));
    document.RunUpdate([&] { c.Edits(document); });
    std::vector<QString> log;
    Area().SetSelection(std::make_shared<RecordingSelectionSteps>(Area(), log));
    ASSERT_TRUE(Area().Execute(EditingCommand::Undo));
    ASSERT_TRUE(Area().Execute(EditingCommand::Redo));
    EXPECT_EQ(log, (std::vector<QString>{c.AfterUndo, c.AfterRedo}));
    // The recorder holds a reference to the local log, so it is taken off the area before the log
    // goes out of scope.
    Area().ClearSelection();
}

// In AscendingInserts, undo removes "Z" at 9, then "YY" at 4, which moves 9 to 7, then "X" at 1,
// which gives 6, 3 and 1. In EditInsideAnEarlierOne, undo first finds 3-3, but putting "cde" back
// replaces the text around it, so that range grows to 2-5. In each row the caret is the end of the
// range replayed last.
INSTANTIATE_TEST_SUITE_P(
    Steps, HistoryStepRangesTest,
    ::testing::Values(
        // Undo replays back to front: each removal lies before the ranges found so far.
        StepCase{"AscendingInserts", [](TextDocument& d) { d.Insert(1, "X"); d.Insert(4, "YY"); d.Insert(9, "Z"); },
                 "1:6-6 3-3 1-1", "10:1-2 4-6 9-10"},
        StepCase{"DescendingInserts", [](TextDocument& d) { d.Insert(8, "X"); d.Insert(2, "YY"); },
                 "8:2-2 8-8", "4:10-11 2-4"},
        StepCase{"ReplacementsOfOtherLengths", [](TextDocument& d) { d.Replace(1, 2, "Q"); d.Replace(5, 1, "RRR"); },
                 "3:6-7 1-3", "8:1-2 5-8"},
        StepCase{"EditInsideAnEarlierOne", [](TextDocument& d) { d.Replace(2, 3, "ZZ"); d.Insert(3, "Q"); },
                 "5:2-5 2-5", "4:2-5 3-4"},
        StepCase{"RemovalTouchingAnEarlierRange", [](TextDocument& d) { d.Insert(4, "XY"); d.Remove(2, 2); },
                 "4:2-4 4-4", "2:2-4 2-2"}));

TEST_F(EditingFixture, ManyCaretEditsInOneStepLandWhereTheyAre)
{
    // Undo should give i * 2 from the last caret to the first, and redo i * 3 going up. The last
    // insert is at 1999 * 3 = 5997, so redo leaves the caret at 5998, which is Count * 3 - 2.
    constexpr int Count = 2000;
    Set(QString(Count * 2, QChar(u'.')));
    document.RunUpdate([&] {
        for (int i = 0; i < Count; ++i)
            document.Insert(i * 3, QStringLiteral("x")); // ".." becomes "x.." at every caret
    });
    std::vector<QString> log;
    Area().SetSelection(std::make_shared<RecordingSelectionSteps>(Area(), log));
    ASSERT_TRUE(Area().Execute(EditingCommand::Undo));
    ASSERT_TRUE(Area().Execute(EditingCommand::Redo));
    ASSERT_EQ(log.size(), 2U);
    QStringList undone;
    QStringList redone;
    for (int i = Count - 1; i >= 0; --i)
        undone << QStringLiteral("%1-%1").arg(i * 2);
    for (int i = 0; i < Count; ++i)
        redone << QStringLiteral("%1-%2").arg(i * 3).arg(i * 3 + 1);
    EXPECT_EQ(log[0], QStringLiteral("0:") + undone.join(u' '));
    EXPECT_EQ(log[1], QStringLiteral("%1:").arg(Count * 3 - 2) + redone.join(u' '));
}

} // namespace
} // namespace Velkaris::TextEdit::Testing
