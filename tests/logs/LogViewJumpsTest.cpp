/*
 * Drives a LogView over a generated file and checks where the percentage and time jumps land. Open
 * writes the file, creates the view and waits for the first load; Percent and Time type into a
 * box, run the jump's coroutine and wait until the view is idle again. The tests then compare the
 * byte offset of the shown page and the status text. Lines have a fixed length, so an expected
 * offset is simply a line index times that length.
 */
#include "LogViewTestSupport.h"

#include "common/TestSupport.h"
#include "logs/LogView.h"
#include "logs/engine/LogTimestamps.h"
#include "textedit/Caret.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QLineEdit>
#include <QTimer>

#include <memory>
#include <optional>

namespace Velkaris::Testing {
namespace {

using Demo::Logs::LogTabState;
using Demo::Logs::LogView;

// These are compared with the whole status text, so a change of wording in the view has to be
// repeated here.
const QString JumpNotFound = QStringLiteral("Подходящая запись не найдена.");
const QString JumpBadPercent = QStringLiteral("Введите процент от 0 до 100.");
const QString JumpBadTime = QStringLiteral("Введите дату и время либо время в формате ЧЧ:ММ:СС[.доли].");

// "2024-03-05 10:00:00 INFO record 0000\n" …, one record every ten seconds: 37 bytes each.
QByteArray TimedRecords(int count, const QByteArray& date = "2024-03-05 ")
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        // Record i is stamped 10 × i seconds after 10:00:00, so 11:00:00 is record 360.
        const int seconds = 10 * 3600 + 10 * i;
        const QByteArray time = QByteArray::number(seconds / 3600).rightJustified(2, '0') + ':'
            + QByteArray::number(seconds / 60 % 60).rightJustified(2, '0') + ':'
            + QByteArray::number(seconds % 60).rightJustified(2, '0');
        // The number is padded to four digits but not cut, so an offset of index × 37 holds for
        // the first 10,000 records; later ones are a byte longer. With an empty date a record has
        // 26 bytes.
        bytes += date + time + " INFO record " + QByteArray::number(i).rightJustified(4, '0') + '\n';
    }
    return bytes;
}

class LogViewJumpsTest : public ::testing::Test
{
public:
    LogView& Open(const QByteArray& bytes, std::optional<LogTabState> state = std::nullopt,
                  std::optional<QString> draftTitle = std::nullopt)
    {
        // The old view goes before its file is overwritten, so it can't react to the new contents.
        m_view.reset();
        m_path = m_folder.File(QStringLiteral("jump.log"));
        WriteFileBytes(m_path, bytes);
        m_view = std::make_unique<LogView>(m_path, std::nullopt, state, draftTitle, std::nullopt, nullptr);
        m_view->FirstFrameShown = [] {};
        // Stopped before Settle runs the event loop, so the timer can't fire in the middle of a
        // test.
        m_view->TailTimer()->stop();
        Settle();
        return *m_view;
    }

    // Waits for the first load and for the view to be idle, then delivers the events still queued.
    // A failed ASSERT leaves only this function: the failure is recorded, but the caller carries
    // on.
    void Settle()
    {
        ASSERT_TRUE(ProcessLogEventsUntil([this] { return m_view->FirstLoadFinished() && !m_view->IsBusy(); }));
        QCoreApplication::processEvents();
    }

    // The box is looked up by its object name, so renaming it in the view breaks this helper. Time
    // depends on its box in the same way.
    void Percent(const QString& text)
    {
        m_view->findChild<QLineEdit*>(QStringLiteral("LogPercent"))->setText(text);
        RunLogTask(m_view->JumpByPercentageAsync());
        Settle();
    }

    void Time(const QString& text)
    {
        m_view->findChild<QLineEdit*>(QStringLiteral("LogSearchText"))->setText(text);
        RunLogTask(m_view->JumpToTimeAsync());
        Settle();
    }

    // Gives -1 when there is no current offset; no expected value is negative, so the comparison
    // then fails.
    std::int64_t Shown() const { return m_view->CurrentOffset().value_or(Demo::Logs::FileOffset(-1)).Value; }

    // Members are destroyed in reverse order, so the view is gone before the folder that holds its
    // file.
    TempFolder m_folder;
    QString m_path;
    std::unique_ptr<LogView> m_view;
};

TEST_F(LogViewJumpsTest, APercentageGoesToTheLineAtThatShareOfTheFile)
{
    // 4,000 lines of 7 bytes: 28,000 bytes, 50 pages.
    struct Case
    {
        const char* text;
        std::int64_t shown;
        QString status;
        bool atEnd;
    };
    // 50.5 % of 28,000 is 14,140 = 2,020 × 7, already a line start. Refused texts leave the view
    // at 560.
    const std::vector<Case> cases = {
        // The last page, shown at its end.
        {"100", 28000 - 80 * 7, QString(), true},
        {"0", 0, QString(), false},
        {"50.5", 14140, QString(), false},
        // 33.3 % is 9,324, inside line 1,333 (9,324 = 1,332 × 7): the next line start.
        {" 33.3 ", 9324, QString(), false},
        {"50,5", 560, JumpBadPercent, false},
        {"150", 560, JumpBadPercent, false},
        {"NaN", 560, JumpBadPercent, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Open(NumberedLogLines(4000));
        // Starts from the second page (80 lines × 7 bytes), which is no valid case's target, so a
        // jump that did nothing can't pass for one to the beginning. The status is cleared
        // afterwards, so what is read later comes from the jump.
        RunLogTask(m_view->NavigateToPageAsync(Demo::Logs::FileOffset(560), true, false));
        Settle();
        m_view->SetStatus(QString());
        Percent(QString::fromUtf8(c.text));
        EXPECT_EQ(Shown(), c.shown);
        EXPECT_EQ(m_view->StatusText(), c.status);
        const int caret = m_view->LogText()->TextArea()->Caret().Offset();
        // Compares two truths: the caret must be at the end of the text after 100 % and must not
        // be there in the other cases.
        EXPECT_EQ(caret == m_view->LogText()->Document()->TextLength(), c.atEnd);
    }
    // With a hidden beginning, 0 is where the visible part starts.
    LogTabState state;
    // 7000 hides the first 1,000 lines. The view then starts from 14000, so a jump to 0 % has to
    // move back and stop at the hidden part.
    state.HiddenOffset = 7000;
    Open(NumberedLogLines(4000), state, QStringLiteral("Черновик"));
    RunLogTask(m_view->NavigateToPageAsync(Demo::Logs::FileOffset(14000), true, false));
    Settle();
    Percent(QStringLiteral("0"));
    EXPECT_EQ(Shown(), 7000);
}

TEST_F(LogViewJumpsTest, ATimeGoesToTheFirstRecordAtOrAfterIt)
{
    const QByteArray records = TimedRecords(1000);
    const std::int64_t recordBytes = 37;
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QString typed;
        std::int64_t shown;
        QString status;
    };
    // 11:00:05.5 lies between record 360 at 11:00:00 and record 361 at 11:00:10, so the later one
    // is shown. The last record is stamped 12:46:30, so a time on the next day finds nothing and
    // the view stays at 0.
    const std::vector<Case> cases = {
        {"a date and time from the middle", records, QStringLiteral("2024-03-05 11:00:00"), 360 * recordBytes, QString()},
        {"between two records", records, QStringLiteral("2024-03-05 11:00:05.5"), 361 * recordBytes, QString()},
        {"a time of day takes the first shown row's date", records, QStringLiteral("11:00:00"), 360 * recordBytes,
         QString()},
        {"later than every record", records, QStringLiteral("2024-03-06 00:00:00"), 0, JumpNotFound},
        {"not a time", records, QStringLiteral("11:00"), 0, JumpBadTime},
        // Without a timestamp on the first row, a time of day is today's: later than 2024.
        {"a first row without a time takes today", "header line\n" + records, QStringLiteral("11:00:00"), 0, JumpNotFound},
        // A log of clock times alone reads them as today's too, so the two meet.
        {"clock times on both sides", TimedRecords(1000, ""), QStringLiteral("11:00:00"), 360 * 26, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.bytes);
        Time(c.typed);
        EXPECT_EQ(Shown(), c.shown);
        EXPECT_EQ(m_view->StatusText(), c.status);
    }
}

TEST_F(LogViewJumpsTest, PiecesOfLongLinesAndTheHiddenBeginningAreNeverRecords)
{
    // The long line's second row holds a time; it is a piece of a line, not a record.
    const QByteArray longLine = "2024-03-05 09:00:00 start " + QByteArray(17000, 'x') + " 2024-03-05 12:00:00 inside\n";
    const QByteArray bytes = longLine + "2024-03-05 13:00:00 INFO after\n";
    Open(bytes);
    Time(QStringLiteral("2024-03-05 12:00:00"));
    // The long line counts by its own beginning, 09:00:00, which is too early, so the first record
    // at or after 12:00:00 is the 13:00:00 line behind it.
    EXPECT_EQ(Shown(), longLine.size());

    // Records before the hidden offset are not searched.
    LogTabState state;
    // Record 500 is stamped 11:23:20. The search for 10:00:00 would match record 0, but the first
    // visible record is the earliest it may give.
    state.HiddenOffset = 500 * 37;
    Open(TimedRecords(1000), state, QStringLiteral("Черновик"));
    RunLogTask(m_view->NavigateToPageAsync(Demo::Logs::FileOffset(900 * 37), true, false));
    Settle();
    Time(QStringLiteral("2024-03-05 10:00:00"));
    EXPECT_EQ(Shown(), 500 * 37);
    // A hidden part that ends on a line boundary leaves a whole record at its edge; three bytes
    // further on is the inside of a line.
    EXPECT_FALSE(m_view->IsContinuationAt(Demo::Logs::FileOffset(500 * 37)));
    EXPECT_TRUE(m_view->IsContinuationAt(Demo::Logs::FileOffset(500 * 37 + 3)));
}

TEST_F(LogViewJumpsTest, ASecondTimeJumpStartedDuringTheFirstWins)
{
    Open(TimedRecords(20000));
    auto* box = m_view->findChild<QLineEdit*>(QStringLiteral("LogSearchText"));
    box->setText(QStringLiteral("2024-03-05 15:00:00"));
    // A QCoro task runs from the call up to its first suspension, so the first jump is under way
    // before the box gets the second time.
    QCoro::Task<> first = m_view->JumpToTimeAsync();
    box->setText(QStringLiteral("2024-03-05 10:30:00"));
    QCoro::Task<> second = m_view->JumpToTimeAsync();
    // The second jump is awaited first and the first one after it, so an outdated result that
    // arrived late would still be seen.
    RunLogTask(std::move(second));
    RunLogTask(std::move(first));
    Settle();
    // 10:30:00 is 1,800 seconds after the first record, hence record 180; the first jump's
    // 15:00:00 would be record 1,800.
    EXPECT_EQ(Shown(), 180 * 37);
}

} // namespace
} // namespace Velkaris::Testing
