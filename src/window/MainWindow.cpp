/*
 * Builds a frameless main window with its own title bar, panels and status bar, and drives its
 * life from construction through opening and periodic saving to closing. An application-wide event
 * filter gives the window the first look at input, and a sessions object made by a process-wide
 * factory decides whether a close goes ahead. The first show starts OnOpenedAsync, which restores
 * the session, opens the launch paths and starts the save timer. After a close the window leaves
 * the shared session and is deleted. The coroutines can outlive the window, so they hold a
 * QPointer and test it after an await before using members again.
 */
#include "window/MainWindow.h"

#include "window/DesktopScreen.h"

#include "platform/Errors.h"
#include "platform/Pool.h"
#include "ui/ApplicationStyleSheet.h"
#include "ui/DialogWindowChrome.h"
#include "ui/FocusTheme.h"
#include "platform/LaunchRequest.h"
#include "platform/MeasurementLine.h"
#include "storage/StorageService.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/AsyncSlot.h"
#include "window/SessionsPort.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceBadge.h"
#include "window/WorkspaceSession.h"
#include "window/UpdateNotice.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace Velkaris::Demo {

namespace {

// Returns a function that reads the brush from the theme state at each call, so the colour is not
// fixed when the widget is built.
ColorSource Live(LiveBrush FocusTheme::ThemeState::*brush)
{
    return [brush] { return (FocusTheme::State().*brush).Color(); };
}

// The press area of the title bar: starts moves and toggles the maximised state.
class TitleDragRegion : public QWidget
{
public:
    TitleDragRegion(MainWindow* window, QWidget* parent) : QWidget(parent), m_window(window)
    {
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    // The system move starts once the pointer moves with the button held: a move started on
    // the press itself takes the pointer away on X11, and the second click of a double
    // click never arrives.
    void mousePressEvent(QMouseEvent* event) override
    {
        // Only the left button arms a drag, and the position is kept in this widget's own
        // coordinates, the ones the move handler compares with.
        if (event->button() == Qt::LeftButton)
            m_pressedAt = event->position().toPoint(), m_pressed = true;
        // Accepting stops the press from travelling to the title bar and keeps the following moves
        // coming here while the button is held.
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // The distance is the sum of both axes: with a drag distance of 10, a move by 6 and 4
        // starts the drag and one by 6 and 3 does not.
        if (m_pressed && (event->buttons() & Qt::LeftButton) &&
            (event->position().toPoint() - m_pressedAt).manhattanLength() >= QApplication::startDragDistance()) {
            // Disarmed before the hand-over, so one press starts at most one move.
            m_pressed = false;
            m_window->WindowDragPressed(event);
        }
    }
    void mouseReleaseEvent(QMouseEvent*) override { m_pressed = false; }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        // The double click goes to the same window method as a drag. Clearing the flag keeps a
        // small motion during the second click from starting a move as well.
        m_pressed = false;
        m_window->WindowDragPressed(event);
    }

private:
    MainWindow* m_window;
    QPoint m_pressedAt;
    bool m_pressed = false;
};

// The first painted frame of a window ends the start-up measurement.
class FirstFrameMarker : public ContentHost
{
public:
    using ContentHost::ContentHost;

protected:
    // The marker runs after the content is painted, and on each repaint: this class does not tell
    // the first frame from later ones.
    void paintEvent(QPaintEvent* event) override
    {
        ContentHost::paintEvent(event);
        Program::MarkFirstWindowFrame();
    }
};

// Only the size and, for bold, the weight change; the family and the rest come from the base font.
// Bold here means DemiBold.
QFont PixelFont(const QFont& base, int pixels, bool bold = false)
{
    QFont font = base;
    font.setPixelSize(pixels);
    if (bold)
        font.setWeight(QFont::DemiBold);
    return font;
}

// Hands key and pointer events to their main window before the widget under them sees them
// (the window's tunnelling handlers). Installed once on the application.
class WindowEventFilter : public QObject
{
public:
    static void Install()
    {
        // The application owns the filter. A call made before the application exists leaves the
        // pointer null, so a later call can still install it.
        static WindowEventFilter* filter = nullptr;
        if (filter || !qApp)
            return;
        filter = new WindowEventFilter(qApp);
        qApp->installEventFilter(filter);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter sees the events of the whole application, so this cheap type test comes
        // before the casts.
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
            type != QEvent::MouseButtonDblClick && type != QEvent::KeyPress && type != QEvent::MouseMove &&
            type != QEvent::Wheel && type != QEvent::ShortcutOverride)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        // Dialogs and popup menus are top-level windows themselves, so input inside them finds no
        // MainWindow here and goes on untouched.
        auto* window = qobject_cast<MainWindow*>(widget->window());
        if (!window)
            return false;
        // Qt sends ShortcutOverride ahead of the key press. Accepting it stops the shortcut
        // lookup, but the press itself still arrives, which is why the window is told to swallow
        // it.
        if (type == QEvent::ShortcutOverride) {
            // Escape ends a tab drag before any shortcut of the window takes the key.
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && window->CancelAnyTabDrag()) {
                // The key press that follows has done its work.
                window->SwallowNextEscapePress();
                key->accept();
                return true;
            }
            return false;
        }
        // An event a child ignored travels on to its parents: only its first receiver counts.
        if (auto* input = static_cast<QInputEvent*>(event); IsRepeat(input, type))
            return false;
        // Qt does not support exceptions thrown through its event delivery, so failures of the
        // handlers are reported here and the event counts as handled.
        try {
            switch (type) {
            case QEvent::MouseButtonPress: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                // Resizing is tried first, so a press at the window's edge cannot also begin a tab
                // drag. A press noted for a tab drag still goes on to the pointer handler, whose
                // result decides whether the widget gets it.
                if (window->TryStartEdgeResize(mouse))
                    return true;
                window->TabDragPressed(widget, mouse);
                return window->TunnelPointerPressed(widget, mouse);
            }
            case QEvent::MouseMove:
                return window->TabDragMoved(static_cast<QMouseEvent*>(event));
            case QEvent::Wheel:
                // While a tab drag takes the wheel, the workspace handler does not see it.
                if (window->ScrollTabDrag(static_cast<QWheelEvent*>(event)))
                    return true;
                return window->OnWorkspacePointerWheel(widget, static_cast<QWheelEvent*>(event));
            case QEvent::MouseButtonRelease:
                if (window->TabDragReleased(static_cast<QMouseEvent*>(event)))
                    return true;
                return window->TunnelPointerReleased(widget, static_cast<QMouseEvent*>(event));
            case QEvent::MouseButtonDblClick:
                return window->TunnelDoubleClick(widget, static_cast<QMouseEvent*>(event));
            default:
                return window->TunnelKeyPressed(widget, static_cast<QKeyEvent*>(event));
            }
        } catch (...) {
            window->ReportUnexpected(std::current_exception());
            return true;
        }
    }

private:
    using QObject::QObject;

    // Example: a label ignores a press stamped 5000 and its parent receives a press with the same
    // stamp, so the second is a repeat and is skipped. A release stamped 5000 differs in type and
    // is handled.
    bool IsRepeat(QInputEvent* event, QEvent::Type type)
    {
        // Parents get copies of an ignored mouse event with its time stamp (key events are
        // filtered once); events made without a time stamp are never taken for copies.
        const bool propagated = type != QEvent::KeyPress && event->timestamp() != 0 && m_lastType == type &&
                                m_lastTimestamp == event->timestamp();
        // Updated on each call, repeats and key presses included, so the comparison is with the
        // input event filtered just before. ShortcutOverride returns earlier and is not recorded.
        m_lastType = type;
        m_lastTimestamp = event->timestamp();
        return propagated;
    }

    QEvent::Type m_lastType = QEvent::None;
    quint64 m_lastTimestamp = 0;
};

} // namespace

// The host may have been deleted already by its Qt parent. The guarded pointer is null then, and
// nothing is deleted twice.
MainWindow::Group::~Group()
{
    if (Host)
        delete Host.data();
}

MainWindow::MainWindow(const QStringList& launchPaths, std::shared_ptr<WorkspaceSession> session,
                       std::optional<QString> workspaceId, std::optional<QString> windowKey,
                       bool sharesPrimaryStorage, bool restoreOnOpen)
{
    // The document tabs and the sessions work are installed before any window exists.
    if (!DocumentTabsFactoryOfProcess())
        PortMissing("DocumentTabs::Install");
    if (!SessionsFactoryOfProcess())
        PortMissing("WindowSessions::Install");
    // State first, then the window.
    m_encryptedOpenGate = new AsyncSlot(this);
    m_searchDebounceTimer = new QTimer(this);
    m_searchDebounceTimer->setInterval(250);
    m_searchDebounceTimer->setSingleShot(true);
    m_contentGate = new AsyncSlot(this);
    // The shared session.
    m_session = session ? std::move(session) : std::make_shared<WorkspaceSession>();
    // Which workspace and window this is.
    m_workspaceId = workspaceId.value_or(QStringLiteral("default"));
    // The key "primary" carries a meaning: AfterClosedAsync leaves that window's catalog entry in
    // place, while other keys are normally removed on close.
    m_windowKey = windowKey.value_or(QStringLiteral("primary"));
    m_sharesPrimaryStorage = sharesPrimaryStorage;
    // SessionStorage reads the workspace id, the window key and the sharing flag, so these three
    // have to be set above this line.
    m_closedTabs = m_session->GetClosedTabs(SessionStorage());
    m_restoreOnOpen = restoreOnOpen;
    // Registered so that other windows can find this one. AfterClosedAsync removes the entry on a
    // normal close and the destructor on any other end.
    m_session->Windows.append(this);
    // Relative launch paths count from the folder the program was started in.
    m_launchPaths = launchPaths.isEmpty() ? QStringList()
                                          : LaunchRequest(QDir::currentPath(), launchPaths, true).AbsolutePaths();
    WindowEventFilter::Install();
    InitializeComponent(true);
    // The factory receives a window whose widgets exist but whose root group does not, so the
    // sessions object must not touch the groups while it is being made.
    m_sessions = SessionsFactoryOfProcess()(*this);
    // An installed factory may still return null, which is treated like a missing one because
    // closeEvent uses the object without a test.
    if (!m_sessions)
        PortMissing("WindowSessions::Install");
    InitializeWindowSizeTracking();
    // The caption buttons' tool tips.
    CaptionMinimize->setToolTip(QStringLiteral("Свернуть"));
    CaptionMaximize->setToolTip(QStringLiteral("Развернуть"));
    CaptionClose->setToolTip(QStringLiteral("Закрыть окно"));
    m_rootGroup = MakeGroup();
    m_activeGroup = m_rootGroup.get();
    BuildMenus();
    ApplyWorkspaceGlass();
    m_sessionTimer = new QTimer(this);
    // Ticks are 100 ns units, so 10,000 make a millisecond: 10,000,000 ticks become 1000 ms. The
    // timer is only prepared here; OnOpenedAsync starts it, so no periodic save runs before the
    // restore is over.
    m_sessionTimer->setInterval(int(SessionTickTicks / 10'000));
    connect(m_sessionTimer, &QTimer::timeout, this, [this] { SessionTick(); });
    setAcceptDrops(true);
    ShowGroups();
}

MainWindow::~MainWindow()
{
    // The sessions object was made with a reference to this window, so it goes first, while every
    // member it may use is still there.
    m_sessions.reset();
    m_windowCancellation.request_stop();
    if (m_themeConnection)
        disconnect(m_themeConnection);
    m_session->Windows.removeAll(QPointer<MainWindow>(this));
    // Entries of windows that no longer exist have turned null and are cleared at the same time.
    m_session->Windows.removeAll(QPointer<MainWindow>());
    // Tabs go before the groups whose strips hold their items.
    m_tabsById.clear();
    // The active group is a plain pointer to a group the root owns, so it is cleared before that
    // group is destroyed.
    m_activeGroup = nullptr;
    m_rootGroup.reset();
    delete m_homePage;
}

// A window without its ports cannot work, and this is a mistake in start-up order, so the process
// ends. The flush comes first because abort does not promise to write buffered output.
void MainWindow::PortMissing(const char* installer)
{
    std::fprintf(stderr, "Velkaris: a main window was made before %s installed its port.\n", installer);
    std::fflush(stderr);
    std::abort();
}

void MainWindow::InitializeComponent(bool loadLayout)
{
    if (!loadLayout)
        return;
    setWindowFlags(windowFlags() | Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(ProgramTitle);
    setObjectName(QStringLiteral("MainWindow"));
    setAccessibleName(ProgramTitle);
    const QSize minimum(650, 360);
    setMinimumSize(minimum);
    setFont(PixelFont(font(), 13));
    // On a screen with 1920 by 1040 available from the origin, centring puts the window at 420,
    // 170. The fit then adapts the place to the available area. Without a screen it stays at the
    // origin.
    QRect place(QPoint(0, 0), QSize(1080, 700));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        place.moveCenter(screen->availableGeometry().center());
        place = DesktopScreen::FitIntoArea(place, minimum, screen->availableGeometry());
    }
    resize(place.size());
    move(place.topLeft());

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(1, 1, 1, 1); // the frame in the chrome colour
    root->setSpacing(0);

    // Title bar.
    TitleBar = new ThemedBox(this);
    TitleBar->setObjectName(QStringLiteral("TitleBar"));
    TitleBar->SetGradient(&FocusTheme::State().ChromeGradient);
    TitleBar->SetBorder(Live(&FocusTheme::ThemeState::AccentGlow), QMargins(0, 1, 0, 0));
    TitleBar->setMinimumHeight(36);
    auto* titleGrid = new QGridLayout(TitleBar);
    titleGrid->setContentsMargins(8, 0, 0, 0);
    titleGrid->setSpacing(0);

    auto* titleStart = new QWidget(TitleBar);
    auto* startLayout = new QHBoxLayout(titleStart);
    startLayout->setContentsMargins(0, 0, 0, 0);
    startLayout->setSpacing(3);
    WorkspaceMenuButton = new QToolButton(titleStart);
    WorkspaceMenuButton->setObjectName(QStringLiteral("WorkspaceMenuButton"));
    WorkspaceMenuButton->setAccessibleName(QStringLiteral("Рабочие пространства"));
    WorkspaceMenuButton->setEnabled(false);
    WorkspaceMenuButton->setPopupMode(QToolButton::InstantPopup);
    WorkspaceMenuButton->setMenu(new QMenu(WorkspaceMenuButton));
    WorkspaceMenuButton->setFixedSize(31, 31);
    StyleClasses::Add(WorkspaceMenuButton, QStringLiteral("focus-quiet"));
    auto* badgeLayout = new QHBoxLayout(WorkspaceMenuButton);
    badgeLayout->setContentsMargins(2, 2, 2, 2);
    WorkspaceBadge = new WorkspaceBadges::TitleBadge(WorkspaceMenuButton);
    WorkspaceBadge->setObjectName(QStringLiteral("WorkspaceBadge"));
    WorkspaceBadge->setFixedSize(27, 27);
    // Clicks pass through the badge to the tool button beneath, which opens the menu.
    WorkspaceBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
    badgeLayout->addWidget(WorkspaceBadge);
    auto* symbolLayout = new QHBoxLayout(WorkspaceBadge);
    symbolLayout->setContentsMargins(0, 0, 0, 0);
    WorkspaceBadgeSymbol = new QLabel(QStringLiteral("›"), WorkspaceBadge);
    WorkspaceBadgeSymbol->setObjectName(QStringLiteral("WorkspaceBadgeSymbol"));
    WorkspaceBadgeSymbol->setFont(PixelFont(font(), 16, true));
    WorkspaceBadgeSymbol->setAlignment(Qt::AlignCenter);
    symbolLayout->addWidget(WorkspaceBadgeSymbol);
    // The badge's pixmap shows the symbol; the label keeps its text and colour for readers.
    WorkspaceBadgeSymbol->hide();
    startLayout->addWidget(WorkspaceMenuButton, 0, Qt::AlignVCenter);

    HomeButton = new QPushButton(QStringLiteral("Velkaris"), titleStart);
    HomeButton->setObjectName(QStringLiteral("HomeButton"));
    HomeButton->setAccessibleName(QStringLiteral("Главный экран Velkaris"));
    HomeButton->setFont(PixelFont(font(), 13, true));
    HomeButton->setContentsMargins(5, 3, 5, 3);
    StyleClasses::Add(HomeButton, QStringLiteral("focus-quiet"));
    connect(HomeButton, &QPushButton::clicked, this, [this] { HomeClicked(); });
    startLayout->addWidget(HomeButton, 0, Qt::AlignVCenter);
    titleGrid->addWidget(titleStart, 0, 0, Qt::AlignVCenter);

    TopMenu = new QMenuBar(TitleBar);
    TopMenu->setObjectName(QStringLiteral("TopMenu"));
    // Keeps the menu inside the title bar; a desktop with a global menu would otherwise take it
    // out of the window.
    TopMenu->setNativeMenuBar(false);
    StyleClasses::Add(TopMenu, QStringLiteral("focus-menu"));
    TopMenu->setContentsMargins(6, 0, 0, 0);
    titleGrid->addWidget(TopMenu, 0, 1, Qt::AlignVCenter);

    TitleDragArea = new TitleDragRegion(this, TitleBar);
    TitleDragArea->setObjectName(QStringLiteral("TitleDragArea"));
    TitleDragArea->setMinimumHeight(36);
    titleGrid->addWidget(TitleDragArea, 0, 2);
    // Only the drag area's column stretches, which pushes the notice and the caption buttons to
    // the right edge.
    titleGrid->setColumnStretch(2, 1);
    TitlePalmAnchor = new QWidget(TitleDragArea);
    TitlePalmAnchor->setObjectName(QStringLiteral("TitlePalmAnchor"));
    TitlePalmAnchor->setFixedSize(58, 36);
    TitlePalmAnchor->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* anchorLayout = new QHBoxLayout(TitleDragArea);
    // The right margin holds the 58 wide anchor 64 pixels away from the end of the drag area.
    anchorLayout->setContentsMargins(0, 0, 64, 0);
    anchorLayout->addStretch(1);
    anchorLayout->addWidget(TitlePalmAnchor, 0, Qt::AlignTop);

    auto* notice = new ThemedBox(TitleBar);
    notice->SetBackground(Live(&FocusTheme::ThemeState::UpdateSurface));
    notice->SetBorder(Live(&FocusTheme::ThemeState::UpdateBorder), QMargins(1, 1, 1, 1));
    // In this class the bare name means the widget. The qualified call further down still reaches
    // the update functions, because name lookup before "::" passes over variables.
    UpdateNotice = notice;
    UpdateNotice->setObjectName(QStringLiteral("UpdateNotice"));
    UpdateNotice->setContentsMargins(0, 0, 0, 0);
    auto* noticeRow = new QHBoxLayout(UpdateNotice);
    noticeRow->setContentsMargins(1, 1, 1, 1);
    noticeRow->setSpacing(0);
    UpdateNoticeDetails = new QPushButton(UpdateNotice);
    UpdateNoticeDetails->setObjectName(QStringLiteral("UpdateNoticeDetails"));
    UpdateNoticeDetails->setToolTip(QStringLiteral("Что нового и скачать обновление"));
    UpdateNoticeDetails->setAccessibleName(QStringLiteral("Что нового и скачать обновление"));
    UpdateNoticeDetails->setFixedHeight(24);
    StyleClasses::Add(UpdateNoticeDetails, QStringLiteral("focus-quiet"));
    auto* detailsRow = new QHBoxLayout(UpdateNoticeDetails);
    detailsRow->setContentsMargins(7, 2, 7, 2);
    detailsRow->setSpacing(6);
    detailsRow->addWidget(new PathGlyph(QStringLiteral("M 6,1 L 6,8 M 2.5,4.5 L 6,8 L 9.5,4.5 M 2,11 L 10,11"),
                                        QSize(12, 12), Live(&FocusTheme::ThemeState::Warning), 1.35),
                          0, Qt::AlignVCenter);
    UpdateNoticeText = new ElidedLabel(UpdateNoticeDetails);
    UpdateNoticeText->setObjectName(QStringLiteral("UpdateNoticeText"));
    UpdateNoticeText->SetMaximumTextWidth(123);
    UpdateNoticeText->setFont(PixelFont(font(), 12, true));
    UpdateNoticeText->SetColor(Live(&FocusTheme::ThemeState::UpdateText));
    UpdateNoticeText->setAttribute(Qt::WA_TransparentForMouseEvents);
    detailsRow->addWidget(UpdateNoticeText, 0, Qt::AlignVCenter);
    noticeRow->addWidget(UpdateNoticeDetails);
    UpdateNoticeDismiss = new QPushButton(QStringLiteral("×"), UpdateNotice);
    UpdateNoticeDismiss->setObjectName(QStringLiteral("UpdateNoticeDismiss"));
    UpdateNoticeDismiss->setAccessibleName(QStringLiteral("Закрыть уведомление об обновлении"));
    UpdateNoticeDismiss->setFixedSize(24, 24);
    UpdateNoticeDismiss->setFont(PixelFont(font(), 16));
    StyleClasses::Add(UpdateNoticeDismiss, QStringLiteral("focus-quiet"));
    noticeRow->addWidget(UpdateNoticeDismiss);
    // The notice's buttons and the "Обновления" menu group (UpdateNotice.cpp).
    UpdateNotice::InstallUpdateCommands(*this);
    UpdateNotice->hide();
    titleGrid->addWidget(UpdateNotice, 0, 3, Qt::AlignVCenter);
    titleGrid->setColumnMinimumWidth(3, 0);

    auto* captions = new QWidget(TitleBar);
    auto* captionRow = new QHBoxLayout(captions);
    captionRow->setContentsMargins(0, 0, 0, 0);
    captionRow->setSpacing(0);
    auto text = Live(&FocusTheme::ThemeState::Text);
    CaptionMinimize = DialogWindowChrome::CaptionButton(QStringLiteral("CaptionMinimize"), QStringLiteral("Свернуть"),
                                                        QStringLiteral("Свернуть"), [this] { MinimizeWindowClicked(); },
                                                        new PathGlyph(QStringLiteral("M 1,8 L 11,8"), QSize(12, 12), text, 1.4));
    // Both glyphs sit on top of each other in one 12 by 12 holder without a layout. The restore
    // glyph starts hidden, so just one of them is seen.
    auto* maximizeGlyphs = new QWidget();
    maximizeGlyphs->setFixedSize(12, 12);
    maximizeGlyphs->setAttribute(Qt::WA_TransparentForMouseEvents);
    MaximizeGlyph = new PathGlyph(QStringLiteral("M 1,1 L 11,1 11,11 1,11 Z"), QSize(12, 12), text, 1.25, false, maximizeGlyphs);
    MaximizeGlyph->setObjectName(QStringLiteral("MaximizeGlyph"));
    RestoreGlyph = new PathGlyph(QStringLiteral("M 4,1 L 11,1 11,8 M 1,4 L 8,4 8,11 1,11 Z"), QSize(12, 12), text, 1.25,
                                 false, maximizeGlyphs);
    RestoreGlyph->setObjectName(QStringLiteral("RestoreGlyph"));
    RestoreGlyph->hide();
    CaptionMaximize = DialogWindowChrome::CaptionButton(QStringLiteral("CaptionMaximize"), QStringLiteral("Развернуть"),
                                                        QStringLiteral("Развернуть"), [this] { MaximizeWindowClicked(); },
                                                        maximizeGlyphs);
    CaptionClose = DialogWindowChrome::CaptionButton(
        QStringLiteral("CaptionClose"), QStringLiteral("Закрыть окно"), QStringLiteral("Закрыть окно"),
        [this] { CloseWindowClicked(); },
        new PathGlyph(QStringLiteral("M 1,1 L 11,11 M 11,1 L 1,11"), QSize(12, 12), text, 1.5, true));
    StyleClasses::Add(CaptionClose, QStringLiteral("focus-caption-close"));
    for (QPushButton* button : {CaptionMinimize, CaptionMaximize, CaptionClose}) {
        button->setMinimumSize(46, 36);
        // Fixed width, but the height grows with the title bar, so no dead strip is left above or
        // below the buttons.
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        captionRow->addWidget(button);
    }
    titleGrid->addWidget(captions, 0, 4);
    root->addWidget(TitleBar);

    // Toolbar host.
    ToolbarHost = new ThemedBox(this);
    ToolbarHost->setObjectName(QStringLiteral("ToolbarHost"));
    ToolbarHost->SetBackground(Live(&FocusTheme::ThemeState::Chrome));
    ToolbarHost->SetBorder(Live(&FocusTheme::ThemeState::Border), QMargins(0, 0, 0, 1));
    ToolbarHost->setAccessibleName(QStringLiteral("Панель инструментов"));
    ToolbarHost->setContentsMargins(8, 2, 8, 2);
    // A hidden widget takes no space in the root layout, so the workspace has this room until the
    // toolbar is shown.
    ToolbarHost->hide();
    root->addWidget(ToolbarHost);

    // Workspace host.
    WorkspaceHost = new FirstFrameMarker(this);
    WorkspaceHost->setObjectName(QStringLiteral("WorkspaceHost"));
    // The one row of the root layout with a stretch factor: extra height goes to the workspace and
    // the bars keep theirs.
    root->addWidget(WorkspaceHost, 1);

    // The title palm's drawing arrives with the appearance menus; its place exists already.
    TitlePalm = new QWidget(this);
    TitlePalm->setObjectName(QStringLiteral("TitlePalm"));
    TitlePalm->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Placed by hand and not added to the root layout, so at 90 high it can reach below the 36 of
    // the title bar without moving anything.
    TitlePalm->setGeometry(0, 0, 58, 90);
    TitlePalm->hide();

    // Search panel host.
    PanelHost = new ThemedBox(this);
    PanelHost->setObjectName(QStringLiteral("PanelHost"));
    PanelHost->SetBackground(Live(&FocusTheme::ThemeState::Panel));
    PanelHost->SetBorder(Live(&FocusTheme::ThemeState::Border), QMargins(0, 1, 0, 0));
    PanelHost->setContentsMargins(8, 5, 8, 5);
    PanelHost->hide();
    root->addWidget(PanelHost);

    // Status bar.
    StatusBar = new ThemedBox(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->SetGradient(&FocusTheme::State().DeepGradient);
    StatusBar->SetBorder(Live(&FocusTheme::ThemeState::StatusBorder), QMargins(0, 1, 0, 0));
    StatusBar->setMinimumHeight(26);
    auto* statusGrid = new QHBoxLayout(StatusBar);
    statusGrid->setContentsMargins(12, 4, 12, 3);
    statusGrid->setSpacing(12);
    StatusTextLabel = new ElidedLabel(StatusBar);
    StatusTextLabel->setObjectName(QStringLiteral("StatusText"));
    StatusTextLabel->setFont(PixelFont(font(), 12));
    StatusTextLabel->SetColor(Live(&FocusTheme::ThemeState::Muted));
    // Ignoring the text's own width keeps a long message from widening the window or pushing out
    // the format label at the right.
    StatusTextLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    statusGrid->addWidget(StatusTextLabel, 1, Qt::AlignVCenter);
    FormatTextLabel = new QLabel(StatusBar);
    FormatTextLabel->setObjectName(QStringLiteral("FormatText"));
    FormatTextLabel->setFont(PixelFont(font(), 12));
    {
        QPalette palette = FormatTextLabel->palette();
        palette.setColor(QPalette::WindowText, FocusTheme::State().Muted.Color());
        FormatTextLabel->setPalette(palette);
    }
    statusGrid->addWidget(FormatTextLabel, 0, Qt::AlignVCenter);
    root->addWidget(StatusBar);
}

void MainWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    auto& state = FocusTheme::State();
    painter.fillRect(rect(), GlassBackground());
    painter.setPen(QPen(state.Chrome.Color(), 1));
    painter.setBrush(Qt::NoBrush);
    // A one pixel outline is drawn on the right and bottom edges of its rectangle, so the
    // rectangle is one smaller: for 1080 by 700 the last column drawn is 1079. The root layout's
    // margin of 1 leaves this frame uncovered.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again when the window is hidden and shown, but the opening work must start
    // once. The flag is set before that work begins.
    if (m_openingStarted)
        return;
    m_openingStarted = true;
    // Until its contents ask for the focus, the window holds it itself: activated with no
    // focus widget, it would hand the focus to its first button, and a tab's editor loading
    // meanwhile would take that for the user's choice and leave it there.
    if (!focusWidget())
        setFocus(Qt::OtherFocusReason);
    WindowChromeOpened();
    Detach(OnOpenedAsync());
}

QCoro::Task<> MainWindow::OnOpenedAsync()
{
    QPointer<MainWindow> self(this);
    EnsureIdleUnloadTimer();
    if (m_restoreOnOpen) {
        // A std::function made from a lambda inside a co_await operand is destroyed twice by
        // the compiler in use: the guarded task is made first.
        QCoro::Task<> restore = GuardAsync([this] { return RestoreTaskAsync(); });
        co_await std::move(restore);
        // A window closed or closing during the restore stops here: its timer does not start and
        // Opened is not emitted.
        if (!self || m_isClosed || m_isClosing)
            co_return;
    } else {
        if (m_wrapMenuItem)
            m_wrapMenuItem->setChecked(m_wordWrap);
        ApplyToolbarVisibility();
        RefreshHistoryMenusLocal();
    }
    // Set only after the restore. Until then changeEvent does not apply the workspace theme when
    // the window is activated.
    m_isOpened = true;
    RefreshWorkspaceButton();
    m_sessionTimer->start();
    ShowKnownUpdate();
    SynchronizeAutomaticUpdateTimer(true, false);
    // Emitted last, so listeners find the flag set and the timer running.
    Q_EMIT Opened();
}

void MainWindow::ShowProblemNotice(const QString& text)
{
    // Made when first needed: almost no start has a problem to tell, and the first frame
    // should not build it.
    if (!ProblemNotice) {
        ProblemNotice = new ThemedBox(this);
        ProblemNotice->setObjectName(QStringLiteral("ProblemNotice"));
        ProblemNotice->SetBackground(Live(&FocusTheme::ThemeState::UpdateSurface));
        ProblemNotice->SetBorder(Live(&FocusTheme::ThemeState::UpdateBorder), QMargins(0, 1, 0, 0));
        auto* problemRow = new QHBoxLayout(ProblemNotice);
        problemRow->setContentsMargins(12, 4, 6, 4);
        problemRow->setSpacing(8);
        problemRow->addWidget(new PathGlyph(QStringLiteral("M 6,1 L 11,11 L 1,11 Z M 6,5 L 6,8 M 6,9.5 L 6,10"), QSize(12, 12),
                                            Live(&FocusTheme::ThemeState::Warning), 1.35),
                              0, Qt::AlignVCenter);
        ProblemNoticeText = new QLabel(ProblemNotice);
        ProblemNoticeText->setObjectName(QStringLiteral("ProblemNoticeText"));
        ProblemNoticeText->setWordWrap(true);
        // Messages can hold file names and system text; as plain text, characters such as "<"
        // appear as they are and are not read as markup.
        ProblemNoticeText->setTextFormat(Qt::PlainText);
        ProblemNoticeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        ProblemNoticeText->setFont(PixelFont(font(), 12));
        problemRow->addWidget(ProblemNoticeText, 1, Qt::AlignVCenter);
        ProblemNoticeDismiss = new QPushButton(QStringLiteral("×"), ProblemNotice);
        ProblemNoticeDismiss->setObjectName(QStringLiteral("ProblemNoticeDismiss"));
        ProblemNoticeDismiss->setAccessibleName(QStringLiteral("Закрыть сообщение"));
        ProblemNoticeDismiss->setToolTip(QStringLiteral("Закрыть сообщение"));
        ProblemNoticeDismiss->setFixedSize(24, 24);
        ProblemNoticeDismiss->setFont(PixelFont(font(), 16));
        // Clicking the button leaves the keyboard focus where the user was typing.
        ProblemNoticeDismiss->setFocusPolicy(Qt::NoFocus);
        StyleClasses::Add(ProblemNoticeDismiss, QStringLiteral("focus-quiet"));
        connect(ProblemNoticeDismiss, &QPushButton::clicked, this, [this] { ProblemNotice->hide(); });
        problemRow->addWidget(ProblemNoticeDismiss, 0, Qt::AlignTop);
        // Above the status line.
        auto* root = static_cast<QVBoxLayout*>(layout());
        // Inserting at the status bar's index puts the notice in that place and moves the status
        // bar down by one.
        root->insertWidget(root->indexOf(StatusBar), ProblemNotice);
    }
    ProblemNoticeText->setText(text);
    ProblemNoticeText->setAccessibleName(text);
    ProblemNotice->setAccessibleName(text);
    ProblemNotice->show();
}

std::optional<QString> MainWindow::ProblemNoticeShown() const
{
    // isHidden tells only whether the notice itself was hidden. isVisible would also be false
    // while the whole window is not on screen, and a pending notice would be missed.
    if (!ProblemNotice || ProblemNotice->isHidden())
        return std::nullopt;
    return ProblemNoticeText->text();
}

QString MainWindow::SettingsNotice(const QString& error, bool damaged)
{
    // Each addition starts with a space, so the error passed in has to be a finished sentence with
    // its own full stop.
    QString text = error + QStringLiteral(" Используются настройки по умолчанию.");
    if (damaged)
        text += QStringLiteral(" Повреждённый файл сохранится рядом с новым под именем с «.damaged-».");
    return text;
}

QCoro::Task<> MainWindow::RestoreTaskAsync()
{
    QPointer<MainWindow> self(this);
    co_await RestoreSessionAsync();
    if (!self || m_isClosed)
        co_return;
    // The order matters: this window's own session comes first, then the other assigned windows,
    // then a pending close, and only then the launch paths and the home page.
    co_await RestoreAssignedWorkspaceWindowsAsync();
    if (!self)
        co_return;
    // A close asked for during the restore happens now, without the launch paths.
    if (m_closeAfterRestore) {
        close();
        co_return;
    }
    // Recorded before the opening starts, so the paths count as requested while the load is still
    // running.
    m_requestedPaths += m_launchPaths;
    co_await OpenPathsAsync(m_launchPaths, std::nullopt, std::nullopt);
    if (!self)
        co_return;
    // Home appears only when neither the restored session nor the launch paths left a tab.
    if (!m_isClosed && m_tabsById.empty())
        co_await ShowHomeAsync();
    if (!self)
        co_return;
    // Written last, so that nothing the steps above put in the status line covers the pending
    // message.
    if (!m_isClosed && m_pendingStatus)
        StatusTextLabel->SetText(*m_pendingStatus);
}

bool MainWindow::SessionTick()
{
    // The home page re-renders at most every 10 s (a tick exactly 10 s later waits).
    if (m_homeShown) {
        const QDateTime now = Now();
        // An invalid time counts as 0, so a page that has never been refreshed is far past the
        // limit and refreshes on the first tick. Milliseconds times 10,000 give the ticks the
        // limit is written in.
        auto ticks = [](const QDateTime& time) {
            return time.isValid() ? time.toMSecsSinceEpoch() * 10'000 : std::int64_t(0);
        };
        if (ticks(now) - ticks(m_homeRefreshedAt) > HomeRefreshTicks) {
            // Stored before the callback runs, and also when no callback is set, so the next
            // interval counts from this tick.
            m_homeRefreshedAt = now;
            if (HomeRefresh)
                HomeRefresh();
        }
    }
    // A tick during a running save does nothing more.
    if (m_session->SessionSaveGate().CurrentCount() >= 1) {
        // The gate belongs to the shared session, so a save started by another of its windows
        // skips this tick too. The return value tells whether a checkpoint was started.
        Run([this] { return CheckpointTickAsync(); });
        return true;
    }
    return false;
}

QCoro::Task<> MainWindow::CheckpointTickAsync()
{
    QPointer<MainWindow> self(this);
    // The failure is kept and not dealt with in the handler, so that the test for a destroyed
    // window comes first for both outcomes.
    std::exception_ptr failure;
    try {
        QCoro::Task<> save = SaveSessionAsync();
        co_await std::move(save);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Errors that are not the user's to solve leave the coroutine for its caller; the rest become
    // a notice below.
    if (failure && !IsUserError(failure))
        std::rethrow_exception(failure);
    if (failure) {
        // Every tick fails alike while the disk is full: the notice is shown once, and one
        // the user closed stays closed until the failure changes.
        const QString text = CheckpointFailedPrefix.toString() + Platform::MessageOf(failure, QString()) +
                             CheckpointFailedSuffix.toString();
        if (m_checkpointProblem != text)
            ShowProblemNotice(text);
        m_checkpointProblem = text;
    } else if (m_checkpointProblem) {
        // After a good save the notice is hidden only if it still shows the checkpoint text;
        // another message that has replaced it stays. Resetting the kept text lets the same
        // failure be reported anew.
        if (ProblemNoticeShown() == m_checkpointProblem)
            ProblemNotice->hide();
        m_checkpointProblem.reset();
    }
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        CaptionStateChanged();
    } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        // The counter is shared by the session's windows and only grows here, so the highest
        // serial marks the window activated last.
        m_activationSerial = ++m_session->ActivationCounter;
        // The application's one live theme follows the window activated last.
        if (m_isOpened)
            ApplyWorkspaceTheme();
        Q_EMIT Activated();
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The sessions work decides: it ignores the event and closes the window itself once its
    // contents are safe in the profile.
    m_sessions->OnWindowClosing(event);
    if (!event->isAccepted())
        return;
    QWidget::closeEvent(event);
    // A closed window can receive another close event. The flag limits the Closed signal and the
    // clean-up to one run.
    if (m_closedHandled)
        return;
    m_closedHandled = true;
    WindowChromeClosed();
    Q_EMIT Closed();
    Detach(AfterClosedAsync());
}

QCoro::Task<> MainWindow::AfterClosedAsync()
{
    QPointer<MainWindow> self(this);
    // The coroutine holds its own share of the session, since the window may be gone when the
    // catalog work returns.
    const std::shared_ptr<WorkspaceSession> session = m_session;
    session->Windows.removeAll(QPointer<MainWindow>(this));
    session->Windows.removeAll(QPointer<MainWindow>());
    bool anyOpen = false;
    for (const QPointer<MainWindow>& window : session->Windows)
        anyOpen = anyOpen || (window && !window->IsClosed());
    // The update timer serves all windows of the session, so only the last one to close stops it.
    // The null shows later code that no timer exists.
    if (!anyOpen && session->AutomaticUpdateTimer) {
        session->AutomaticUpdateTimer->stop();
        session->AutomaticUpdateTimer->deleteLater();
        session->AutomaticUpdateTimer = nullptr;
    }
    // "primary" keeps its assignment; so does a window that a restart restores.
    const bool keep = m_windowKey == QStringLiteral("primary") || (m_restartClosing && HasRestorableWindowAssignment());
    if (!keep) {
        // The work on the pool uses this copy of the key and the store pointer, not the window's
        // members, so it does not depend on the window staying alive.
        const QString key = m_windowKey;
        WorkspaceCatalogStore* store = &session->CatalogStore();
        try {
            std::optional<WorkspaceCatalog> catalog;
            auto remove = [&] { catalog = store->RemoveWindow(key, std::stop_token()); };
            co_await Platform::RunOnPool(remove);
            // Reached only when the removal succeeded; if it throws, the session keeps the catalog
            // it had.
            session->Catalog = std::make_shared<WorkspaceCatalog>(std::move(*catalog));
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (!IsUserError(error))
                throw;
            if (self) {
                // Thrown again only to get at the typed error and its message.
                try {
                    std::rethrow_exception(error);
                } catch (const Platform::Error& failure) {
                    SetStatus(QStringLiteral("Не удалось обновить список окон. ") + failure.Message());
                }
            }
        }
    }
    // Deletion is left to the event loop, so code of this window that is still on the stack can
    // finish first.
    if (self)
        deleteLater();
}

MainWindow* MainWindow::FindOtherWindow() const
{
    // Windows are appended when made, so walking from the end finds the newest open one first.
    // Entries of destroyed windows are null and skipped.
    for (qsizetype i = m_session->Windows.size() - 1; i >= 0; --i) {
        MainWindow* window = m_session->Windows[i];
        if (window && window != this && window->IsOpenWindow())
            return window;
    }
    return nullptr;
}

StorageService& MainWindow::Store() const
{
    return m_session->DefaultStore();
}

StorageService& MainWindow::SessionStorage() const
{
    // An empty window ignores its own workspace id and key and always asks for the same fixed
    // storage, apart from that of real workspaces.
    if (m_isEmptyWindow)
        return m_session->GetStorage(QStringLiteral("default"), QStringLiteral("window:fffffffffffffffffffffffffffffff0"),
                                     false);
    return m_session->GetStorage(m_workspaceId, m_windowKey, m_sharesPrimaryStorage);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt sends the later move and drop events only if this one is accepted, so drags without URLs
    // end here.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    // The drop is declared a copy whatever the source proposed; after a move the source could
    // delete the files being opened.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    OnWindowDrop(event->mimeData()->urls());
}

void MainWindow::OnWindowDrop(const QList<QUrl>& urls)
{
    // Only local files with a path are kept. A web address in the same drop is passed over while
    // the files beside it still open.
    QStringList paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    if (paths.isEmpty())
        return;
    // The list is captured by value because opening goes on after this function has returned. The
    // two empty options leave log mode and encoding undecided here.
    Run([this, paths] { return OpenPathsAsync(paths, std::nullopt, std::nullopt); });
}

// --- Static tables -----------------------------------------------------------------------

const MainWindow::FileType& MainWindow::TextFileType()
{
    // Made on first use and kept for the life of the process, so the returned reference stays
    // valid. The tables below follow the same pattern.
    static const FileType type{QStringLiteral("Текст и логи"),
                               {"*.txt", "*.log", "*.json", "*.jsonc", "*.jsonl", "*.ndjson", "*.xml"}};
    return type;
}

const MainWindow::FileType& MainWindow::OpenFileType()
{
    // Built from the text patterns plus one, so a pattern added to TextFileType, now seven,
    // appears in the open picker as well.
    static const FileType type{QStringLiteral("Текст, логи и зашифрованные файлы"),
                               TextFileType().Patterns + QStringList{"*.vke"}};
    return type;
}

const MainWindow::FileType& MainWindow::EncryptedFileType()
{
    static const FileType type{QStringLiteral("Зашифрованный файл Velkaris"), {"*.vke"}};
    return type;
}

const QStringList& MainWindow::WorkspaceSymbols()
{
    static const QStringList symbols{"◆", "●", "▲", "★", "✦", "⚙", "▣"};
    return symbols;
}

const QString& MainWindow::EmptyDigest()
{
    // The SHA-256 of no bytes, worked out once as 64 upper-case hex digits. A digest compared with
    // it as text has to use upper case too.
    static const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256).toHex().toUpper());
    return digest;
}

} // namespace Velkaris::Demo
