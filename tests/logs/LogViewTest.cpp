#include "LogViewTestSupport.h"
#include "ReadInterception.h"

#include "common/ManualCaps.h"
#include "common/TestSupport.h"
#include "logs/LogMinimap.h"
#include "logs/LogView.h"
#include "logs/engine/LogBufferPool.h"
#include "platform/Errors.h"
#include "platform/StartupWork.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QThread>
#include <QThreadPool>

#include <dlfcn.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace Velkaris::Testing {
namespace {

using Demo::Logs::LogBufferPool;
using Demo::Logs::LogTabState;
using Demo::Logs::LogView;

constexpr std::int64_t LineBytes = 7;
constexpr std::int64_t PageBytes = 80 * LineBytes;

class LogViewTest : public ::testing::Test
{
public:
    LogView& Open(const QByteArray& bytes, std::optional<LogTabState> state = std::nullopt,
                  std::optional<QString> draftTitle = std::nullopt)
    {
        m_path = m_folder.File(QStringLiteral("app.log"));
        WriteFileBytes(m_path, bytes);
        m_view = std::make_unique<LogView>(m_path, std::nullopt, state, draftTitle, std::nullopt, nullptr);
        m_view->FirstFrameShown = [this] { ++m_frames; };
        Settle();
        return *m_view;
    }

    // Waits until no load runs and the posted scroll restores have run.
    void Settle()
    {
        ASSERT_TRUE(ProcessLogEventsUntil([this] { return m_view->FirstLoadFinished() && !m_view->IsBusy(); }));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    template <typename T = QPushButton>
    T* Control(const char* name)
    {
        auto* control = m_view->findChild<T*>(QLatin1String(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    void Click(const char* name)
    {
        Control(name)->click();
        Settle();
    }

    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(m_view->LogText()->TextView(), &press);
    }

    std::int64_t Shown() const { return m_view->CurrentOffset().value_or(Demo::Logs::FileOffset(-1)).Value; }
    QString PageText() const { return m_view->LogText()->Document()->Text(); }

    TempFolder m_folder;
    QString m_path;
    std::unique_ptr<LogView> m_view;
    int m_frames = 0;
};

TEST_F(LogViewTest, ThePageTextJoinsRowsWithCrLfAndCountsTheLinesItShows)
{
    const QByteArray longLine(20000, 'x');
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QString text;
        QString rows;
    };
    const std::vector<Case> cases = {
        {"LF lines", "one\ntwo\n", "one\r\ntwo", "Строк на странице · 2"},
        {"every kind of break", "a\r\nb\rc\nd", "a\r\nb\r\nc\r\nd", "Строк на странице · 4"},
        // A line longer than a row is cut into pieces that carry on without a break.
        {"a long line", longLine + "\nz\n", QString::fromLatin1(longLine) + "\r\nz", "Строк на странице · 2"},
        {"empty file", "", "", "Строк на странице · 0"},
        {"a thousand lines show one page", NumberedLogLines(1000), QString::fromLatin1(NumberedLogLines(80).chopped(1)).replace("\n", "\r\n"),
         "Строк на странице · 80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.bytes);
        EXPECT_EQ(PageText(), c.text);
        EXPECT_EQ(Control<QLabel>("LogPageRows")->text(), c.rows);
    }
}

TEST_F(LogViewTest, ButtonStatesFollowThePageTheHistoryAndTheBusyFlag)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        std::function<void(LogViewTest&)> act;
        std::map<QString, bool> enabled;
    };
    const auto hold = std::make_shared<std::optional<HoldOtherThreadsReads>>();
    const std::vector<Case> cases = {
        {"first of several pages", NumberedLogLines(400), [](LogViewTest&) {},
         {{"LogBack", false}, {"LogNext", true}, {"LogStart", true}, {"LogFollowEnd", true}, {"LogMiddle", true}}},
        {"after a step forward", NumberedLogLines(400), [](LogViewTest& t) { t.Click("LogNext"); },
         {{"LogBack", true}, {"LogNext", true}, {"LogStart", true}, {"LogFollowEnd", true}, {"LogMiddle", true}}},
        {"on the last page", NumberedLogLines(400), [](LogViewTest& t) { t.Click("LogFollowEnd"); },
         {{"LogBack", true}, {"LogNext", false}, {"LogStart", true}, {"LogFollowEnd", true}, {"LogMiddle", true}}},
        {"a single page", NumberedLogLines(10), [](LogViewTest&) {},
         {{"LogBack", false}, {"LogNext", false}, {"LogStart", true}, {"LogFollowEnd", true}, {"LogMiddle", true}}},
        {"an empty file", "", [](LogViewTest&) {},
         {{"LogBack", false}, {"LogNext", false}, {"LogStart", true}, {"LogFollowEnd", true}, {"LogMiddle", false}}},
        {"while a load runs", NumberedLogLines(400),
         [hold](LogViewTest& t) {
             hold->emplace();
             t.Control("LogNext")->click();
             ASSERT_TRUE(ProcessLogEventsUntil([&] { return (*hold)->Waiting() > 0; }));
         },
         {{"LogBack", false}, {"LogNext", false}, {"LogStart", false}, {"LogFollowEnd", false}, {"LogMiddle", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.bytes);
        c.act(*this);
        for (const auto& [name, expected] : c.enabled)
            EXPECT_EQ(Control(name.toLatin1().constData())->isEnabled(), expected) << name.toStdString();
        if (hold->has_value()) {
            hold->reset();
            Settle();
        }
    }
}

TEST_F(LogViewTest, BackRetracesJumpsNewestFirstAndForgetsBeyondAHundred)
{
    LogView& view = Open(NumberedLogLines(80 * 120));
    // A jump far away and back again: "Назад" returns to where each jump left.
    Click("LogFollowEnd");
    const std::int64_t last = Shown();
    EXPECT_GT(last, 100 * PageBytes);
    Click("LogStart");
    EXPECT_EQ(Shown(), 0);
    Click("LogBack");
    EXPECT_EQ(Shown(), last);
    Click("LogBack");
    EXPECT_EQ(Shown(), 0);
    EXPECT_TRUE(view.Paging().History().empty());

    // 105 steps forward remember the last 100 pages they left.
    for (int i = 0; i < 105; ++i)
        Click("LogNext");
    EXPECT_EQ(Shown(), 105 * PageBytes);
    ASSERT_EQ(view.Paging().History().size(), 100u);
    EXPECT_EQ(view.Paging().History().front().Value, 5 * PageBytes);
    EXPECT_EQ(view.Paging().History().back().Value, 104 * PageBytes);

    // Without history "Назад" steps one page back in the file; PageUp does so too.
    while (!view.Paging().History().empty())
        Click("LogBack");
    EXPECT_EQ(Shown(), 5 * PageBytes);
    Click("LogBack");
    EXPECT_EQ(Shown(), 4 * PageBytes);
    Key(Qt::Key_PageUp);
    Settle();
    EXPECT_EQ(Shown(), 3 * PageBytes);
}

TEST_F(LogViewTest, GoingToTheShownPageReadsNothingAndReloadingItAddsNoHistory)
{
    LogView& view = Open(NumberedLogLines(400));
    Click("LogNext");
    ASSERT_EQ(view.Paging().History().size(), 1u);
    // The view's background work (its line index, the minimap's samples) reads too: the
    // counts are taken once the pool has nothing left to do.
    const auto quietReadCount = [] {
        for (;;) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
            const std::size_t count = ProcessReadCount();
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
            if (ProcessReadCount() == count)
                return count;
        }
    };
    const std::size_t reads = quietReadCount();
    [](LogView& v) -> QCoro::Task<> { co_await v.NavigateToPageAsync(Demo::Logs::FileOffset(PageBytes), true, true); }(view);
    Settle();
    EXPECT_EQ(quietReadCount(), reads);
    EXPECT_EQ(view.Paging().History().size(), 1u);

    [](LogView& v) -> QCoro::Task<> {
        co_await v.LoadPageAsync(Demo::Logs::FileOffset(PageBytes), true, LogView::PagePosition::Top, LogView::PageByteBudget);
    }(view);
    Settle();
    EXPECT_GT(ProcessReadCount(), reads);
    EXPECT_EQ(Shown(), PageBytes);
    EXPECT_EQ(view.Paging().History().size(), 1u);
}

TEST_F(LogViewTest, FollowingTheEndSwitchedDuringALoadTakesEffectWhenItEnds)
{
    LogView& view = Open(NumberedLogLines(400));
    const std::int64_t lastPage = 400 * LineBytes - PageBytes;
    {
        // On during a step forward: the end is read once that step is done.
        HoldOtherThreadsReads hold;
        Control("LogNext")->click();
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return hold.Waiting() > 0; }));
        ASSERT_TRUE(Control("LogFollowEnd")->isEnabled() == false);
        [](LogView& v) -> QCoro::Task<> { co_await v.GoToEndAsync(); }(view);
        EXPECT_TRUE(view.FollowingEnd());
        hold.Release();
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return Shown() == lastPage && !view.IsBusy(); }));
    }
    EXPECT_TRUE(view.FollowingEnd());

    Click("LogStart");
    EXPECT_FALSE(view.FollowingEnd());
    {
        // Off during a follow-end load: its page is dropped, the shown page stays.
        HoldOtherThreadsReads hold;
        Key(Qt::Key_End, Qt::ControlModifier);
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return hold.Waiting() > 0; }));
        Control("LogFollowEnd")->click();
        EXPECT_FALSE(view.FollowingEnd());
        hold.Release();
        Settle();
    }
    EXPECT_EQ(Shown(), 0);
}

TEST_F(LogViewTest, ASavedFollowEndOpensOnTheLastPageAndPageEditingNeverFollows)
{
    LogTabState state;
    state.FollowEnd = true;
    state.Offset = 2 * PageBytes; // not provable yet: never read
    LogView& view = Open(NumberedLogLines(400), state);
    EXPECT_EQ(Shown(), 400 * LineBytes - PageBytes);
    EXPECT_TRUE(view.FollowingEnd());
    EXPECT_TRUE(view.Paging().History().empty());

    state.EditPages = true;
    LogView& edited = Open(NumberedLogLines(400), state);
    EXPECT_EQ(Shown(), 0);
    EXPECT_FALSE(edited.FollowingEnd());
}

TEST_F(LogViewTest, OnlyAFirstPageWithRowsAsksForTheMeasurementFrame)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        bool requested;
        int frames;
    };
    const std::vector<Case> cases = {
        {"rows", NumberedLogLines(3), true, 1},
        {"empty file", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_frames = 0;
        LogView& view = Open(c.bytes);
        view.resize(600, 400);
        view.show();
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return view.LogText()->TextView()->isVisible(); }));
        view.LogText()->TextView()->repaint();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(view.FirstFrameRequested(), c.requested);
        EXPECT_EQ(m_frames, c.frames);
        // Later pages never ask again.
        Click("LogStart");
        view.LogText()->TextView()->repaint();
        QCoreApplication::processEvents();
        EXPECT_EQ(m_frames, c.frames);
        view.hide();
    }
}

TEST_F(LogViewTest, TheStartWaitsForTheViewsFirstPageInPlaceAndItsLaterWorkUntilItIsPainted)
{
    // Work the start leaves for later (the rest of the libraries, the file associations) would
    // take the processors and the pool from the first page's read and paint.
    enum class End { Painted, EmptyFile, Closed };
    struct Case
    {
        const char* name;
        QByteArray bytes;
        End end;
    };
    const std::vector<Case> cases = {
        {"a page with rows, painted", NumberedLogLines(200), End::Painted},
        {"an empty file: no frame comes", "", End::EmptyFile},
        {"closed before its page", NumberedLogLines(200), End::Closed},
    };
    // The holds' caps fire only at the end, so however slow the page, the frame waits for it.
    const Velkaris::Testing::ManualCaps caps;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_path = m_folder.File(QStringLiteral("app.log"));
        WriteFileBytes(m_path, c.bytes);
        m_frames = 0;
        m_view = std::make_unique<LogView>(m_path, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr);
        m_view->FirstFrameShown = [this] { ++m_frames; };
        bool ran = false;
        Demo::Program::AfterStartupViews([&ran] { ran = true; });
        EXPECT_TRUE(Demo::Program::StartupWorkHeld());
        // A window's first frame waits for the page to be in place, and for what the first
        // load's listeners change on their queued turn (a tab's loading mark).
        bool listened = false;
        bool frameReady = false;
        bool listenedBeforeFrame = false;
        Demo::Program::WhenFirstFrameReady([&] {
            frameReady = true;
            listenedBeforeFrame = listened;
        });
        EXPECT_TRUE(Demo::Program::FirstFrameHeld());
        QCoro::Task<> listening = [](LogView* view, bool* heard) -> QCoro::Task<> {
            try {
                co_await view->FirstLoadAsync();
            } catch (...) {
            }
            *heard = true;
        }(m_view.get(), &listened);
        if (c.end == End::Closed) {
            m_view->Close();
        } else {
            m_view->resize(500, 300);
            m_view->show();
            ASSERT_TRUE(ProcessLogEventsUntil([&] { return m_view->FirstLoadFinished() && !m_view->IsBusy(); }));
            ASSERT_TRUE(ProcessLogEventsUntil([&] { return frameReady; }));
            EXPECT_TRUE(listenedBeforeFrame) << "the frame was ready before the page was in place";
            if (c.end == End::Painted)
                m_view->LogText()->TextView()->repaint();
        }
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return listened; }));
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(m_frames, c.end == End::Painted ? 1 : 0);
        EXPECT_FALSE(Demo::Program::StartupWorkHeld());
        EXPECT_FALSE(Demo::Program::FirstFrameHeld());
        EXPECT_TRUE(ran);
        EXPECT_TRUE(frameReady);
        m_view.reset();
    }
}

TEST_F(LogViewTest, TheViewLeavesWarmingTheBufferPoolToThePoolOnceItsFirstPageIsIn)
{
    // The pool is warmed once per process: an earlier test in this process may have done it.
    if (LogBufferPool::IsWarm())
        GTEST_SKIP() << "the buffer pool is already warm in this process";
    m_path = m_folder.File(QStringLiteral("app.log"));
    WriteFileBytes(m_path, NumberedLogLines(500));
    m_view = std::make_unique<LogView>(m_path, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr);
    // Touching the pool's mebibytes on the UI thread would stand between the start and the
    // first page.
    EXPECT_FALSE(LogBufferPool::IsWarm());
    ASSERT_TRUE(ProcessLogEventsUntil([this] { return m_view->FirstLoadFinished() && LogBufferPool::IsWarm(); }));
    EXPECT_EQ(Shown(), 0);
    EXPECT_TRUE(PageText().startsWith(QStringLiteral("L00001\r\nL00002")));
}

// Whether the crypto library is in the process (loaded on first use only).
bool CryptoLibraryLoaded()
{
    void* handle = ::dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr)
        ::dlclose(handle);
    return handle != nullptr;
}

TEST_F(LogViewTest, AViewTakesItsBookmarkProofAndFirstPageWithoutTheCryptoLibrary)
{
    if (CryptoLibraryLoaded())
        GTEST_SKIP() << "the crypto library is already loaded in this process";
    // A log opened at start proves its saved position before the first page; loading the
    // crypto library (and its configuration) for that would stand before the page.
    LogTabState state;
    state.Offset = 2 * PageBytes;
    LogView& view = Open(NumberedLogLines(400), state);
    EXPECT_TRUE(view.FirstLoadFinished());
    EXPECT_FALSE(CryptoLibraryLoaded());
}

TEST_F(LogViewTest, TheIndexAndTheMinimapStartOnlyOnceTheFirstPageIsIn)
{
    m_path = m_folder.File(QStringLiteral("app.log"));
    WriteFileBytes(m_path, NumberedLogLines(400));
    int passes = 0;
    {
        HoldOtherThreadsReads hold;
        m_view = std::make_unique<LogView>(m_path, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr);
        QObject::connect(m_view.get(), &LogView::IndexPassEnded, [&passes] { ++passes; });
        EXPECT_FALSE(m_view->IndexRunning());
        // While the first page is read, that read is the only one: nothing else of the file
        // competes with it.
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return hold.Waiting() > 0; }));
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        EXPECT_EQ(hold.Waiting(), 1);
        EXPECT_FALSE(m_view->IndexRunning());
        EXPECT_TRUE(m_view->Minimap()->Samples().empty());
        hold.Release();
        // Then both follow.
        ASSERT_TRUE(ProcessLogEventsUntil(
            [&] { return m_view->FirstLoadFinished() && passes > 0 && !m_view->Minimap()->Samples().empty(); }));
    }
    EXPECT_EQ(Shown(), 0);
    EXPECT_EQ(m_view->KnownLineCount(), Demo::Logs::LineCount(400));
}

// Watches every event the application hands out until the page text's first paint with rows,
// and notes whether the view's line index was running at any of them.
class IndexBeforeFirstPaint : public QObject
{
public:
    explicit IndexBeforeFirstPaint(LogView*& view) : m_view(view) { QCoreApplication::instance()->installEventFilter(this); }
    ~IndexBeforeFirstPaint() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool Painted = false;
    bool IndexSeen = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (Painted || m_view == nullptr)
            return false;
        IndexSeen = IndexSeen || m_view->IndexRunning();
        if (event->type() == QEvent::Paint && watched == m_view->LogText()->TextView()
            && m_view->LogText()->Document()->TextLength() > 0)
            Painted = true;
        return false;
    }

private:
    LogView*& m_view;
};

TEST_F(LogViewTest, AShownViewStartsItsIndexAndMinimapOnlyOnceItsFirstPageIsPainted)
{
    // Their pool work would take the processors from the page's paint.
    m_path = m_folder.File(QStringLiteral("app.log"));
    WriteFileBytes(m_path, NumberedLogLines(400));
    LogView* watched = nullptr;
    IndexBeforeFirstPaint watch(watched);
    int passes = 0;
    m_view = std::make_unique<LogView>(m_path, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr);
    QObject::connect(m_view.get(), &LogView::IndexPassEnded, [&passes] { ++passes; });
    m_view->FirstFrameShown = [this] { ++m_frames; };
    m_view->resize(500, 300);
    m_view->show();
    watched = m_view.get();
    ASSERT_TRUE(ProcessLogEventsUntil([&] {
        return m_view->FirstLoadFinished() && watch.Painted && passes > 0 && !m_view->Minimap()->Samples().empty();
    }));
    EXPECT_FALSE(watch.IndexSeen);
    EXPECT_EQ(m_frames, 1);
    EXPECT_EQ(m_view->KnownLineCount(), Demo::Logs::LineCount(400));
}

TEST_F(LogViewTest, TheBottomBarsControlsNeverOverlapInANarrowView)
{
    // Long but real figures of a big log in a view as narrow as one of two groups side by side.
    LogView& view = Open(NumberedLogLines(400));
    view.resize(740, 400);
    view.show();
    Settle();
    const std::map<const char*, QString> texts = {
        {"LogPageRows", QStringLiteral("Строк на странице · 80")},
        {"LogPageLines", QStringLiteral("Строки 123.456.789–123.456.868")},
        {"LogIndexState", QStringLiteral("Посчитано · 123.456.789")},
        {"LogLineCount", QStringLiteral("Всего строк · 123.456.789")},
    };
    for (const auto& [name, text] : texts)
        Control<QLabel>(name)->setText(text);
    Control("LogStopIndex")->setVisible(true);
    QApplication::processEvents();
    auto* bar = view.findChild<QWidget*>(QStringLiteral("LogToolbar"));
    ASSERT_NE(bar, nullptr);
    bar->layout()->activate();
    ASSERT_LE(bar->width(), 740);
    std::vector<QWidget*> shown;
    for (QWidget* child : bar->findChildren<QWidget*>())
        if (child->isVisible() && (qobject_cast<QLabel*>(child) || qobject_cast<QAbstractButton*>(child)))
            shown.push_back(child);
    ASSERT_GE(shown.size(), 8u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const QRect a(shown[i]->mapTo(bar, QPoint(0, 0)), shown[i]->size());
        EXPECT_TRUE(bar->rect().contains(a)) << shown[i]->objectName().toStdString() << " leaves the bar";
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            const QRect b(shown[j]->mapTo(bar, QPoint(0, 0)), shown[j]->size());
            EXPECT_FALSE(a.intersects(b)) << shown[i]->objectName().toStdString() << " and "
                                          << shown[j]->objectName().toStdString();
        }
    }
    // A figure cut short keeps its whole text for whoever reads it.
    EXPECT_EQ(Control<QLabel>("LogPageLines")->text(), texts.at("LogPageLines"));
}

TEST_F(LogViewTest, PageDownOnTheLastPageIsConsumedWithoutScrolling)
{
    LogView& view = Open(NumberedLogLines(400));
    view.resize(500, 300);
    view.show();
    Key(Qt::Key_End, Qt::ControlModifier);
    Settle();
    const std::int64_t last = Shown();
    ASSERT_FALSE(view.CurrentPage()->HasMore);
    TextEdit::ScrollViewer* viewer = view.LogText()->ScrollViewer();
    view.LogText()->UpdateLayout();
    viewer->SetOffset(QPointF(0, 0));
    ASSERT_GT(viewer->ScrollBarMaximum().y(), 0);
    const std::size_t reads = ProcessReadCount();
    Key(Qt::Key_PageDown);
    Settle();
    EXPECT_EQ(viewer->Offset().y(), 0);
    EXPECT_EQ(ProcessReadCount(), reads);
    EXPECT_EQ(Shown(), last);
    // Before the last page it turns the page, stopping the follow.
    Key(Qt::Key_Home, Qt::ControlModifier);
    Settle();
    Key(Qt::Key_PageDown);
    Settle();
    EXPECT_EQ(Shown(), PageBytes);
    EXPECT_FALSE(view.FollowingEnd());
}

TEST_F(LogViewTest, ClosingTwiceIsHarmlessAndALoadRunningAtCloseShowsNothing)
{
    LogView& view = Open(NumberedLogLines(400));
    {
        HoldOtherThreadsReads hold;
        Control("LogNext")->click();
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return hold.Waiting() > 0; }));
        view.Close();
        view.Close();
        hold.Release();
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return !view.IsBusy(); }));
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.IsClosed());
    EXPECT_FALSE(view.CurrentPage());
    EXPECT_TRUE(PageText().isEmpty());
    EXPECT_TRUE(Control<QLabel>("LogPageRows")->text().isEmpty());
    // Commands after the close do nothing.
    Key(Qt::Key_PageDown);
    Control("LogStart")->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.CurrentPage());

    // A view destroyed while its read runs: the read ends on its own share of the file.
    Open(NumberedLogLines(400));
    {
        HoldOtherThreadsReads hold;
        Control("LogNext")->click();
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return hold.Waiting() > 0; }));
        m_view.reset();
        hold.Release();
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return hold.Waiting() == 0; }));
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
    }
}

TEST_F(LogViewTest, ASavedHiddenOffsetIsClampedAndMovedToTheNextLineStart)
{
    const QByteArray bytes = "aaaa\nbbbb\ncccc\n"; // lines start at 0, 5 and 10; 15 bytes
    struct Case
    {
        std::int64_t saved;
        bool draft;
        std::int64_t hidden;
        QString text;
    };
    const std::vector<Case> cases = {
        {-5, true, 0, "aaaa\r\nbbbb\r\ncccc"},
        {2, true, 5, "bbbb\r\ncccc"},
        {5, true, 5, "bbbb\r\ncccc"},
        // Inside the last line the next line start is the end: the last page shows whole.
        {11, true, 0, "aaaa\r\nbbbb\r\ncccc"},
        {100, true, 15, ""},
        // A file not yet proven to be the saved one starts whole.
        {7, false, 0, "aaaa\r\nbbbb\r\ncccc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        LogTabState state;
        state.HiddenOffset = c.saved;
        LogView& view = Open(bytes, state, c.draft ? std::optional<QString>(QStringLiteral("draft")) : std::nullopt);
        EXPECT_EQ(view.HiddenOffset().Value, c.hidden);
        EXPECT_EQ(PageText(), c.text);
        // A draft copy's beginning is never shown again: the command is not offered.
        EXPECT_EQ(Control<QAction>("LogShowWholeFile")->isVisible(), !c.draft);
    }
}

TEST_F(LogViewTest, AMissingOrBlankPathOrAFolderIsRefusedBeforeAViewExists)
{
    const std::vector<QString> paths = {QString(), QStringLiteral("  "), m_folder.File(QString()),
                                        m_folder.File(QStringLiteral("missing.log"))};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(LogView(path, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr), Demo::Platform::Error);
    }
}

} // namespace
} // namespace Velkaris::Testing
