#pragma once

#include "documents/FileStamp.h"
#include "editor/engine/EditorFileFormat.h"
#include "editor/engine/TextOperationsJson.h"
#include "storage/SessionRecords.h"
#include "storage/UserSettings.h"
#include "window/TabContent.h"

#include <QColor>
#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <utility>
#include <vector>

class QAction;
class QDialog;
template <typename T>
class QFuture;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QSplitter;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QSlider;
class QWheelEvent;

namespace Velkaris::TextEdit {
class TextDocument;
class TextEditor;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo {

enum class AppTheme : std::int32_t;
class AsyncSlot;
class ContentHost;
class DocumentTabItem;
class DocumentTabsPort;
class SessionsPort;
class DotWidget;
class ElidedLabel;
class PathGlyph;
class StorageService;
class TabItem;
class TabRef;
class ThemedBox;
class WorkspaceTabs;
struct MenuRow;
enum class MenuCommand : std::int32_t;
enum class ToolbarButtonId : std::int32_t;
namespace WorkspaceKeys {
enum class Command : std::int32_t;
}

// One top-level window of the program: its own title bar and frame, the tab-group tree in
// the workspace host, the status line, and the command guard every command runs through.
// Several may be open; they share one WorkspaceSession.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    class WorkspaceSession; // WorkspaceSession.h
    struct Group;
    struct WorkTab;
    using GroupPtr = std::shared_ptr<Group>;
    enum class FileOpenMode : std::int32_t { Editor = 0, PagedEditor = 1, Log = 2 };

    // A leaf of the tab-group tree (its own strip and buttons) or a split node of two children.
    struct Group
    {
        explicit Group(std::int64_t id) : Id(id) {}
        ~Group();
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;

        QPointer<QWidget> Host;
        WorkspaceTabs* Tabs = nullptr;
        QPushButton* SplitAcrossButton = nullptr;
        QPushButton* SplitBelowButton = nullptr;
        QPushButton* CloseButton = nullptr;
        GroupPtr First;
        GroupPtr Second;
        std::int64_t Id;
        double Ratio = 0.5;
        bool IsSplit = false;
        int Orientation = 0; // 0 side by side, 1 one above the other
        QWidget* HeaderActions = nullptr;
        // A split node's view, kept across rebuilds while the node stays in the tree.
        QPointer<QSplitter> View;
    };

    // One tab: the model of a document (or special) tab with its header controls and state.
    struct WorkTab
    {
        WorkTab(std::int64_t id, MainWindow::Group* group);
        ~WorkTab();
        WorkTab(const WorkTab&) = delete;
        WorkTab& operator=(const WorkTab&) = delete;

        MainWindow::Group* Group;
        // The header (a DocumentTabItem); it goes with the tab, or earlier with its strip.
        QPointer<TabItem> Item;
        std::optional<QString> CustomTitle;
        std::optional<QString> Path;
        QPointer<TextEdit::TextEditor> Editor;
        // Shared: windows showing one file show one document, each with its own editor.
        std::shared_ptr<TextEdit::TextDocument> Document;
        std::optional<SessionTab> DeferredTab;
        std::stop_source Cancellation;
        // What the tab shows, kept by the folder that made it (the document tabs, a console,
        // a terminal, a tool); none until something is attached.
        std::unique_ptr<TabContent> Content;
        // A command holds the tab (its close, an encryption): any tab, whatever its content.
        bool IsBusy = false;
        std::int64_t Id;
        bool IsPinned = false;
        bool IsSpecial = false;
        bool Dirty = false;
        QDateTime LastActivated;
        // The header menu and its eight commands, in menu order.
        QMenu* Menu = nullptr;
        std::vector<QAction*> MenuCommands;
        // The untitled name shown while there is neither a custom title nor a path.
        QString UntitledName;
        // The header's tint; none: untinted.
        std::optional<QColor> Tint;
        // The header menu's own part: the colour submenu, the close item, the batch-close
        // submenu with its five modes (in mode order) and the pin item.
        QMenu* ColorMenu = nullptr;
        QAction* CloseItem = nullptr;
        QMenu* BatchMenu = nullptr;
        std::vector<QAction*> BatchItems;
        QAction* PinItem = nullptr;

        // A system tool's tab (its content says so).
        bool IsTool() const;
        // What the tab's content is busy with (`TabContent`); a tab without content is idle.
        // (A command holding any tab, whatever it shows, is `IsBusy`.)
        bool IsLoading() const { return Content && Content->IsLoading(); }
        bool IsSaving() const { return Content && Content->IsSaving(); }
        bool IsMounting() const { return Content && Content->IsMounting(); }
        bool IsClosing() const { return Content && Content->IsClosing(); }
        bool IsLog() const;
        bool OpensAsLog() const;
        void SetPinned(bool pinned);
        std::optional<SessionTab> WithCurrentPinState(const std::optional<SessionTab>& tab) const;
        void RefreshHeaderMark();
        QString Title() const;
        // The header with its title, marks and close button; null once it is gone.
        DocumentTabItem* Header() const;
        // A tab moved to another window: `moved` becomes this tab for every TabRef held to it.
        void HandIdentityTo(WorkTab& moved);

    private:
        friend class Velkaris::Demo::TabRef;
        // What a TabRef follows: made with the tab, dropped first when it goes.
        std::shared_ptr<WorkTab*> m_identity;
        // The identities of the tabs this one took over when it was moved here.
        std::vector<std::shared_ptr<WorkTab*>> m_handedIdentities;
    };

    // The first window passes the process's arguments as launch paths (resolved against the
    // current folder) and no session, which creates the shared one. The window is not shown.
    explicit MainWindow(const QStringList& launchPaths, std::shared_ptr<WorkspaceSession> session = nullptr,
                        std::optional<QString> workspaceId = std::nullopt, std::optional<QString> windowKey = std::nullopt,
                        bool sharesPrimaryStorage = false, bool restoreOnOpen = true);
    ~MainWindow() override;

    // --- What the application object uses --------------------------------------------------
    // Brings the window forward when asked (a minimised window is restored first), then opens
    // the absolute paths through the guard. Completes when they have been opened.
    QCoro::Task<> ReceivePathsAsync(QStringList absolutePaths, bool activate);
    // The last window of the session's list, other than this one, that is open and not
    // closing; nothing when there is none.
    MainWindow* FindOtherWindow() const;
    // Open: shown and not closing. A minimised window counts as open.
    bool IsOpenWindow() const { return isVisible() && !m_isClosing && !m_isClosed; }
    const std::shared_ptr<WorkspaceSession>& Session() const { return m_session; }
    const QString& WorkspaceId() const { return m_workspaceId; }
    const QString& WindowKey() const { return m_windowKey; }
    // The absolute paths the window was asked to open (launch paths, then forwarded
    // requests), in order; what came of each shows in the tabs and the status line.
    QStringList OpenedPaths() const { return m_requestedPaths; }

    // --- State -------------------------------------------------------------------------------
    bool IsClosing() const { return m_isClosing; }
    bool IsClosed() const { return m_isClosed; }
    bool IsOpened() const { return m_isOpened; }
    bool IsRestoring() const { return m_isRestoring; }
    bool IsEmptyWindow() const { return m_isEmptyWindow; }
    // Set while a tab's unsaved-text question is shown, so a second close cannot stack another.
    bool IsCloseQuestionOpen() const { return m_closeQuestionOpen; }
    void SetCloseQuestionOpen(bool open) { m_closeQuestionOpen = open; }
    bool CloseAfterRestore() const { return m_closeAfterRestore; }
    bool SharesPrimaryStorage() const { return m_sharesPrimaryStorage; }
    bool RestartClosing() const { return m_restartClosing; }
    void SetRestartClosing(bool value) { m_restartClosing = value; }
    bool ChromeOpen() const { return m_chromeOpen; }
    bool HomeShown() const { return m_homeShown; }
    // The home page's widget while it is shown (the sessions work fills it).
    QWidget* HomePageWidget() const { return m_homePage; }
    bool WordWrap() const { return m_wordWrap; }
    double FontSize() const { return m_fontSize; }
    StorageService& Store() const;
    StorageService& SessionStorage() const;
    std::stop_token WindowToken() const { return m_windowCancellation.get_token(); }
    // Lets one encrypted file at a time be opened in this window (other windows open theirs
    // meanwhile); no session gate is taken with it.
    AsyncSlot& EncryptedOpenGate() const { return *m_encryptedOpenGate; }
    QTimer* SessionTimer() const { return m_sessionTimer; }
    QTimer* SearchDebounceTimer() const { return m_searchDebounceTimer; }
    QAction* WrapMenuItem() const { return m_wrapMenuItem; }
    const std::shared_ptr<std::vector<SessionTab>>& ClosedTabs() const { return m_closedTabs; }
    std::optional<QString> PendingStatus() const { return m_pendingStatus; }
    // A message that stays until the user closes it (its "×"), unlike the status line, which
    // the next action's status replaces: what the user must not miss, such as a damaged
    // profile file met at the start. A second message replaces the first.
    void ShowProblemNotice(const QString& text);
    // The message shown, none once closed (or never shown).
    std::optional<QString> ProblemNoticeShown() const;
    // The message of settings that could not be read: the store's error and what follows
    // (for a damaged file, that it is kept when new settings are written).
    static QString SettingsNotice(const QString& error, bool damaged);
    // The clock of the session tick and the tab stamps (replaceable for tests).
    void SetClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // In UTC: times taken here are compared and stored as instants, and a local time pays a
    // time-zone lookup (a file check) on every conversion to milliseconds.
    QDateTime Now() const { return m_clock ? m_clock() : QDateTime::currentDateTimeUtc(); }

    // --- Tab-group tree and tabs ----------------------------------------------------------
    const GroupPtr& RootGroup() const { return m_rootGroup; }
    Group* ActiveGroup() const { return m_activeGroup; }
    const std::map<std::int64_t, std::unique_ptr<WorkTab>>& TabsById() const { return m_tabsById; }
    // Whether the tab is one of this window's tabs (not of another window, nor of a workspace
    // switched away).
    bool Owns(const WorkTab& tab) const;
    // The ref's tab while it is one of this window's tabs; else null.
    WorkTab* Owned(const TabRef& ref) const;
    const std::vector<QPointer<QSplitter>>& GroupViews() const { return m_groupViews; }
    std::int64_t NextId();
    GroupPtr MakeGroup(std::optional<std::int64_t> id = std::nullopt);
    WorkTab* AddTabTo(Group* group, std::optional<std::int64_t> id, bool select);
    void MoveTab(WorkTab* tab, Group* target, WorkTab* before);
    void SplitGroup(Group* group, int orientation);
    static GroupPtr ReplaceGroup(const GroupPtr& node, const Group* target, const GroupPtr& replacement);
    void CloseGroup(Group* group);
    static GroupPtr FindParentGroup(const GroupPtr& node, const Group* child);
    void ShowGroups();
    QWidget* BuildGroupView(const GroupPtr& group);
    std::vector<Group*> Groups(Group* start = nullptr) const;
    WorkTab* SelectedIn(Group* group) const;
    void ActivateTab(WorkTab* tab);
    QCoro::Task<> OpenTabLevelFilterAsync(TabRef tab);
    // A tab's tint as "#RRGGBB" (upper-case hex); none when untinted.
    static std::optional<QString> TabColorHex(const WorkTab& tab);
    // The group that owns this shared node (the tree holds groups by shared pointer).
    GroupPtr SharedGroup(const Group* group) const;
    // Refreshes the visibility, enabled state and check marks of a tab's menu commands.
    void RefreshTabMenu(WorkTab* tab);
    // The eight header commands open the menu at a point of the screen.
    void OpenTabMenu(WorkTab* tab, QPoint globalPosition);
    // Builds a tab's header menu and its eight commands, once.
    void EnsureTabMenu(WorkTab* tab);

    // --- Header menus: colours, pinning and batch close (MainWindowTabMenus.cpp) -------------
    enum class TabCloseTarget : std::int32_t { Other = 0, Unpinned = 1, Left = 2, Right = 3, Unchanged = 4 };
    struct TabColorEntry
    {
        QString Name;
        QColor Color;
    };
    // The sixteen tab colours, in menu order.
    static const std::vector<TabColorEntry>& TabColors();
    // The batch-close modes with their menu texts, in menu order.
    static const std::vector<std::pair<TabCloseTarget, QString>>& TabCloseModes();
    // The close, batch-close and pin items above the tab's own commands (after a separator).
    QMenu* CreateTabCloseMenu(WorkTab* tab, const QList<QAction*>& extraItems);
    // Puts the colour submenu on top, hooks the menu's opening and makes it the tab's menu.
    void SetTabContextMenu(WorkTab* tab, QMenu* menu);
    void PopulateTabColorMenu(WorkTab* tab, QMenu* colorMenu);
    // What the menu shows on each opening: the checked colour and the enabled entries.
    void RefreshTabHeaderMenu(WorkTab* tab);
    QCoro::Task<> ChangeTabColorAsync(TabRef tab, std::optional<QColor> color);
    static void ApplyTabColor(WorkTab& tab, std::optional<QColor> color);
    bool CanStartTabBatch() const;
    bool IsBatchClosing() const { return m_batchClosing; }
    QCoro::Task<> ToggleTabPinAsync(TabRef tab);
    QCoro::Task<> CloseTabBatchAsync(TabRef tab, TabCloseTarget target);
    static std::vector<WorkTab*> TabCloseTargets(const std::vector<WorkTab*>& tabs, const WorkTab* tab,
                                                 TabCloseTarget target);
    bool IsUnchangedTab(const WorkTab* tab) const;
    // An untitled record whose stored draft is the empty text (or that has none).
    static bool IsKnownEmptyUntitledDraft(const SessionTab& record, const StorageService& storage);

    // --- Tab drag and drop (MainWindowTabDrag.cpp) --------------------------------------------
    // A press on a header that may become a drag (window coordinates).
    struct TabPress
    {
        std::int64_t TabId = 0;
        QPoint Origin;
    };
    // Where a drop would land: a group of a window, in front of a tab (none: at the end), with
    // the marker's place in the target strip's header viewport when the strip shows one.
    struct TabDrop
    {
        QPointer<MainWindow> Window;
        Group* TargetGroup = nullptr;
        WorkTab* Before = nullptr;
        std::optional<QPoint> Marker;
        bool operator==(const TabDrop& other) const
        {
            return Window == other.Window && TargetGroup == other.TargetGroup && Before == other.Before &&
                   Marker == other.Marker;
        }
    };
    class TabDragPreview;
    struct TabDrag;
    // The press travels this far (squared, window units) before it becomes a drag.
    static constexpr int DragStartDistanceSquared = 49;
    static constexpr double DraggedHeaderOpacity = 0.32;
    static constexpr int HeaderSlideMs = 150;
    bool CanDragTab(const WorkTab* tab) const;
    // The pointer handlers of a drag (the application's event filter calls them first); true
    // when the event is consumed.
    bool TabDragPressed(QWidget* target, QMouseEvent* event);
    bool TabDragMoved(QMouseEvent* event);
    bool TabDragReleased(QMouseEvent* event);
    bool ScrollTabDrag(QWheelEvent* event);
    // Ends this window's drag without moving anything; true when there was one.
    bool CancelTabDrag();
    // Escape in any window ends the program's drag, whichever window holds it (the key may
    // reach a window other than the one where the drag started); true when there was one.
    bool CancelAnyTabDrag();
    bool IsDraggingTab() const;
    // The key press after an Escape that ended a drag is not handled again.
    void SwallowNextEscapePress() { m_swallowEscapePress = true; }
    // The topmost open window under a screen point (stacking order), or none.
    MainWindow* DropWindowAt(QPoint screenPoint) const;
    std::optional<TabDrop> TabDropAt(QPoint screenPoint, const WorkTab* dragged);
    std::optional<QRect> TabHeaderAt(Group* group, QPoint windowPoint) const;
    QRect BoundsInWindow(const QWidget* widget) const;
    void UpdateTabDrag(QPoint screenPoint);
    // Open windows from the top of the stack down, as the window system stacks them (the program
    // installs a query; tests their own). Without one, or when it answers nothing, the order in
    // which the windows were last activated stands in (the window system raises the active one).
    using StackingOrderQuery = std::function<std::vector<MainWindow*>(const std::vector<MainWindow*>&)>;
    static void SetStackingOrderQuery(StackingOrderQuery query);
    // Moves a tab into a group of this or another window, in front of `before` (none: at the end).
    void TransferTab(WorkTab* tab, MainWindow* target, Group* targetGroup, WorkTab* before);

    // --- Command guard, status, caption and dialogs -----------------------------------------
    using Action = std::function<QCoro::Task<>()>;
    QCoro::Task<> GuardAsync(Action action);
    void Run(Action action);
    static bool IsUserError(const std::exception_ptr& error);
    void SetStatus(const QString& text);
    QString StatusText() const;
    QString FormatText() const;
    void SetCaption(const std::optional<QString>& text);
    static QPushButton* Button(const QString& content, std::function<void()> action);
    static QAction* Command(const QString& header, std::function<void()> action, QObject* parent = nullptr);
    static QMenu* MenuGroup(const QString& header, const QList<QAction*>& items, QWidget* parent = nullptr);
    // Puts an entry (a command, or a group as a submenu's action) into the "Инструменты" menu,
    // made on first use. `position` is the entry's place in the menu's display order, so that
    // entries added by separate parts of the program keep that order whatever adds them first.
    void AddToolsMenuEntry(int position, QAction* entry);
    QMenu* ToolsMenu();
    QCoro::Task<> CopyTextAsync(std::optional<QString> text);
    static QVBoxLayout* DialogPanel(const QList<QWidget*>& controls);
    static QPushButton* FocusButton(QPushButton* button, bool primary);
    // The dialog window around content (a widget holding the panel layout); the caller shows it.
    static QDialog* Dialog(const QString& title, QWidget* content, double width, bool scroll, QWidget* owner = nullptr);
    QCoro::Task<std::optional<QString>> PromptAsync(QString title, QString label, QString initialText);
    // A row of controls with spacing 7.
    static QWidget* Row(const QList<QWidget*>& controls);
    QCoro::Task<> SaveWorkspaceSettingsAsync(std::function<UserSettings(const UserSettings&)> change);
    // Opens the settings dialog and applies what it saved (MainWindowSettings.cpp).
    QCoro::Task<> ShowSettingsAsync();
    void ToggleMaximized();
    void ApplyNativeBorderColor();

    // --- Opening, tick and closing ----------------------------------------------------------
    // One tick of the session timer: refreshes a shown home page after 10 s and starts a
    // session save when none runs; true when it started one. A save that fails is told once
    // as a problem notice, which the next save that succeeds takes away.
    bool SessionTick();
    static constexpr QStringView CheckpointFailedPrefix = u"Сессия не сохранена. ";
    static constexpr QStringView CheckpointFailedSuffix = u" Несохранённый текст цел, пока программа открыта.";
    QCoro::Task<> RestoreTaskAsync();
    QCoro::Task<> CheckpointTickAsync();

    // --- Document tabs (WindowTabsSeam.cpp) ------------------------------------------------
    WorkTab* AddUntitledTab(const QString& text, bool select);
    void AttachEditor(WorkTab* tab);
    void DetachEditor(WorkTab* tab);
    QCoro::Task<> OpenPathsAsync(QStringList paths, std::optional<FileOpenMode> logMode,
                                 std::optional<TextEncodingKind> encoding);
    void RemoveTab(WorkTab* tab, std::map<std::int64_t, std::unique_ptr<WorkTab>>* map = nullptr);
    void Select(WorkTab* tab);
    void UpdateTab(WorkTab* tab);
    void UpdateStatus(WorkTab* tab);
    QCoro::Task<bool> TryCloseTabAsync(TabRef tab);
    void QueueEditorFocus(WorkTab* tab, QWidget* focused);
    void QueueTabFocus(WorkTab* tab, QWidget* focused, std::function<QWidget*(WorkTab*)> chooser);
    std::vector<WorkTab*> TabsInVisualOrder() const;
    QCoro::Task<> RenameTabAsync(TabRef tab);
    QCoro::Task<> ToggleLogModeAsync(TabRef tab);
    bool TabAutoRefresh(WorkTab* tab) const;
    void SetTabAutoRefresh(WorkTab* tab, bool on);
    // Ctrl+S and Ctrl+Shift+S: saves the active tab, under a picked name for saveAs.
    QCoro::Task<> SaveAsync(bool saveAs);
    // "Открыть…" and its variants: the picker, then the open pipeline.
    QCoro::Task<> OpenDialogAsync(bool asLog, std::optional<TextEncodingKind> encoding);
    // "Перечитать в кодировке": reads the active tab's file again (none: detected).
    void ReloadActive(std::optional<TextEncodingKind> encoding);
    // "Зашифровать копию вкладки…" (the sessions work) and "Расшифровать файл…" (the document
    // tabs); without them nothing happens.
    QCoro::Task<> EncryptActiveTabAsync();
    QCoro::Task<> DecryptTabFileAsync();
    void CloseSearchPanel();
    void RefreshSearchForActiveTab();
    void ShowEditorLevelFilter(WorkTab* tab);

    // --- Showing a tab's file in the file manager (MainWindowReveal.cpp) --------------------
    // The desktop integration that does it is linked by the program alone, which installs it
    // once at start; a window without it fails the command with an error the guard shows.
    struct FileManagerReveal
    {
        // Fails with an argument error naming "path" when the path is blank.
        std::function<void(const QString& path)> ValidateCall;
        // Finishes when the file manager was asked to show the item selected, or fails.
        std::function<QFuture<void>(const QString& path, bool select)> RunOnSta;
    };
    static void SetFileManagerReveal(FileManagerReveal reveal);
    // A tab without a file does nothing; otherwise the reveal runs through the guard.
    void RevealTab(WorkTab* tab);

    // The document tabs above the window do these operations: the program installs them (a
    // factory for every new window) before it makes its first window, and tests install their
    // own. A window made without both ports ends the process with one line on standard error.
    using DocumentTabsFactory = std::function<std::shared_ptr<DocumentTabsPort>(MainWindow&)>;
    static void SetDocumentTabsFactory(DocumentTabsFactory factory);
    static DocumentTabsFactory& DocumentTabsFactoryOfProcess();
    // Made on first use (its factory was checked by the constructor).
    DocumentTabsPort& DocumentTabs();

    // --- Sessions and workspaces (WindowSessionSeam.cpp) -----------------------------------
    // The sessions work, installed like the document tabs; its factory is called by the
    // constructor. Sessions() is never null.
    using SessionsFactory = std::function<std::shared_ptr<SessionsPort>(MainWindow&)>;
    static void SetSessionsFactory(SessionsFactory factory);
    static SessionsFactory& SessionsFactoryOfProcess();
    SessionsPort* Sessions() const { return m_sessions.get(); }
    // What the window's close sets: a close runs; a close was asked during the restore.
    void SetClosing(bool closing) { m_isClosing = closing; }
    void SetCloseRequested() { m_closeAfterRestore = true; }
    QCoro::Task<> RestoreSessionAsync();
    QCoro::Task<> RestoreAssignedWorkspaceWindowsAsync();
    QCoro::Task<> ShowHomeAsync();
    QCoro::Task<> SaveSessionAsync();
    QCoro::Task<> RestoreLastClosedAsync();
    QCoro::Task<> SaveCurrentDraftCopyAsync(TabRef tab);
    QCoro::Task<> ActivateDeferredCoreAsync(TabRef tab, bool evenDuringSwitch, bool takeFocus);
    // Moves the tab into a new window of the same workspace (at the point less (65, 18), kept
    // on the screen, when one is given).
    void OpenTabWindow(WorkTab* tab, std::optional<QPoint> screenPoint);
    // The program learns of windows the window itself opens (a tab torn out into a new one).
    static void SetWindowCreatedHandler(std::function<void(MainWindow*)> handler);
    static std::function<void(MainWindow*)>& WindowCreatedHandler();
    void RefreshWorkspaceButton();
    void RefreshHistoryMenusLocal();
    void EnsureIdleUnloadTimer();
    void InitializeWindowSizeTracking();
    bool HasRestorableWindowAssignment() const;
    // The storages the catalogue reopens at the next start: of every given window it will
    // reopen, each storage of its own window key (the shown workspace's and those of
    // workspaces it showed before), never a lent one.
    static std::vector<const StorageService*> RestorableAssignedStores(const std::vector<QPointer<MainWindow>>& windows);
    void CloseWorkspaceContents();
    std::vector<WorkTab*> LoadedWorkspaceTabs() const;
    // Re-renders the shown home page; set while it is shown.
    std::function<void()> HomeRefresh;
    bool IsSwitchingWorkspace() const { return m_switchingWorkspace; }
    // What the sessions work sets while it restores a session; the window only keeps them.
    void SetPendingStatus(std::optional<QString> text) { m_pendingStatus = std::move(text); }
    void SetRestoring(bool restoring) { m_isRestoring = restoring; }
    void SetMountingSessionTabs(bool mounting) { m_mountingSessionTabs = mounting; }
    void SetEmptyWindow(bool empty) { m_isEmptyWindow = empty; }
    void SetWorkspaceId(const QString& id) { m_workspaceId = id; }
    void SetTextAppearance(bool wordWrap, double fontSize)
    {
        m_wordWrap = wordWrap;
        m_fontSize = fontSize;
    }
    void SetClosedTabs(std::shared_ptr<std::vector<SessionTab>> tabs) { m_closedTabs = std::move(tabs); }
    // Replaces the tab-group tree (its leaves' strips must no longer hold tabs of another
    // tree) and shows it; the previous tree goes after the new one is in place.
    void ReplaceRootGroup(GroupPtr root, Group* active);
    void SetActiveGroup(Group* group) { m_activeGroup = group; }
    // A workspace switch: the flag that keeps competing work away, and the tab map it trades
    // for the one of the workspace it shows next (the tabs' strips are not touched).
    void SetSwitchingWorkspace(bool switching) { m_switchingWorkspace = switching; }
    std::map<std::int64_t, std::unique_ptr<WorkTab>> ExchangeTabs(std::map<std::int64_t, std::unique_ptr<WorkTab>> tabs)
    {
        return std::exchange(m_tabsById, std::move(tabs));
    }

    // --- Appearance: theme, font, caret and glass menu, title palm (MainWindowAppearance.cpp)
    struct AppearanceState;
    struct FontEntry
    {
        QString Key;
        QString Label;
        // None: the theme's default monospace family.
        std::optional<QString> Family;
    };
    // The editor fonts, in menu order.
    static const std::vector<FontEntry>& Fonts();
    // What the window asks of the platform's backdrop, in order of preference.
    enum class TransparencyLevel : std::int32_t { None = 0, Blur = 1, AcrylicBlur = 2 };
    AppTheme SelectedTheme() const;
    int SelectedFontIndex() const;
    std::optional<QString> SelectedFont() const;
    QString GetWorkspaceThemeKey(const QString& workspaceId) const;
    int EffectiveGlassIntensity() const;
    QMenu* BuildThemeMenu();
    void RefreshGlassMenu(int intensity);
    QAction* FontLicenseCommand(const QString& name, const QString& file);
    QAction* BuildGlassMenuItem();
    QCoro::Task<> SelectThemeAsync(QString key);
    QCoro::Task<> SelectFontAsync(QString key);
    QCoro::Task<> SaveGlassMenuAsync(int intensity, int generation);
    void ApplyGlassToWindow(int intensity);
    void UpdateGlassBackground();
    void UpdateTitlePalmClip();
    QMenu* ThemeMenu() const;
    QMenu* FontMenu() const;
    QAction* SmoothCaretItem() const;
    QSlider* GlassSlider() const;
    QLabel* GlassValueText() const;
    bool GlassOn() const;
    std::optional<int> GlassPreviewToken() const;
    const std::vector<TransparencyLevel>& TransparencyHint() const;
    // The level the platform granted: Linux grants no blurred backdrop.
    TransparencyLevel ActualTransparencyLevel() const { return TransparencyLevel::None; }
    // The brush the window fills its background with (transparent only over a granted blur).
    QColor GlassBackground() const;
    // The rectangle the title palm is clipped to, in its own coordinates.
    QRect TitlePalmClip() const;
    // How often the palm's clip was installed (an unchanged clip is not installed again).
    int TitlePalmClipInstalls() const;

    // --- Text size, wrap and wheel zoom (MainWindowTextZoom.cpp) -----------------------------
    static constexpr double MinFontSize = 8.0;
    static constexpr double MaxFontSize = 48.0;
    static constexpr double ResetFontSize = 12.0;
    void ResizeText(double delta);
    void ToggleWrap();
    // Keeps the editor's top line, the part of it hidden above and the scrolled columns
    // across a font change; none when there is nothing to keep.
    std::function<void()> CaptureEditorZoomAnchor(TextEdit::TextEditor* editor);
    // Ctrl+wheel over a tab's content; true when the event was used.
    bool OnWorkspacePointerWheel(QWidget* source, QWheelEvent* event);
    // Control was released: the next wheel turn starts a new sum.
    void ResetWheelZoomSum();

    // --- What settings changes re-apply (the features arrive with later work) -------------
    void ApplyTabHeaderSettings(Group* group);
    void ApplyToolbarVisibility();
    void ApplyWorkspaceTheme();
    void ApplyWorkspaceGlass();
    void ApplyTextAppearance(bool wrapChanged, bool fontChanged);
    void RefreshFontMenu();
    void RefreshThemeMenu();
    void ShowKnownUpdate();
    void SynchronizeAutomaticUpdateTimer(bool checkNow, bool force);

    // The program's texts that more than one place uses.
    static inline const QString ProgramTitle = QStringLiteral("Velkaris");
    static inline const QString CancelledStatus = QStringLiteral("Операция отменена.");
    static inline const QString InternalErrorStatus = QStringLiteral("Внутренняя ошибка программы. Команда не выполнена.");
    static inline const QString UntitledTitle = QStringLiteral("Без имени");
    static inline const QString CloseTabText = QStringLiteral("Закрыть вкладку");
    // Deeper trees would outgrow the depth the profile's JSON reader accepts.
    static constexpr int MaxSplitDepth = 16;
    // The session tick's interval and the home page's refresh span, in 100-ns ticks.
    static constexpr std::int64_t SessionTickTicks = 50'000'000;
    static constexpr std::int64_t HomeRefreshTicks = 100'000'000;
    static constexpr std::int64_t IdleThresholdTicks = 3'000'000'000;
    // Static tables of the window class.
    struct FileType
    {
        QString Name;
        QStringList Patterns;
    };
    static const FileType& TextFileType();
    static const FileType& OpenFileType();
    static const FileType& EncryptedFileType();
    static const QStringList& WorkspaceSymbols();
    static const QString& EmptyDigest();

Q_SIGNALS:
    // The opening sequence has finished (the window is opened).
    void Opened();
    // The window became the active window.
    void Activated();
    // The window closed (it is no longer open; it is deleted afterwards).
    void Closed();
    // A settings change re-applied one of its parts to this window ("ApplyTabHeaderSettings", …).
    void SettingsApplied(const QString& what);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

public:
    // Handlers wired by the layout (also reached from the application's event filter).
    void HomeClicked();
    void WindowDragPressed(QMouseEvent* event);
    void MinimizeWindowClicked();
    void MaximizeWindowClicked();
    void CloseWindowClicked();
    void CaptionStateChanged();
    void WindowChromeOpened();
    void WindowChromeClosed();
    // Tunnelling handlers: the application's event filter calls them before the target sees
    // the event; true when the event is handled.
    bool TunnelPointerPressed(QWidget* target, QMouseEvent* event);
    bool TunnelPointerReleased(QWidget* target, QMouseEvent* event);
    bool TunnelDoubleClick(QWidget* target, QMouseEvent* event);
    bool TunnelKeyPressed(QWidget* target, QKeyEvent* event);
    // --- Main menu, toolbar and keys (MainWindowMenus.cpp, MainWindowToolbar.cpp, MainWindowKeys.cpp)
    // The four menus of the title bar, from one table; once, by the constructor.
    void BuildMenus();
    void RunMenuCommand(MenuCommand command);
    QMenu* RecentFilesMenu() const { return m_recentFilesMenu; }
    QMenu* ClosedFilesMenu() const { return m_closedFilesMenu; }
    // The window's shortcuts in their order of precedence; true when the key was handled.
    bool OnWorkspaceKey(QWidget* target, QKeyEvent* event);
    void RunKeyCommand(WorkspaceKeys::Command command);
    // None while the home page shows, else the active group's selected tab.
    WorkTab* ActiveTab() const;
    // Closes the active tab (Ctrl+W); the tab is taken now, not when the close starts.
    void CloseActive();
    void OpenSearchPanel(bool replace);
    QCoro::Task<> NavigateSearchAsync(bool backward);
    QCoro::Task<> GoToLineAsync();
    QCoro::Task<> FormatJsonAsync();
    // "Новое окно": a further window of the workspace, opened by the sessions work (without
    // it no window opens: one the catalogue does not know would lose its text to a crash).
    QCoro::Task<> OpenWorkspaceWindowAsync(QString workspaceId);
    // The toolbar (built the first time "ToolbarHost" shows): its panel, its re-targeting to a
    // tab (none: no tab) and a refresh with the active tab while it shows.
    QWidget* BuildToolbar();
    void ToolbarRefresh(WorkTab* tab);
    void RefreshToolbar();
    QPushButton* ToolbarButton(ToolbarButtonId id) const;
    std::int64_t ToolbarEditingUpdates() const;
    // The editor the editing commands act on in a tab, or none.
    TextEdit::TextEditor* ToolbarEditor(WorkTab* tab) const;
    // Runs an editor command on the active tab's editor, focused first, when it may run.
    void UseEditor(const std::function<void(TextEdit::TextEditor&)>& action, bool readOnlyAllowed);
    // Cuts only a selection: with nothing selected nothing is cut.
    static void CutSelection(TextEdit::TextEditor& editor);
    QCoro::Task<> CloseFromToolbarAsync();
    // Starts a system resize when the press lies on the window's 5-pixel edge.
    bool TryStartEdgeResize(QMouseEvent* event);
    // The file drop of the window: opens the local paths among the dropped items.
    void OnWindowDrop(const QList<QUrl>& urls);
    // Starts a detached task that must never end the process: a failure writes one line to
    // standard error and, while the window is open, the generic status.
    void Detach(QCoro::Task<> task);
    // Writes the one line of an unexpected failure and shows the generic status.
    void ReportUnexpected(const std::exception_ptr& error);

    // Named controls of the layout.
    ThemedBox* TitleBar = nullptr;
    QToolButton* WorkspaceMenuButton = nullptr;
    QWidget* WorkspaceBadge = nullptr;
    QLabel* WorkspaceBadgeSymbol = nullptr;
    QMenuBar* TopMenu = nullptr;
    QWidget* TitleDragArea = nullptr;
    QWidget* TitlePalmAnchor = nullptr;
    QWidget* UpdateNotice = nullptr;
    QPushButton* UpdateNoticeDetails = nullptr;
    ElidedLabel* UpdateNoticeText = nullptr;
    QPushButton* UpdateNoticeDismiss = nullptr;
    QPushButton* CaptionMinimize = nullptr;
    QPushButton* CaptionMaximize = nullptr;
    PathGlyph* MaximizeGlyph = nullptr;
    PathGlyph* RestoreGlyph = nullptr;
    QPushButton* CaptionClose = nullptr;
    ThemedBox* ToolbarHost = nullptr;
    ContentHost* WorkspaceHost = nullptr;
    QWidget* TitlePalm = nullptr;
    ThemedBox* PanelHost = nullptr;
    ThemedBox* ProblemNotice = nullptr;
    QLabel* ProblemNoticeText = nullptr;
    QPushButton* ProblemNoticeDismiss = nullptr;
    ThemedBox* StatusBar = nullptr;
    ElidedLabel* StatusTextLabel = nullptr;
    QLabel* FormatTextLabel = nullptr;
    QPushButton* HomeButton = nullptr;

private:
    AsyncSlot* m_encryptedOpenGate = nullptr;
    void InitializeComponent(bool loadLayout);
    QCoro::Task<> OnOpenedAsync();
    QCoro::Task<> AfterClosedAsync();
    // A window made before the program installed the port `installer` installs: one line on
    // standard error, then the process ends (a wiring fault, never a user's situation).
    [[noreturn]] static void PortMissing(const char* installer);
    // The document tabs as a shared owner, for an operation that awaits.
    std::shared_ptr<DocumentTabsPort> KeepDocumentTabs();
    void WireGroupHandlers(Group* group);
    void AddMenuRow(QMenu* menu, const MenuRow& row);
    void ObserveToolbarHistory();
    void UpdateToolbarEditingButtons();
    struct ToolbarState;
    std::shared_ptr<ToolbarState> m_toolbar;
    QMenu* m_recentFilesMenu = nullptr;
    QMenu* m_closedFilesMenu = nullptr;
    void TabsSelectionChanged(Group* group);
    void CloseTabFromHeader(WorkTab* tab);
    WorkTab* TabOfItem(const TabItem* item) const;
    int SplitDepth(const Group* group) const;

    std::vector<QPointer<QSplitter>> m_groupViews;
    std::map<std::int64_t, std::unique_ptr<WorkTab>> m_tabsById;
    std::stop_source m_windowCancellation;
    QTimer* m_sessionTimer = nullptr;
    GroupPtr m_rootGroup;
    Group* m_activeGroup = nullptr;
    QString m_workspaceId = QStringLiteral("default");
    QString m_windowKey = QStringLiteral("primary");
    AsyncSlot* m_contentGate = nullptr;
    QTimer* m_searchDebounceTimer = nullptr;
    std::shared_ptr<std::vector<SessionTab>> m_closedTabs;
    QAction* m_wrapMenuItem = nullptr;
    std::shared_ptr<WorkspaceSession> m_session;
    QStringList m_launchPaths;
    QStringList m_requestedPaths;
    QWidget* m_homePage = nullptr;
    std::function<QDateTime()> m_clock;
    double m_fontSize = 12.0;
    bool m_homeShown = false;
    bool m_isClosing = false;
    bool m_isClosed = false;
    bool m_restartClosing = false;
    bool m_isOpened = false;
    bool m_isEmptyWindow = false;
    bool m_closeAfterRestore = false;
    bool m_wordWrap = true;
    bool m_sharesPrimaryStorage = false;
    bool m_chromeOpen = false;
    bool m_isRestoring = false;
    bool m_restoreOnOpen = true;
    bool m_switchingWorkspace = false;
    bool m_mountingSessionTabs = false;
    bool m_openingStarted = false;
    bool m_closedHandled = false;
    bool m_closeQuestionOpen = false;
    bool m_batchClosing = false;
    std::optional<TabPress> m_pendingPress;
    // The tab whose drag ended last: its header's own click and double-click are ignored until
    // the next single press.
    std::optional<std::int64_t> m_justDragged;
    bool m_swallowEscapePress = false;
    std::uint64_t m_activationSerial = 0;
    std::optional<QString> m_pendingStatus;
    QDateTime m_homeRefreshedAt;
    // The notice of the failing checkpoint, while its saves fail.
    std::optional<QString> m_checkpointProblem;
    std::int64_t m_untitledCounter = 0;
    std::shared_ptr<DocumentTabsPort> m_documentTabs;
    std::shared_ptr<SessionsPort> m_sessions;
    QMetaObject::Connection m_themeConnection;
    std::shared_ptr<AppearanceState> m_appearance;
    friend class WindowEventFilter;
};

} // namespace Velkaris::Demo

// The window's coroutines take their tab as a TabRef, which needs WorkTab complete: it comes
// with the window for every caller.
#include "window/TabRef.h"
