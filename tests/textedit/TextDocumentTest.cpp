/*
 * Drives a text document through edits, updates, undo, snapshots, thread changes and attached
 * services, then does the same for the segment collections that follow it. Most tests subscribe to
 * the document's events and record what the handlers see, because the order of notifications and
 * the state visible inside them are part of the behaviour checked. Tables of cases run against a
 * fresh document per row, so rows do not affect one another. Where a second thread takes part,
 * results go into locals that the test reads after joining it.
 */
#include "textedit/document/TextDocument.h"
#include "textedit/document/TextSegment.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <future>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Velkaris::TextEdit {
namespace {

// An undo entry that writes what happens to it into a shared log.
class LoggingOperation : public IUndoableOperation
{
public:
    // The entry keeps a reference to the log, so the log must still exist whenever Undo or Redo
    // runs it.
    LoggingOperation(QStringList& log, QString name) : m_log(log), m_name(std::move(name)) {}
    void Undo() override { m_log << QStringLiteral("undo ") + m_name; }
    void Redo() override { m_log << QStringLiteral("redo ") + m_name; }

private:
    QStringList& m_log;
    QString m_name;
};

TEST(TextChange, OffsetsMoveByTheDefaultRule)
{
    struct Case
    {
        const char* name;
        TextChange change;
        int offset;
        AnchorMovementType movement;
        int expected;
    };
    using M = AnchorMovementType;
    // A change reads {offset, removed length, inserted length}. With {10, 4, 2} the removed range
    // ends at 14 and the new text at 12. Offset 12 lies inside the removal, so it falls back to 10
    // by default and goes to 12 with AfterInsertion; offset 14 shifts by 2 - 4 to 12 in both of
    // its rows.
    const Case cases[] = {
        {"before an insertion", {10, 0, 3}, 9, M::Default, 9},
        {"at an insertion point", {10, 0, 3}, 10, M::Default, 13},
        {"at an insertion point, anchored before", {10, 0, 3}, 10, M::BeforeInsertion, 10},
        {"after an insertion", {10, 0, 3}, 11, M::Default, 14},
        {"at the start of a replacement", {10, 4, 2}, 10, M::Default, 10},
        {"inside a removed range", {10, 4, 2}, 12, M::Default, 10},
        {"inside a removed range, after insertion", {10, 4, 2}, 12, M::AfterInsertion, 12},
        {"at the end of a removed range", {10, 4, 2}, 14, M::Default, 12},
        {"at the end of a removed range, anchored before", {10, 4, 2}, 14, M::BeforeInsertion, 12},
        {"after a removal", {10, 4, 0}, 20, M::Default, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.change.GetNewOffset(c.offset, c.movement), c.expected) << c.name;
}

TEST(TextDocument, EventsComeInOrderAndOneUpdateIsOneNotification)
{
    TextDocument document(QStringLiteral("hello"));
    QStringList log;
    // Logging the document's text in both handlers shows that Changing still sees the old text and
    // Changed already the new one.
    const auto connection2 = document.Changing().Add([&](const DocumentChangeEventArgs& e) {
        log << QStringLiteral("changing %1 -%2 +%3 %4").arg(e.Offset).arg(e.RemovalLength()).arg(e.InsertionLength()).arg(document.Text());
    });
    const auto connection3 = document.Changed().Add([&](const DocumentChangeEventArgs& e) {
        // The call with several strings fills its markers in one pass, so document text containing
        // a percent sign would not be taken for a marker.
        log << QStringLiteral("changed %1 [%2] [%3] %4")
                   .arg(e.Offset)
                   .arg(e.RemovedText.Text(), e.InsertedText.Text(), document.Text());
    });
    const auto connection4 = document.TextChanged().Add([&] { log << QStringLiteral("text"); });
    const auto connection5 = document.UpdateFinished().Add([&] { log << QStringLiteral("finished"); });

    // A single edit outside an update still ends with one text and one finished notification, as
    // if it had its own update.
    document.Insert(5, QStringLiteral("!"));
    EXPECT_EQ(log, (QStringList{"changing 5 -0 +1 hello", "changed 5 [] [!] hello!", "text", "finished"}));

    log.clear();
    document.RunUpdate([&] {
        document.Replace(0, 1, QStringLiteral("J"));
        // Offsets refer to the text as the previous change left it: "Jello!" has its exclamation
        // mark at 5.
        document.Remove(5, 1);
        EXPECT_TRUE(document.IsInUpdate());
    });
    EXPECT_EQ(log, (QStringList{"changing 0 -1 +1 hello!", "changed 0 [h] [J] Jello!", "changing 5 -1 +0 Jello!",
                                "changed 5 [!] [] Jello", "text", "finished"}));

    log.clear();
    document.RunUpdate([] {});
    EXPECT_EQ(log, (QStringList{"finished"})) << "no text notification without a change";
    EXPECT_FALSE(document.IsInUpdate());
}

TEST(TextDocument, UndoGroupsFollowUpdates)
{
    struct Case
    {
        const char* name;
        // Receives the document, which starts as "abcde", and the log that the undo entries write
        // to.
        std::function<void(TextDocument&, QStringList&)> act;
        // Steps on the undo stack after the action. With 0 the remaining expectations are skipped
        // and Undo must return false.
        int undoSteps;
        QString textAfterOneUndo;
        QStringList logAfterOneUndo;
    };
    // Takes the log as an argument because the table is built before the per-case log exists.
    auto op = [](QStringList& log, const char* name) { return std::make_shared<LoggingOperation>(log, name); };
    const Case cases[] = {
        {"several replaces and entries in one update",
         [&](TextDocument& d, QStringList& log) {
             // The text goes from "abcde" to "Xbcde" to "XbcdYY". All five entries form one step,
             // and undoing runs them newest first, so the entry pushed last is logged first. The
             // optional entries are kept because the update also holds real changes.
             d.RunUpdate([&] {
                 d.UndoStack().PushOptional(op(log, "caret before"));
                 d.Replace(0, 1, QStringLiteral("X"));
                 d.UndoStack().Push(op(log, "format"));
                 d.Replace(4, 1, QStringLiteral("YY"));
                 d.UndoStack().PushOptional(op(log, "caret after"));
             });
         },
         1, QStringLiteral("abcde"), QStringList{"undo caret after", "undo format", "undo caret before"}},
        {"only optional entries",
         [&](TextDocument& d, QStringList& log) {
             // Optional entries alone make no undo step, even inside an update.
             d.RunUpdate([&] {
                 d.UndoStack().PushOptional(op(log, "a"));
                 d.UndoStack().PushOptional(op(log, "b"));
             });
         },
         0, QStringLiteral("abcde"), QStringList{}},
        {"an optional entry outside an update", [&](TextDocument& d, QStringList& log) { d.UndoStack().PushOptional(op(log, "a")); },
         0, QStringLiteral("abcde"), QStringList{}},
        {"a mandatory entry outside an update", [&](TextDocument& d, QStringList& log) { d.UndoStack().Push(op(log, "a")); }, 1,
         QStringLiteral("abcde"), QStringList{"undo a"}},
        {"nested updates", [&](TextDocument& d, QStringList&) {
             // The inner update ends before the third insertion, yet there is one step: the group
             // closes with the outermost update.
             d.BeginUpdate();
             d.Insert(0, QStringLiteral("1"));
             d.RunUpdate([&] { d.Insert(0, QStringLiteral("2")); });
             d.Insert(0, QStringLiteral("3"));
             d.EndUpdate();
         },
         1, QStringLiteral("abcde"), QStringList{}},
        {"changes outside updates", [&](TextDocument& d, QStringList&) {
             // Without an enclosing update the insertions become two steps, so one undo removes
             // only the "g".
             d.Insert(5, QStringLiteral("f"));
             d.Insert(6, QStringLiteral("g"));
         },
         2, QStringLiteral("abcdef"), QStringList{}},
        {"an empty update", [&](TextDocument& d, QStringList&) { d.RunUpdate([] {}); }, 0, QStringLiteral("abcde"), QStringList{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextDocument document(QStringLiteral("abcde"));
        QStringList log;
        c.act(document, log);
        // Kept so that redoing all steps can be compared with the state before the first undo.
        const QString edited = document.Text();
        EXPECT_EQ(document.UndoStack().UndoCount(), c.undoSteps);
        if (c.undoSteps == 0) {
            EXPECT_FALSE(document.UndoStack().Undo());
            continue;
        }
        log.clear();
        ASSERT_TRUE(document.UndoStack().Undo());
        EXPECT_EQ(document.Text(), c.textAfterOneUndo);
        EXPECT_EQ(log, c.logAfterOneUndo);
        // Undo returns false once nothing is left, which ends the loop; Redo below works the same
        // way.
        while (document.UndoStack().Undo()) {
        }
        EXPECT_EQ(document.Text(), QStringLiteral("abcde"));
        while (document.UndoStack().Redo()) {
        }
        EXPECT_EQ(document.Text(), edited);
    }
}

TEST(TextDocument, UndoAndRedoFlagsHoldWhileEventsFire)
{
    TextDocument document(QStringLiteral("abc"));
    // Both changes share one update, hence one undo step. The handlers are connected afterwards,
    // so these events are not recorded.
    document.RunUpdate([&] {
        document.Insert(3, QStringLiteral("d"));
        document.Remove(0, 1);
    });
    struct Seen
    {
        QString event;
        bool undoing;
        bool redoing;
    };
    std::vector<Seen> seen;
    auto record = [&](const char* name) {
        // The flags are read inside the handlers because they are down again by the time Undo or
        // Redo returns.
        seen.push_back({QString::fromLatin1(name), document.UndoStack().IsUndoing(), document.UndoStack().IsRedoing()});
    };
    const auto connection7 = document.Changing().Add([&](const DocumentChangeEventArgs&) { record("changing"); });
    const auto connection8 = document.Changed().Add([&](const DocumentChangeEventArgs&) { record("changed"); });
    const auto connection9 = document.TextChanged().Add([&] { record("text"); });
    const auto connection10 = document.UpdateFinished().Add([&] { record("finished"); });

    ASSERT_TRUE(document.UndoStack().Undo());
    EXPECT_EQ(document.Text(), QStringLiteral("abc"));
    // Two changes give two changing and two changed events, and the whole step adds one text and
    // one finished: six in total.
    ASSERT_EQ(seen.size(), 6u) << "one update: two changes, text, finished";
    for (const Seen& s : seen)
        EXPECT_TRUE(s.undoing && !s.redoing) << s.event.toStdString();

    seen.clear();
    ASSERT_TRUE(document.UndoStack().Redo());
    EXPECT_EQ(document.Text(), QStringLiteral("bcd"));
    ASSERT_EQ(seen.size(), 6u);
    for (const Seen& s : seen)
        EXPECT_TRUE(s.redoing && !s.undoing) << s.event.toStdString();
    EXPECT_FALSE(document.UndoStack().IsUndoing());
    EXPECT_FALSE(document.UndoStack().IsRedoing());
}

TEST(TextDocument, UndoStackReportsItsStateAndANewStepDropsRedo)
{
    TextDocument document;
    int canUndoChanges = 0;
    int canRedoChanges = 0;
    const auto connection11 = document.UndoStack().CanUndoChanged().Add([&] { ++canUndoChanges; });
    const auto connection12 = document.UndoStack().CanRedoChanged().Add([&] { ++canRedoChanges; });

    document.Insert(0, QStringLiteral("a"));
    document.Insert(1, QStringLiteral("b"));
    // The event reports a flip of the flag, not a new step: the first insertion makes undo
    // possible, the second changes nothing about that.
    EXPECT_EQ(canUndoChanges, 1);
    document.UndoStack().Undo();
    EXPECT_TRUE(document.UndoStack().CanRedo());
    EXPECT_EQ(canRedoChanges, 1);
    document.Insert(1, QStringLiteral("c"));
    EXPECT_FALSE(document.UndoStack().CanRedo()) << "a new step clears redo";
    // Redo became possible with the undo and impossible with the new step, which makes two flips.
    EXPECT_EQ(canRedoChanges, 2);
    EXPECT_EQ(document.Text(), QStringLiteral("ac"));

    document.BeginUpdate();
    // Undo is refused while an update is open. The refusal does not close the update, so the
    // EndUpdate that follows is still the matching one, and the one after it has no partner.
    EXPECT_THROW(document.UndoStack().Undo(), std::logic_error);
    document.EndUpdate();
    EXPECT_THROW(document.EndUpdate(), std::logic_error);

    // The steps for "a" and "c" are on the stack; lowering the limit drops one at once and does
    // not wait for the next edit.
    document.UndoStack().SetSizeLimit(1);
    EXPECT_EQ(document.UndoStack().UndoCount(), 1);
}

TEST(TextDocument, ChangesWhileAChangeIsAnnouncedAreRefused)
{
    TextDocument document(QStringLiteral("abc"));
    bool refused = false;
    // The handler catches the refusal itself. Letting it escape would abort the outer insertion,
    // as the second half of the test shows.
    auto refusing = document.Changing().Add([&](const DocumentChangeEventArgs&) {
        try {
            document.Insert(0, QStringLiteral("x"));
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    document.Insert(3, QStringLiteral("d"));
    EXPECT_TRUE(refused);
    EXPECT_EQ(document.Text(), QStringLiteral("abcd"));
    // Leaves the throwing handler below as the only one connected to Changing.
    refusing.Disconnect();

    // A handler that throws leaves the document unchanged and no update open.
    const auto connection13 = document.Changing().Add([](const DocumentChangeEventArgs&) { throw std::runtime_error("no"); });
    EXPECT_THROW(document.Insert(0, QStringLiteral("y")), std::runtime_error);
    EXPECT_EQ(document.Text(), QStringLiteral("abcd"));
    EXPECT_FALSE(document.IsInUpdate());
    // The throwing handler is still connected, so getting out_of_range and not its runtime_error
    // shows that the range is checked before Changing is raised.
    EXPECT_THROW(document.Remove(2, 5), std::out_of_range);
}

TEST(TextDocument, VersionsAreCheckpoints)
{
    TextDocument document(QStringLiteral("abc"));
    const TextVersion first = document.Version();
    const TextSnapshot snapshot = document.CreateSnapshot();
    EXPECT_EQ(snapshot.Version(), first);
    // Versions compare equal as long as no change lies between the reads, so a stored version
    // tells whether the text has changed since.
    EXPECT_EQ(document.Version(), first) << "reading makes no new version";

    WeakTextVersion weak(document.Version());
    document.Insert(0, QStringLiteral("x"));
    const TextVersion second = document.Version();
    EXPECT_FALSE(second == first);
    EXPECT_EQ(weak.Lock(), first) << "the snapshot keeps its version alive";

    WeakTextVersion weakSecond(second);
    document.Insert(0, QStringLiteral("y"));
    // By now the document has moved on by another change, so it no longer has this version as its
    // current one.
    EXPECT_FALSE(weakSecond.Lock().IsNull()) << "still held by `second`";
}

TEST(TextDocument, SnapshotsStayReadableOnAWorkerWhileTheOwnerEdits)
{
    QString base;
    for (int i = 0; i < 4000; ++i)
        base += QStringLiteral("row %1 of the snapshot test\n").arg(i);
    TextDocument document(base);
    const TextSnapshot snapshot = document.CreateSnapshot();

    // The worker counts mismatches and leaves the checks to the main thread after the join. The
    // counters are atomic because the threads share them.
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> rounds{0};
    std::thread worker([&] {
        // At least three rounds run even if the edits finish before the worker gets going.
        while (!stop.load() || rounds.load() < 3) {
            if (snapshot.Text() != base)
                ++failures;
            if (snapshot.LineCount() != 4001 || snapshot.GetLineByNumber(2001).Offset() != base.indexOf(u"row 2000 "))
                ++failures;
            TextReader reader = snapshot.CreateReader(1000, 50000);
            // 997 does not divide 50,000, so at least one read fills only part of the buffer, and
            // the append must use the returned count.
            QChar buffer[997];
            QString read;
            while (int n = reader.Read(buffer, 997))
                read.append(buffer, n);
            if (read != base.mid(1000, 50000))
                ++failures;
            ++rounds;
        }
    });
    for (int i = 0; i < 3000; ++i) {
        // The multiplier scatters the offsets over the text. Three steps shorten it by at most 30
        // units, or 30,000 over the loop, from a start above 100,000; the length never reaches
        // zero, which the remainder needs.
        const int offset = (i * 7919) % document.TextLength();
        if (i % 3 == 2)
            document.Remove(offset, std::min(40, document.TextLength() - offset));
        else
            document.Insert(offset, QStringLiteral("edit\n"));
    }
    // Replaces the whole text while the worker may still be reading the snapshot.
    document.SetText(QStringLiteral("gone"));
    // Must come before the join, or the worker would never leave its loop.
    stop = true;
    worker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(document.Text(), QStringLiteral("gone"));
    EXPECT_EQ(snapshot.Text(), base);
}

TEST(TextDocument, OnlyTheOwnerThreadMayUseIt)
{
    TextDocument document(QStringLiteral("abc"));
    // Written by the other thread and read only after the join, so it needs no lock.
    std::vector<std::string> refused;
    std::thread other([&] {
        const std::vector<std::pair<const char*, std::function<void()>>> accesses = {
            {"TextLength", [&] { (void)document.TextLength(); }},
            {"GetLineByNumber", [&] { (void)document.GetLineByNumber(1); }},
            {"Insert", [&] { document.Insert(0, QStringLiteral("x")); }},
            {"CreateSnapshot", [&] { (void)document.CreateSnapshot(); }},
            {"UndoStack", [&] { (void)document.UndoStack(); }},
        };
        for (const auto& [name, access] : accesses) {
            try {
                // The exception has to be caught on this thread: one that leaves the function of a
                // std::thread ends the process.
                access();
            } catch (const std::logic_error&) {
                refused.emplace_back(name);
            }
        }
    });
    other.join();
    EXPECT_EQ(refused.size(), 5u);
    // Reading here also shows that the refused calls left the original owner's access intact.
    EXPECT_EQ(document.Text(), QStringLiteral("abc"));
}

TEST(TextDocument, OwnershipCanBeHandedToAnotherThread)
{
    TextDocument document(QStringLiteral("abc"));
    QThread* const mainThread = QThread::currentThread();
    // Two promises fix the order: the worker publishes its thread, the main thread hands over the
    // document and checks that it is locked out, and only then may the worker touch it.
    std::promise<QThread*> workerThread;
    std::promise<void> handedOver;
    QString seenByWorker;
    std::thread worker([&] {
        workerThread.set_value(QThread::currentThread());
        handedOver.get_future().wait();
        document.Insert(3, QStringLiteral("d"));
        seenByWorker = document.Text();
        // Without this the main thread's reads after the join would be refused.
        document.SetOwnerThread(mainThread); // and back
    });
    document.SetOwnerThread(workerThread.get_future().get());
    // Has to run before the worker is released, since the worker gives ownership back when it is
    // done.
    EXPECT_THROW((void)document.TextLength(), std::logic_error);
    handedOver.set_value();
    worker.join();
    EXPECT_EQ(seenByWorker, QStringLiteral("abcd"));
    EXPECT_EQ(document.Text(), QStringLiteral("abcd"));
}

TEST(TextDocument, ReadersAndSnapshotsKeepTheTextOfTheirCreation)
{
    TextDocument document(QStringLiteral("one\ntwo\nthree"));
    // Covers [4, 7), the word "two"; the snapshot below covers [4, 13), the rest of the text. Both
    // are read only after the document's text has been replaced.
    TextReader reader = document.CreateReader(4, 3);
    const TextSnapshot part = document.CreateSnapshot(4, 9);
    document.Replace(0, document.TextLength(), QStringLiteral("changed"));
    EXPECT_EQ(reader.ReadToEnd(), QStringLiteral("two"));
    EXPECT_EQ(part.Text(), QStringLiteral("two\nthree"));
    EXPECT_EQ(part.LineCount(), 2);
    // The whole document now reads "changed", and [1, 4) of it is "han".
    EXPECT_EQ(document.GetText(TextSegment(1, 3)), QStringLiteral("han"));
}

TEST(TextDocument, ARopeBuiltOnAWorkerIsAdoptedWhole)
{
    TextRope built;
    QString expected;
    std::thread decoder([&] {
        TextRopeBuilder builder;
        for (int i = 0; i < 20; ++i) {
            QString block(2000, QChar(u'a' + i));
            // Twenty blocks, each ending in LF, give 20 lines plus an empty last one.
            block[1999] = u'\n';
            expected += block;
            builder.Append(block);
        }
        built = builder.Build();
    });
    // The rope is assigned on the other thread, so it may be read only after the join.
    decoder.join();
    TextDocument document(built);
    EXPECT_EQ(document.Text(), expected);
    EXPECT_EQ(document.LineCount(), 21);
    // The adopted rope is the starting state, not an edit, so there is nothing to undo.
    EXPECT_FALSE(document.UndoStack().CanUndo());
}

// A companion holding its subscription, like a per-document format history.
class Companion
{
public:
    explicit Companion(TextDocument& document, int& destroyed)
        : m_destroyed(destroyed),
          m_changed(document.Changed().Add([this](const DocumentChangeEventArgs&) { ++changes; }))
    {
    }
    ~Companion() { ++m_destroyed; }
    int changes = 0;

private:
    int& m_destroyed;
    // Declared last, so it is set up after the counter its handler increments and is destroyed
    // before the other members.
    EventConnection m_changed;
};

TEST(TextDocument, AttachmentsAndServicesLiveAsLongAsTheDocument)
{
    // Lives outside the inner block because the companion's destructor writes to it when the
    // document goes.
    int destroyed = 0;
    {
        TextDocument document(QStringLiteral("abc"));
        auto make = [&] { return std::make_shared<Companion>(document, destroyed); };
        const auto first = document.Attachments().GetOrAddService<Companion>(make);
        const auto again = document.Attachments().GetOrAddService<Companion>(make);
        // The second request finds the companion of the first, so only one subscription exists and
        // one edit counts once.
        EXPECT_EQ(first.get(), again.get());
        document.Insert(0, QStringLiteral("x"));
        EXPECT_EQ(first->changes, 1);

        document.ServiceProvider().AddService<QString>(std::make_shared<QString>(QStringLiteral("folding")));
        EXPECT_EQ(*document.ServiceProvider().GetService<QString>(), QStringLiteral("folding"));
        // Asking for a type that was not registered gives null and does not throw.
        EXPECT_EQ(document.ServiceProvider().GetService<int>(), nullptr);
    }
    // The local pointers are declared after the document and so are released first; the document's
    // attachments hold the last reference. A second companion would have made this 2.
    EXPECT_EQ(destroyed, 1);
}

// ---- Segments ----

struct AnchorMarker : TextSegment
{
    AnchorMarker(int start, int length, QString name) : TextSegment(start, length), Name(std::move(name)) {}
    QString Name;
};

TEST(TextSegmentCollection, SegmentsMoveWithEdits)
{
    struct Case
    {
        const char* name;
        std::function<void(TextDocument&)> edit;
        // Expected start after the edit. Replacing 4 units at 8 with 2 puts the start 10 inside
        // the removal, so it lands behind the new text at 8 + 2 = 10.
        int start;
        // Expected length after the edit. In that replacement the end moves from 20 to 18, leaving
        // 8. Replacing [18, 20) with 3 units moves the end to 21, so a replaced tail still belongs
        // to the segment.
        int length;
    };
    // The segment starts as [10, 20) of a 30-character text.
    const Case cases[] = {
        {"insertion before", [](TextDocument& d) { d.Insert(2, QStringLiteral("abc")); }, 13, 10},
        {"insertion at the start stays outside", [](TextDocument& d) { d.Insert(10, QStringLiteral("abc")); }, 13, 10},
        {"insertion inside joins", [](TextDocument& d) { d.Insert(15, QStringLiteral("abc")); }, 10, 13},
        {"insertion at the end stays outside", [](TextDocument& d) { d.Insert(20, QStringLiteral("abc")); }, 10, 10},
        {"insertion after", [](TextDocument& d) { d.Insert(25, QStringLiteral("abc")); }, 10, 10},
        {"removal over the start", [](TextDocument& d) { d.Remove(5, 10); }, 5, 5},
        {"removal over the end", [](TextDocument& d) { d.Remove(15, 10); }, 10, 5},
        {"removal of the whole segment", [](TextDocument& d) { d.Remove(5, 20); }, 5, 0},
        {"replacement across the start", [](TextDocument& d) { d.Replace(8, 4, QStringLiteral("xy")); }, 10, 8},
        {"replacement of the tail", [](TextDocument& d) { d.Replace(18, 2, QStringLiteral("xyz")); }, 10, 11},
        {"replacement of everything", [](TextDocument& d) { d.Replace(0, 30, QStringLiteral("new")); }, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextDocument document(QString(30, u'.'));
        TextSegmentCollection<AnchorMarker> markers(document);
        const auto marker = std::make_shared<AnchorMarker>(10, 10, QStringLiteral("m"));
        markers.Add(marker);
        // A value no case expects, so a Changed event that never came would show as a failure.
        int seenInChanged = -1;
        const auto connection14 = document.Changed().Add([&](const DocumentChangeEventArgs&) { seenInChanged = marker->StartOffset(); });
        c.edit(document);
        EXPECT_EQ(marker->StartOffset(), c.start);
        EXPECT_EQ(marker->Length(), c.length);
        EXPECT_EQ(seenInChanged, c.start) << "segments move before Changed";
    }
}

TEST(TextSegmentCollection, FindsSegmentsByOffset)
{
    TextDocument document(QString(100, u'.'));
    TextSegmentCollection<AnchorMarker> markers(document);
    // The segments are a [5, 15), b [5, 7), c empty at 20, d [30, 70) and e [50, 55).
    for (auto [start, length, name] : {std::tuple{5, 10, "a"}, {5, 2, "b"}, {20, 0, "c"}, {30, 40, "d"}, {50, 5, "e"}})
        markers.Add(std::make_shared<AnchorMarker>(start, length, QString::fromLatin1(name)));

    auto names = [](const std::vector<std::shared_ptr<AnchorMarker>>& found) {
        QStringList list;
        for (const auto& m : found)
            list << m->Name;
        return list.join(u',');
    };
    EXPECT_EQ(names(markers.Segments()), QStringLiteral("a,b,c,d,e"));
    EXPECT_EQ(names(markers.FindSegmentsStartingAt(5)), QStringLiteral("a,b"));
    EXPECT_EQ(names(markers.FindSegmentsContaining(7)), QStringLiteral("a,b"));
    // Both ends count as contained: 7 is the end of b and 15 the end of a. That is also how the
    // empty segment c is found at 20.
    EXPECT_EQ(names(markers.FindSegmentsContaining(15)), QStringLiteral("a"));
    EXPECT_EQ(names(markers.FindSegmentsContaining(20)), QStringLiteral("c"));
    // The arguments are offset and length, so this asks for [16, 52), which still reaches e at 50.
    EXPECT_EQ(names(markers.FindOverlappingSegments(16, 36)), QStringLiteral("c,d,e"));
    EXPECT_EQ(markers.FindFirstSegmentWithStartAfter(21)->Name, QStringLiteral("d"));
    EXPECT_EQ(markers.FindFirstSegmentWithStartAfter(51), nullptr);

    // The shared pointer keeps the segment alive after its removal, so it can be added to another
    // collection below.
    const auto e = markers.FindSegmentsStartingAt(50).front();
    EXPECT_TRUE(markers.Remove(*e));
    EXPECT_FALSE(markers.Remove(*e));
    // The segment is already in the collection. The next one would end at 101 in a text of 100
    // units.
    EXPECT_THROW(markers.Add(markers.Segments()[0]), std::invalid_argument);
    EXPECT_THROW(markers.Add(std::make_shared<AnchorMarker>(95, 6, QStringLiteral("f"))), std::out_of_range);

    TextSegmentCollection<AnchorMarker> others(document);
    EXPECT_NO_THROW(others.Add(e)) << "a removed segment belongs to no collection";
    EXPECT_EQ(names(others.FindSegmentsContaining(52)), QStringLiteral("e"));
}

TEST(TextSegmentCollection, DisconnectedCollectionsStopFollowing)
{
    auto marker = std::make_shared<AnchorMarker>(4, 2, QStringLiteral("m"));
    // Declared before the document's block, so the collection outlives the document it is
    // connected to.
    TextSegmentCollection<AnchorMarker> markers;
    {
        TextDocument document(QStringLiteral("0123456789"));
        markers.Connect(document);
        markers.Add(marker);
        document.Insert(0, QStringLiteral("ab"));
        EXPECT_EQ(marker->StartOffset(), 6);
        // After disconnecting, the marker stays in the collection and keeps its last offset, 6;
        // the next insertion no longer moves it.
        markers.Disconnect();
        document.Insert(0, QStringLiteral("cd"));
        EXPECT_EQ(marker->StartOffset(), 6);
        markers.Connect(document);
    } // the document goes first
    // The collection was still connected when the document was destroyed, so it must let go by
    // itself, and it keeps its segments.
    EXPECT_FALSE(markers.IsConnected());
    EXPECT_EQ(markers.Count(), 1);
}

} // namespace
} // namespace Velkaris::TextEdit
