/*
 * Exercises how a draft's text becomes a file and how an existing draft file is kept for a tab.
 * Text flows from a DraftTextReader through WriteDraftStream into a temporary file, whose path,
 * hash and line count come back to be compared with the file and the expected text.
 * TryPreserveDraft takes a tab and gives back a tab that refers to a verified draft, or none. The
 * failure tests share the fault switch in Platform::Faults, so each one arms a step, makes the
 * call and clears the switch before looking at the folder.
 */
#include "SessionProfile.h"

#include "storage/DraftFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

using namespace Velkaris::Demo;
using namespace Velkaris::Testing;
using Platform::Error;
using Platform::ErrorKind;

namespace {

// Many texts here are built around this boundary: RunLength - 1 plain characters put the next
// character last in the first run, and the one after it first in the second.
constexpr int RunLength = SessionCheckpointStore::DraftRunLength;

// Hands out its text in pieces of a fixed size, to show the writer does not depend on them.
class PiecewiseReader final : public DraftTextReader
{
public:
    // The piece must be positive. With zero, the first Read would return 0, which is also what
    // Read returns once the text is used up.
    PiecewiseReader(QString text, qsizetype piece) : m_text(std::move(text)), m_piece(piece) {}
    qsizetype Read(char16_t* buffer, qsizetype capacity) override
    {
        // The smallest of the three limits wins. A text of 10 units with a piece of 7 and a large
        // buffer gives 7, then 3, then 0 from there on.
        const qsizetype count = std::min({capacity, m_piece, m_text.size() - m_position});
        std::copy_n(m_text.utf16() + m_position, count, buffer);
        m_position += count;
        return count;
    }

private:
    QString m_text;
    qsizetype m_piece;
    // Counted in UTF-16 units, not characters, so a piece may end between the two halves of a
    // surrogate pair.
    qsizetype m_position = 0;
};

// Delivers one full buffer before it fails, so the error reaches the writer when there is already
// text to write, not at the start.
class FailingReader final : public DraftTextReader
{
public:
    qsizetype Read(char16_t* buffer, qsizetype capacity) override
    {
        // The post-increment lets the first call see 0 and pass; the second call sees 1 and
        // throws.
        if (m_calls++ > 0)
            Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("reader failed"));
        std::fill_n(buffer, capacity, u'a');
        return capacity;
    }

private:
    int m_calls = 0;
};

// Writes for tab 42 with line counting on. The default piece is larger than the texts used here,
// so the writer's buffer or the rest of the text sets the size of a read. The result is still a
// temporary file, which the caller has to remove.
SessionCheckpointStore::DraftStreamResult WriteDraft(const SessionProfile& profile, const QString& text, qsizetype piece = 1 << 30)
{
    return SessionCheckpointStore::WriteDraftStream(
        DraftsFolder(profile.store.DataRoot()), 42, [&] { return std::make_unique<PiecewiseReader>(text, piece); }, true, {});
}

QStringList DraftFolder(const SessionProfile& profile)
{
    // Hidden files are listed too, so a leftover temporary file shows up whatever its name is.
    // Subfolders are left out.
    return QDir(DraftsFolder(profile.store.DataRoot())).entryList(QDir::Files | QDir::Hidden);
}

TEST(DraftFiles, CountBreaks)
{
    struct Case
    {
        QStringView run;
        bool afterCr;
        int breaks;
    };
    // afterCr tells that the character before the run was a CR. That CR has already been counted,
    // so a LF opening the run completes the pair and adds nothing: "\nx" gives 0 after a CR and 1
    // otherwise, and "\n\n" after a CR gives 1. The reverse order, LF then CR, is two breaks.
    const Case cases[] = {
        {u"", false, 0},       {u"abc", false, 0},      {u"a\nb", false, 1},   {u"a\r\nb", false, 1},
        {u"\r\r", false, 2},   {u"\n\n", false, 2},     {u"\n\r", false, 2},   {u"\r\n\r\n", false, 2},
        {u"\nx", true, 0},     {u"\nx", false, 1},      {u"\rx", true, 1},     {u"x\n", true, 1},
        {u"\n\n", true, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionCheckpointStore::CountDraftBreaks(c.run, c.afterCr), c.breaks) << c.run.toString().toStdString();
}

TEST(DraftFiles, LineCountOfWrittenDrafts)
{
    SessionProfile profile;
    struct Case
    {
        QString text;
        std::int64_t lines;
    };
    const QString run(RunLength - 1, u'a');
    // A break ends a line and does not open another, so "a\n" has 1 line and "a\nb" has 2. Text
    // after the last break counts as a line of its own, even a lone NUL beside an "x", and an
    // empty text has none.
    const Case cases[] = {
        {QString(), 0},
        {QStringLiteral("a"), 1},
        {QStringLiteral("a\n"), 1},
        {QStringLiteral("a\nb"), 2},
        {QStringLiteral("a\r\nb\rc\n"), 3},
        {QStringLiteral("\n"), 1},
        {QStringLiteral("x") + QChar(0), 1},
        // A CR LF split between two runs is one break.
        {run + QStringLiteral("\r\nb"), 2},
        // A lone CR at a run's end and a LF after a CR LF in the next run.
        {run + QStringLiteral("\r\n\nb"), 3},
        {run + QStringLiteral("\rb"), 2},
        {QString(3 * RunLength, u'\n'), 3 * RunLength},
    };
    for (const Case& c : cases) {
        // The count has to be the same whether the reader hands out 7 units at a time or as much
        // as the buffer takes.
        for (const qsizetype piece : {qsizetype(7), qsizetype(1) << 30}) {
            const auto result = WriteDraft(profile, c.text, piece);
            EXPECT_EQ(result.LineCount, c.lines) << c.text.left(20).toStdString() << " size " << c.text.size();
            Platform::RemoveFile(result.TempPath);
        }
    }
    // Counting off gives 0.
    const auto uncounted = SessionCheckpointStore::WriteDraftStream(
        DraftsFolder(profile.store.DataRoot()), 1, [] { return std::make_unique<StringDraftReader>(QStringLiteral("a\nb")); },
        false, {});
    // The same text has 2 lines when counted, so 0 here means "not counted" and cannot be told
    // from an empty draft by this field alone.
    EXPECT_EQ(uncounted.LineCount, 0);
}

TEST(DraftFiles, WrittenBytesAreTheTextAsUtf8)
{
    SessionProfile profile;
    // Together the halves are U+1F600, which takes the four bytes F0 9F 98 80 in UTF-8; a half on
    // its own becomes the three bytes EF BF BD.
    const QChar high(u'\xD83D');
    const QChar low(u'\xDE00');
    const QString pair = QString(high) + low;
    struct Case
    {
        QString text;
        QByteArray bytes;
    };
    const QByteArray a(RunLength - 1, 'a');
    // In the case of two high halves and a low one, the first high half has no partner and is
    // replaced, while the second joins the low half. The writer therefore has to look at the next
    // unit before it gives up on a high half, even when that unit is in the next run.
    const Case cases[] = {
        {QStringLiteral("Привет\r\n"), "Привет\r\n"},
        {QStringLiteral("\uFEFFx"), "\xEF\xBB\xBFx"},
        // A pair split between two runs is written whole.
        {QString(RunLength - 1, u'a') + pair + QStringLiteral("b"), a + "\xF0\x9F\x98\x80" "b"},
        // Lone halves, anywhere (at a run's end, at the very end), become U+FFFD.
        {QString(RunLength - 1, u'a') + high + QStringLiteral("b"), a + "\xEF\xBF\xBD" "b"},
        {QStringLiteral("x") + high, "x\xEF\xBF\xBD"},
        {QString(low) + QStringLiteral("x"), "\xEF\xBF\xBDx"},
        {QString(high) + high + low, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        // Runs of three-byte and four-byte characters fill the encoding buffer.
        {QString(3 * RunLength, QChar(u'\x4E2D')), QString(3 * RunLength, QChar(u'\x4E2D')).toUtf8()},
        {pair.repeated(2 * RunLength), pair.repeated(2 * RunLength).toUtf8()},
        {QStringLiteral("Привет\r\n").repeated(RunLength), QStringLiteral("Привет\r\n").toUtf8().repeated(RunLength)},
    };
    for (const Case& c : cases) {
        // A piece of 5 units is odd, so in the text of repeated pairs the first read ends after
        // two pairs and one high half.
        const auto result = WriteDraft(profile, c.text, 5);
        EXPECT_EQ(ReadFileBytes(result.TempPath), c.bytes) << c.text.left(10).toStdString();
        // The hash covers the UTF-8 bytes of the file, with a byte-order mark and replacement
        // characters included, so it can be checked against the file later.
        EXPECT_EQ(result.Sha256, Platform::Sha256Hex(c.bytes));
        const QString name = result.TempPath.mid(result.TempPath.lastIndexOf(u'/') + 1);
        EXPECT_TRUE(name.startsWith(QStringLiteral("draft-42-")) && name.endsWith(QStringLiteral(".tmp"))) << name.toStdString();
        // "draft-42-" takes 9 characters, the random id the next 32 and ".tmp" the last 4, which
        // makes 45 in all.
        EXPECT_TRUE(Platform::IsId32(name.mid(9, 32)));
        EXPECT_EQ(name.size(), 9 + 32 + 4);
        Platform::RemoveFile(result.TempPath);
    }
}

TEST(DraftFiles, FailedWriteLeavesNoTemporaryFile)
{
    SessionProfile profile;
    const auto failing = [] { return std::make_unique<FailingReader>(); };
    EXPECT_THROW(SessionCheckpointStore::WriteDraftStream(DraftsFolder(profile.store.DataRoot()), 1, failing, true, {}), Error);
    EXPECT_TRUE(DraftFolder(profile).isEmpty());

    // A failed write (the second run) and a failed flush.
    const QString text(3 * RunLength, u'x');
    const auto reader = [&] { return std::make_unique<StringDraftReader>(text); };
    // The faults are counted by file operation. Three runs of text make the creation step 1, the
    // writes steps 2 to 4 and the flush step 5.
    for (const int step : {3, 5}) {
        Platform::Faults::FailNth(step, EIO);
        EXPECT_THROW(SessionCheckpointStore::WriteDraftStream(DraftsFolder(profile.store.DataRoot()), 1, reader, true, {}), Error)
            << step;
        // Cleared before the folder is looked at and before the next pass, so that a fault still
        // armed cannot hit an operation outside the call under test.
        Platform::Faults::Clear();
        EXPECT_TRUE(DraftFolder(profile).isEmpty()) << step;
    }

    std::stop_source stop;
    // The stop is requested before the call, so the writer meets a token that is already set. It
    // has to report Cancelled, not an input error, and leave the folder as empty as the other
    // failures do.
    stop.request_stop();
    try {
        SessionCheckpointStore::WriteDraftStream(DraftsFolder(profile.store.DataRoot()), 1, reader, true, stop.get_token());
        FAIL() << "a cancelled write completes";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Cancelled);
    }
    EXPECT_TRUE(DraftFolder(profile).isEmpty());
}

TEST(DraftFiles, PreserveDraft)
{
    // The argument false leaves legacy references enabled; the profile made with true near the end
    // of this test refuses them.
    SessionProfile profile(false);
    const QByteArray bytes = "draft text";
    const QString hash = Platform::Sha256Hex(bytes);
    const QString stable = QStringLiteral("session-5-") + hash + QStringLiteral(".txt");

    // A primary draft stays as it is; a lower-case stored hash matches.
    SessionTab primary = profile.DraftTab(5, bytes);
    primary.DraftSha256 = hash.toLower();
    // The whole tab is compared, so the lower-case hash has to come back as it was stored, not
    // rewritten in the other case.
    EXPECT_EQ(profile.store.Sessions().TryPreserveDraft(primary, {}), primary);

    // A draft kept inside a checkpoint folder, an old-edition draft and one without a hash are
    // copied to the tab's stable name.
    QDir().mkpath(profile.SessionFile(QStringLiteral("checkpoint-1")));
    WriteFileBytes(profile.SessionFile(QStringLiteral("checkpoint-1/draft.txt")), bytes);
    QDir().mkpath(profile.temp.File(QStringLiteral("session/checkpoint-old")));
    WriteFileBytes(profile.temp.File(QStringLiteral("session/checkpoint-old/draft-0.txt")), bytes);
    for (const char* reference : {"checkpoint-1/draft.txt", "legacy/checkpoint-old/draft-0.txt", "standalone/other.txt"}) {
        // Without this, the stable file left by the primary draft or by the pass before would
        // satisfy the content check, and a missing copy would go unnoticed.
        Platform::TryRemoveFile(profile.DraftFile(stable));
        WriteFileBytes(profile.DraftFile(QStringLiteral("other.txt")), bytes);
        SessionTab tab = SessionProfile::PlainTab(5);
        tab.DraftRef = QString::fromLatin1(reference);
        // Only the "standalone/" case goes without a hash. Its hash in the result must then come
        // from the copied bytes, while the other two sources are checked against the recorded one.
        tab.DraftSha256 = QString::fromLatin1(reference).startsWith(QLatin1String("standalone")) ? std::nullopt
                                                                                                  : std::optional(hash);
        const std::optional<SessionTab> kept = profile.store.Sessions().TryPreserveDraft(tab, {});
        ASSERT_TRUE(kept) << reference;
        EXPECT_EQ(kept->DraftRef, QStringLiteral("standalone/") + stable);
        EXPECT_EQ(kept->DraftSha256, hash);
        EXPECT_EQ(kept->Path, tab.Path);
        EXPECT_EQ(ReadFileBytes(profile.DraftFile(stable)), bytes);
        for (const QString& name : DraftFolder(profile))
            EXPECT_FALSE(name.endsWith(QStringLiteral(".tmp"))) << name.toStdString();
    }

    // Nothing to keep: no reference, refused, missing, a folder, other content.
    QDir().mkpath(profile.DraftFile(QStringLiteral("folder.txt")));
    // Each of these ends as none and not as an exception: the two blank references, the ones that
    // leave their folder, the missing file and the folder in place of a file.
    for (const char* reference : {"", "  ", "standalone/../x", "standalone/gone.txt", "standalone/folder.txt",
                                  "checkpoint-1/../../x"}) {
        SessionTab tab = SessionProfile::PlainTab(6);
        tab.DraftRef = QString::fromLatin1(reference);
        EXPECT_EQ(profile.store.Sessions().TryPreserveDraft(tab, {}), std::nullopt) << reference;
    }
    // The file and its name are still right; only the recorded hash differs, and that is enough to
    // refuse the draft.
    const SessionTab altered = Platform::With(primary, [](SessionTab& t) { t.DraftSha256 = Platform::Sha256Hex("x"); });
    EXPECT_EQ(profile.store.Sessions().TryPreserveDraft(altered, {}), std::nullopt);
    SessionProfile noLegacy(true);
    SessionTab legacy = SessionProfile::PlainTab(6);
    legacy.DraftRef = QStringLiteral("legacy/checkpoint-old/draft-0.txt");
    EXPECT_EQ(noLegacy.store.Sessions().TryPreserveDraft(legacy, {}), std::nullopt);
}

TEST(DraftFiles, FailedPreserveCopyLeavesNoTemporaryFile)
{
    SessionProfile profile;
    QDir().mkpath(profile.SessionFile(QStringLiteral("checkpoint-1")));
    WriteFileBytes(profile.SessionFile(QStringLiteral("checkpoint-1/draft.txt")), "abc");
    SessionTab tab = SessionProfile::PlainTab(5);
    tab.DraftRef = QStringLiteral("checkpoint-1/draft.txt");
    // CreateNew, WriteAll, FlushToDisk, MoveReplace.
    for (const int step : {1, 2, 3, 4}) {
        // Step 4 strikes when the temporary file is already complete and flushed, so the clean-up
        // has to cover the final rename as well as the writing.
        Platform::Faults::FailNth(step, EIO);
        // An input or output error is thrown, unlike an unusable draft, which gives none. The
        // caller can tell a failing disk from a draft not worth keeping.
        EXPECT_THROW(profile.store.Sessions().TryPreserveDraft(tab, {}), Error) << step;
        Platform::Faults::Clear();
        EXPECT_TRUE(DraftFolder(profile).isEmpty()) << step;
    }
}

} // namespace

// A draft replaced or deleted while it is hashed or copied is not preservable (none, so the
// save falls back to the previous draft); whatever is kept is exactly what its name says.
TEST(DraftFiles, PreservingAChangingDraftGivesNone)
{
    SessionProfile profile;
    QDir().mkpath(profile.SessionFile(QStringLiteral("checkpoint-1")));
    const QString source = profile.SessionFile(QStringLiteral("checkpoint-1/draft.txt"));
    // The two texts have the same length, so a change cannot be noticed by size, and differ in
    // every byte, so a mixture of them matches neither hash. Their size gives the writer time to
    // step in while one is being read.
    const QByteArray texts[] = {QByteArray(2 * 1024 * 1024, 'a'), QByteArray(2 * 1024 * 1024, 'b')};
    WriteFileBytes(source, texts[0]);
    SessionTab tab = SessionProfile::PlainTab(5);
    tab.DraftRef = QStringLiteral("checkpoint-1/draft.txt");

    std::atomic<bool> stop = false;
    // The thread uses stop, source and texts by reference, so it has to be joined before any of
    // them goes out of scope.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            const QString next = source + QStringLiteral(".next");
            WriteFileBytes(next, texts[i % 2]);
            // Six turns out of seven replace the source by a rename, so its name refers to one
            // whole text or the other. The seventh removes it, and it stays missing until the next
            // turn has written its file and renamed it.
            if (i % 7 == 6)
                Platform::TryRemoveFile(source);
            else
                ::rename(Platform::PathBytes(next).constData(), Platform::PathBytes(source).constData());
        }
    });
    int none = 0;
    int kept = 0;
    for (int i = 0; i < 200; ++i) {
        std::optional<SessionTab> result;
        try {
            result = profile.store.Sessions().TryPreserveDraft(tab, {});
        } catch (const Error& error) {
            ADD_FAILURE() << error.what();
            // Leaves the loop, not the test: returning here would destroy a thread that is still
            // joinable, which ends the whole program.
            break;
        }
        if (!result) {
            ++none;
            continue;
        }
        ++kept;
        // 11 is the length of "standalone/". The kept file is read back and hashed, so a copy that
        // mixes both texts or carries the other text's hash fails here.
        EXPECT_EQ(Platform::Sha256Hex(ReadFileBytes(profile.DraftFile(result->DraftRef->mid(11)))), *result->DraftSha256);
    }
    stop = true;
    writer.join();
    EXPECT_GT(none, 0);
}
