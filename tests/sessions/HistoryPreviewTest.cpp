/*
 * Checks the card that previews a history entry beside its menu. A test attaches a read to a menu
 * action, shows the card for that action and runs events until the loading text gives way to the
 * result. One test goes through short, cut, empty, unreadable and missing texts from recent files
 * and closed drafts. The other shows that hiding the card stops a read under way and that showing
 * it again starts a new one.
 */
#include "SessionsTestSupport.h"

#include "platform/Errors.h"
#include "platform/Pool.h"
#include "sessions/HistoryPreview.h"
#include "storage/RecentFileEntry.h"

#include <QAction>
#include <QFile>
#include <QMenu>

#include <atomic>
#include <chrono>
#include <thread>

namespace Velkaris::Testing {
namespace {

using Demo::HistoryPreview;
using Demo::MainWindow;
using Demo::RecentFileEntry;
using Demo::SessionTab;

class HistoryPreviewTest : public SessionsTest
{
protected:
    // What the card shows for the item once its read ended.
    static QString CardText(HistoryPreview& preview, QMenu& menu, QAction* item)
    {
        preview.ShowFor(&menu, item);
        EXPECT_TRUE(ProcessEventsUntil([&] { return preview.ContentText() != HistoryPreview::LoadingText; }));
        // The text is taken before hiding, because hiding empties the card.
        const QString text = preview.ContentText();
        preview.Hide();
        return text;
    }
    // A file of `size` bytes starting with `head` (the rest is a hole of zero bytes).
    QString SizedFile(const QString& name, const QByteArray& head, qint64 size)
    {
        const QString path = WriteText(name, head);
        QFile file(path);
        EXPECT_TRUE(file.resize(size));
        return path;
    }
};

TEST_F(HistoryPreviewTest, TheCardShowsTheStartOfTheEntrysText)
{
    MainWindow* window = MakeWindow();
    Demo::StorageService& storage = window->SessionStorage();
    HistoryPreview& preview = SessionsOf(window).Preview();
    QMenu menu;
    menu.show();

    const QByteArray ascii5000 = QByteArray(5000, 'x');
    // The length is passed because the array would otherwise end at the NUL: 6 bytes, the NUL and
    // 5 more make 12.
    const QByteArray nulHead = QByteArray("before\0after", 12);
    auto recent = [](const QString& path) {
        RecentFileEntry entry;
        entry.Path = path;
        return HistoryPreview::RecentPreview(entry);
    };
    // With a reference, the entry simply carries it and no draft is saved. Without one, the
    // storage saves a real draft first, which gives the entry its path, and the file is then
    // overwritten with the raw bytes, so the test can use content that is not valid text.
    auto closedDraft = [&](std::int64_t id, const QByteArray& bytes, std::optional<QString> reference) {
        SessionTab tab;
        tab.Id = id;
        if (reference) {
            tab.DraftRef = reference;
        } else {
            tab = storage.Sessions().SaveClosedDraft(tab, QStringLiteral("x"), {});
            WriteFileBytes(*storage.Sessions().GetDraftPath(tab), bytes);
        }
        window->ClosedTabs()->push_back(tab);
        // The preview gets the list and an id, not the entry itself, so an entry that has left the
        // list can be asked for, as the case with id 404 does.
        return HistoryPreview::ClosedPreview(window->ClosedTabs(), &storage, id);
    };
    // The invalid byte stands at 4150, past the 4096 characters shown, and must not spoil the part
    // before it.
    QByteArray draftTail = QByteArray(4200, 'd');
    draftTail[4150] = char(0xff);
    struct Case
    {
        const char* name;
        HistoryPreview::Preview read;
        QString expected;
    };
    // Longer texts are cut at 4096 characters and get an ellipsis. A NUL makes the 1 MiB file
    // unavailable, while in the 60 MiB one the zero bytes become replacement characters: the head
    // takes 11 characters, so 4096 − 11 = 4085 of them follow.
    const Case cases[] = {
        {"a 10-byte file", recent(WriteText(QStringLiteral("ten.txt"), "0123456789")), QStringLiteral("0123456789")},
        {"a 5,000-byte file", recent(WriteText(QStringLiteral("long.txt"), ascii5000)),
         QString(4096, u'x') + QStringLiteral("…")},
        {"an empty file", recent(WriteText(QStringLiteral("empty.txt"), "")), HistoryPreview::EmptyText},
        {"a NUL in a 1 MiB file", recent(SizedFile(QStringLiteral("mib.txt"), nulHead, 1 << 20)),
         HistoryPreview::UnavailableText},
        {"a NUL in a 60 MiB file is replaced", recent(SizedFile(QStringLiteral("big.txt"), "before\nline", 60 << 20)),
         QStringLiteral("before\nline") + QString(4096 - 11, QChar(0xFFFD)) + QStringLiteral("…")},
        {"an encrypted file", recent(WriteText(QStringLiteral("secret.vke"), "anything")), HistoryPreview::UnavailableText},
        {"a missing file", recent(m_files.File(QStringLiteral("gone.txt"))), HistoryPreview::UnavailableText},
        {"a draft with invalid UTF-8 after 4,096 bytes", closedDraft(1, draftTail, std::nullopt),
         QString(4096, u'd') + QStringLiteral("…")},
        {"a crafted draft reference", closedDraft(2, {}, QStringLiteral("../../x")), HistoryPreview::UnavailableText},
        {"an entry no longer listed", HistoryPreview::ClosedPreview(window->ClosedTabs(), &storage, 404),
         HistoryPreview::UnavailableText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAction* item = menu.addAction(QString::fromUtf8(c.name));
        preview.AttachHistoryPreview(&menu, item, QStringLiteral("Заголовок"), QStringLiteral("/path"), c.read);
        EXPECT_EQ(CardText(preview, menu, item), c.expected);
    }
}

TEST_F(HistoryPreviewTest, HidingTheCardCancelsASlowReadAndReopeningReadsAgain)
{
    MainWindow* window = MakeWindow();
    HistoryPreview& preview = SessionsOf(window).Preview();
    QMenu menu;
    QAction* item = menu.addAction(QStringLiteral("slow"));
    menu.show();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto reads = std::make_shared<std::atomic<int>>(0);
    preview.AttachHistoryPreview(&menu, item, QStringLiteral("slow"), std::nullopt,
                                 [cancelled, reads](std::stop_token token) -> QCoro::Task<QString> {
                                     // Counted on entry, so the number tells how many reads were
                                     // started, whether or not they ended.
                                     ++*reads;
                                     auto wait = [cancelled, token] {
                                         // The read has no end of its own and waits for a stop
                                         // request. If hiding the card did not ask for one, the
                                         // flag would stay false and the test would fail.
                                         while (!token.stop_requested())
                                             std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                         *cancelled = true;
                                         // The wait always ends with this error, so the empty
                                         // string after the pool call is not returned.
                                         Demo::Platform::ThrowError(Demo::Platform::ErrorKind::Cancelled, QString());
                                     };
                                     co_await Demo::Platform::RunOnPool(wait);
                                     co_return QString();
                                 });
    preview.ShowFor(&menu, item);
    EXPECT_TRUE(preview.IsShown());
    EXPECT_EQ(preview.ContentText(), HistoryPreview::LoadingText);
    preview.Hide();
    // The flag is set on a pool thread some time after Hide returns, so it is awaited.
    EXPECT_TRUE(ProcessEventsUntil([&] { return cancelled->load(); }));
    EXPECT_FALSE(preview.IsShown());
    EXPECT_TRUE(preview.ContentText().isEmpty());

    preview.ShowFor(&menu, item);
    EXPECT_EQ(preview.ContentText(), HistoryPreview::LoadingText);
    // A count of two shows that the second showing ran the read again and did not reuse the
    // cancelled one.
    EXPECT_TRUE(ProcessEventsUntil([&] { return reads->load() == 2; }));
    // The card sits right of the menu, at the item's top.
    EXPECT_EQ(preview.Card()->pos(), menu.mapToGlobal(QPoint(menu.width(), menu.actionGeometry(item).top())));
    // The second read loops on the pool until asked to stop, so the card is hidden before the test
    // ends.
    preview.Hide();
}

} // namespace
} // namespace Velkaris::Testing
