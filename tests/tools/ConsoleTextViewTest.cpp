/*
 * Feeds a real temporary file to a console text view and checks what the view keeps on screen as
 * the file grows. The usual path is to append bytes, call Poll to have them read, and then compare
 * the editor's text, the status text, the cut counter or the scroll offset. Poll can only vouch
 * for bytes written before it is called, so the order of append and poll matters. The scrolling
 * test also runs layout and event rounds, and the last test holds a read half done to see when the
 * file is closed.
 */
#include "common/TestSupport.h"
#include "WindowTestSupport.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "tools/ConsoleTextView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace Velkaris::Testing {
namespace {

using Demo::Tools::ConsoleTextView;

// Spelled out here instead of being taken from the view, so a change in the wording fails these
// tests.
const QString TruncatedNotice = QStringLiteral("Показан конец вывода. Для более ранних строк включите «Режим лога».");

// A failed open ends only this helper, not the test that called it, though the test is still
// marked as failed. The file is flushed and closed on return, so a poll that follows can see the
// bytes.
void AppendBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(bytes);
}

// Lines of Cyrillic text (two bytes a letter) adding up to at least `size` bytes.
QByteArray LinesOf(std::int64_t size, int first = 0)
{
    QByteArray bytes;
    // The size is checked before each line is added, so the result ends with a whole line and may
    // run over by less than one line. A different `first` gives later blocks other line numbers
    // than earlier ones.
    for (int i = first; bytes.size() < size; ++i)
        bytes += QStringLiteral("строка %1 ошибка\n").arg(i).toUtf8();
    return bytes;
}

// Plain ASCII lines: one character a byte.
QByteArray AsciiLinesOf(std::int64_t size, int first = 0)
{
    QByteArray bytes;
    // For a size of 1,000, ten lines of 13 bytes and 63 of 14 give 1,012 bytes.
    for (int i = first; bytes.size() < size; ++i)
        bytes += QStringLiteral("line %1 error\n").arg(i).toUtf8();
    return bytes;
}

// A read of everything written so far. The view's own timer may be reading already, from
// before the latest bytes; a read asked for then returns at once, so this one waits for that
// read to end and asks again, until a read of its own has run.
void Poll(ConsoleTextView& view)
{
    int finished = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&view, &ConsoleTextView::ReadFinished, &view, [&finished] { ++finished; });
    for (;;) {
        // Cleared on every round, so that the end of the timer's read, counted while waiting
        // below, is not taken for the end of a read asked for here.
        finished = 0;
        QCoro::waitFor(view.ReadOutputAsync());
        if (finished > 0)
            break;
        ASSERT_TRUE(ProcessEventsUntil([&finished] { return finished > 0; })) << "the timer's read never ended";
    }
    QObject::disconnect(counting);
}

int OpenDescriptorsOf(const QString& path)
{
    // The links under /proc/self/fd name resolved paths, so the path is resolved too before
    // comparing. The file must exist, since canonical throws otherwise.
    const std::filesystem::path target = std::filesystem::canonical(path.toStdString());
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        // A descriptor may be closed between listing and reading its link. The error code makes
        // such an entry count as no match instead of throwing.
        std::error_code readError;
        const std::filesystem::path link = std::filesystem::read_symlink(entry.path(), readError);
        count += !readError && link == target;
    }
    return count;
}

struct ConsoleFile
{
    // Folder has to stay declared before Path, whose initializer uses it. The bytes are written in
    // the constructor's body, when both are ready.
    TempFolder Folder;
    QString Path = Folder.File(QStringLiteral("velkaris-console-0123456789abcdef0123456789abcdef.log"));
    explicit ConsoleFile(const QByteArray& bytes) { WriteFileBytes(Path, bytes); }
};

TEST(ConsoleTextView, AMegabyteShowsItsLastPartFromACharacterBoundary)
{
    const QByteArray bytes = LinesOf(1'000'000);
    ConsoleFile file(bytes);
    ConsoleTextView view(file.Path, 12, false, std::nullopt);
    EXPECT_EQ(view.StatusText(), QString());
    Poll(view);
    // The last 250,000 bytes, less the continuation bytes at their start.
    qsizetype start = bytes.size() - ConsoleTextView::TextLimit;
    // In UTF-8 a continuation byte has the form 10xxxxxx. The letter "ж" is D0 B6: if the cut
    // falls on B6, B6 & C0 is 80 and the start moves on by one; D0 & C0 is C0, so a cut there
    // stays.
    while ((static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80)
        ++start;
    EXPECT_EQ(view.Editor()->Document()->Text(), QString::fromUtf8(bytes.mid(start)));
    EXPECT_TRUE(view.IsTruncated());
    EXPECT_EQ(view.StatusText(), TruncatedNotice);

    // The notice stays while more text comes.
    AppendBytes(file.Path, "еще\n");
    Poll(view);
    EXPECT_TRUE(view.Editor()->Document()->Text().endsWith(QStringLiteral("еще\n")));
    EXPECT_EQ(view.StatusText(), TruncatedNotice);
}

TEST(ConsoleTextView, DroppedTextEndsAtALineStartAndSplitCharactersComeOutWhole)
{
    // About 150,000 characters are below the limit of 250,000, so the first poll must drop
    // nothing.
    ConsoleFile file(AsciiLinesOf(150'000));
    ConsoleTextView view(file.Path, 12, false, std::nullopt);
    Poll(view);
    EXPECT_FALSE(view.IsTruncated());
    // A character cut between two polls is shown whole after the second.
    const QByteArray letter = QStringLiteral("ж").toUtf8();
    // Another 200,000 on top of 150,000 pass the limit, so old lines have to go in the same poll
    // that ends on half a letter. The halves are D0 and B6; decoding each read on its own would
    // turn them into replacement characters.
    AppendBytes(file.Path, AsciiLinesOf(200'000, 100'000) + letter.left(1));
    Poll(view);
    AppendBytes(file.Path, letter.mid(1) + "\n");
    Poll(view);
    const QString text = view.Editor()->Document()->Text();
    // The length may be below the limit, because dropping goes on to the next line start instead
    // of stopping in the middle of a line.
    EXPECT_LE(text.size(), ConsoleTextView::TextLimit);
    EXPECT_TRUE(text.startsWith(QStringLiteral("line "))) << text.left(40).toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("error\nж\n")));
    EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(view.IsTruncated());
    EXPECT_EQ(view.StatusText(), TruncatedNotice);
}

TEST(ConsoleTextView, OnlyDroppedOrReplacedTextMovesOffsetsTheWindowsSearchHolds)
{
    // Each step: bytes appended before a poll, and whether offsets taken before it still hold.
    struct Step
    {
        const char* What;
        QByteArray Bytes;
        bool Moved;
    };
    // The steps build on one another: about 1,000 characters, then 101,000, then the same again,
    // then 301,000, which is over the limit. The fifth step is larger than the whole limit by
    // itself.
    const Step steps[] = {
        {"a first small read", AsciiLinesOf(1'000), false},
        {"appended lines", AsciiLinesOf(100'000, 1'000), false},
        {"nothing new", QByteArray(), false},
        {"the oldest lines dropped", AsciiLinesOf(200'000, 50'000), true},
        {"more than the limit at once: replaced", AsciiLinesOf(300'000, 90'000), true},
        // Full: whatever comes now pushes the oldest text out.
        {"appended to a full view", QByteArray("tail\n"), true},
    };
    ConsoleFile file(QByteArray{});
    ConsoleTextView view(file.Path, 12, false, std::nullopt);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.What);
        const std::int64_t before = view.Cuts();
        // Offsets taken earlier hold only if the beginning of the text stays put, so its first 40
        // characters are kept for comparison. Before the first step the text is empty and the
        // comparison is trivially true.
        const QString kept = view.Editor()->Document()->Text().left(40);
        AppendBytes(file.Path, step.Bytes);
        Poll(view);
        EXPECT_EQ(view.Cuts() != before, step.Moved);
        if (!step.Moved) {
            EXPECT_TRUE(view.Editor()->Document()->Text().startsWith(kept));
        }
    }
    // After drops and a full replacement the editor must still show the very document that
    // Document() hands out, not a new one.
    EXPECT_EQ(view.Document().get(), view.Editor()->Document());
}

TEST(ConsoleTextView, ASelectionOrScrollingUpStopsFollowingTheEnd)
{
    enum class Action { None, Select, ScrollUp };
    for (const Action action : {Action::None, Action::Select, Action::ScrollUp}) {
        ConsoleFile file(LinesOf(20'000));
        ConsoleTextView view(file.Path, 12, false, std::nullopt);
        // Without a size and a shown window there would be no layout to scroll. The roughly 670
        // lines written are far taller than 300 pixels.
        view.resize(600, 300);
        view.show();
        Poll(view);
        QCoreApplication::processEvents();
        TextEdit::TextEditor* editor = view.Editor();
        editor->UpdateLayout();
        if (action == Action::Select)
            editor->Select(10, 5);
        if (action == Action::ScrollUp)
            editor->ScrollViewer()->SetOffset(QPointF(0, 0));
        QCoreApplication::processEvents();
        editor->UpdateLayout();
        // Taken only after the action has been laid out, so that any later difference comes from
        // the appended text.
        const double before = editor->ScrollViewer()->Offset().y();
        AppendBytes(file.Path, LinesOf(2'000, 5'000));
        Poll(view);
        QCoreApplication::processEvents();
        editor->UpdateLayout();
        QCoreApplication::processEvents();
        // Only this case waits for a movement. The other two expect none, so they rely on the
        // event rounds above.
        if (action == Action::None) {
            // Following the end is a scroll the view makes once the new lines are laid out.
            ProcessEventsUntil([&] {
                editor->UpdateLayout();
                return editor->ScrollViewer()->Offset().y() > before;
            });
        }
        const double after = editor->ScrollViewer()->Offset().y();
        switch (action) {
        case Action::None:
            EXPECT_GT(after, before) << "follows the end";
            break;
        case Action::Select:
            EXPECT_EQ(after, before) << "a selection stays in view";
            EXPECT_EQ(editor->TextArea()->Selection()->Length(), 5);
            break;
        case Action::ScrollUp:
            EXPECT_LT(after, 1.0) << "the view stays where the user scrolled";
            break;
        }
    }
}

TEST(ConsoleTextView, TheDisconnectMessageReplacesTheNoticeAndPollingStops)
{
    ConsoleFile file(LinesOf(400'000));
    ConsoleTextView view(file.Path, 12, false, std::nullopt);
    Poll(view);
    ASSERT_EQ(view.StatusText(), TruncatedNotice);
    view.ReportDisconnected(QStringLiteral("Подключённый процесс завершил работу."));
    EXPECT_EQ(view.StatusText(), QStringLiteral("Подключённый процесс завершил работу."));
    AppendBytes(file.Path, "last\n");
    Poll(view);
    EXPECT_TRUE(view.IsPolling()) << "text that came meanwhile is still read";
    // Polling stops only with a read that finds nothing new: the first poll after the disconnect
    // brought "last", this one comes back empty.
    Poll(view);
    EXPECT_FALSE(view.IsPolling());
    EXPECT_TRUE(view.Editor()->Document()->Text().endsWith(QStringLiteral("last\n")));
}

TEST(ConsoleTextView, DisposingDuringAReadClosesTheFileAfterIt)
{
    ConsoleFile file(LinesOf(300'000));
    auto* view = new ConsoleTextView(file.Path, 12, false, std::nullopt);
    EXPECT_EQ(OpenDescriptorsOf(file.Path), 1);
    // The read is started but not awaited, so that Dispose runs while it is still under way.
    QCoro::Task<> read = view->ReadOutputAsync();
    view->Dispose();
    EXPECT_FALSE(view->IsPolling());
    EXPECT_EQ(OpenDescriptorsOf(file.Path), 1) << "the read under way still holds the file";
    // The view may be deleted only after this wait, since the read still works with it and holds
    // its descriptor.
    QCoro::waitFor(std::move(read));
    EXPECT_EQ(view->Editor()->Document()->TextLength(), 0) << "a disposed view takes no more text";
    EXPECT_EQ(OpenDescriptorsOf(file.Path), 0);
    delete view;
}

} // namespace
} // namespace Velkaris::Testing
