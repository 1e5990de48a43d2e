// The tab-group tree of a window and the tab model: groups, tabs, splits, closes, rebuilds.

#include "window/MainWindow.h"

#include "platform/Errors.h"
#include "ui/ApplicationStyleSheet.h"
#include "ui/FocusTheme.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/DocumentTabItem.h"
#include "window/DocumentTabsPort.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace Velkaris::Demo {

namespace {

// The 5-pixel bar between two groups, in the live border colour.
class GroupSplitterHandle : public QSplitterHandle
{
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    // The border colour is read from the live theme state on every paint, so a theme switch needs
    // no state in the handle, only a repaint.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), FocusTheme::State().Border.Color());
    }
};

class GroupSplitter : public QSplitter
{
public:
    using QSplitter::QSplitter;

protected:
    // QSplitter calls this for each widget it takes in; overriding it is how the painted handle
    // gets into every bar of the splitter.
    QSplitterHandle* createHandle() override { return new GroupSplitterHandle(orientation(), this); }
};

// A tab without a path is no log by this test. The comparison ignores case, so "TRACE.LOG" counts
// as well as "trace.log".
bool IsLogPath(const std::optional<QString>& path)
{
    return path && path->endsWith(QStringLiteral(".log"), Qt::CaseInsensitive);
}

// QWidget::isAncestorOf does not count a widget as its own ancestor, so equality is tested
// separately: a press on the tab header itself is within it, just like one on its close button.
// Null on either side gives false.
bool Within(const QWidget* widget, const QWidget* container)
{
    return widget && container && (widget == container || container->isAncestorOf(widget));
}

} // namespace

// --- WorkTab --------------------------------------------------------------------------------

MainWindow::WorkTab::WorkTab(std::int64_t id, MainWindow::Group* group)
    : Group(group), Id(id), m_identity(std::make_shared<WorkTab*>(this))
{
}

// An identity is a shared cell holding a WorkTab pointer, and rewriting the cell redirects whoever
// holds it. Identities received earlier travel on too: after moves A to B and B to C, the cells of
// both A and B point at C. This tab is left without an identity of its own.
void MainWindow::WorkTab::HandIdentityTo(WorkTab& moved)
{
    // The moved tab keeps its own identity too: work it started while it was being filled
    // in (a deferred log's restore) holds refs to it.
    if (m_identity)
        moved.m_handedIdentities.push_back(std::move(m_identity));
    for (std::shared_ptr<WorkTab*>& handed : m_handedIdentities)
        moved.m_handedIdentities.push_back(std::move(handed));
    m_handedIdentities.clear();
    for (const std::shared_ptr<WorkTab*>& handed : moved.m_handedIdentities)
        *handed = &moved;
}

MainWindow::WorkTab::~WorkTab()
{
    // Refs see the tab gone before any of its parts goes.
    m_identity.reset();
    m_handedIdentities.clear();
    // Running work is asked to stop, and the content lets go of its wiring, before any widget is
    // deleted, so neither acts on a half-destroyed tab.
    Cancellation.request_stop();
    if (Content)
        Content->ReleaseWiring();
    // The editor goes before the document it shows, the item with its header after both.
    if (Item) {
        QWidget* content = Item->Content();
        delete content;
    }
    delete Editor.data();
    delete Item.data();
    // The menu may be the very one whose entry removes the tab ("Закрыть", "Переместить в
    // новое окно"…), still inside its own key or mouse handling: it goes once that is over.
    if (Menu) {
        Menu->hide();
        Menu->deleteLater();
    }
    Document.reset();
}

bool MainWindow::WorkTab::IsTool() const
{
    return Content && Content->IsTool();
}

// A tab counts as a log when its content shows or will open as a view, or, while still deferred,
// when its saved record holds a log state or a log offset.
bool MainWindow::WorkTab::IsLog() const
{
    return (Content && (Content->OpensAsView() || Content->View())) ||
           (DeferredTab && (DeferredTab->Log || DeferredTab->LogOffset));
}

// Narrower than IsLog: a view that edits pages is a log tab that does not open as a log. A mounted
// view answers first, then the deferred record, then what the content would open as. A deferred
// tab with only a log offset and no content therefore gives true.
bool MainWindow::WorkTab::OpensAsLog() const
{
    if (!IsLog())
        return false;
    if (Content && Content->View())
        return !Content->EditsPages();
    if (DeferredTab && DeferredTab->Log)
        return !DeferredTab->Log->EditPages;
    return !(Content && Content->OpensPageEditor());
}

// While the tab is deferred its saved record carries a pin flag of its own, which has to follow
// IsPinned or the two would disagree about the same tab.
void MainWindow::WorkTab::SetPinned(bool pinned)
{
    if (pinned == IsPinned)
        return;
    IsPinned = pinned;
    if (DeferredTab) {
        DeferredTab->IsPinned = pinned;
        RefreshHeaderMark();
    }
}

// Returns the given record with this tab's pin flag, copying it only when the flag differs. The
// caller's record is never changed, and an empty one stays empty.
std::optional<SessionTab> MainWindow::WorkTab::WithCurrentPinState(const std::optional<SessionTab>& tab) const
{
    if (!tab || tab->IsPinned == IsPinned)
        return tab;
    SessionTab copy = *tab;
    copy.IsPinned = IsPinned;
    return copy;
}

void MainWindow::WorkTab::RefreshHeaderMark()
{
    DocumentTabItem* header = Header();
    if (!header)
        return;
    using Mark = DocumentTabItem::MarkState;
    // Work in progress outranks the deferred mark: a deferred tab that is being loaded shows
    // Loading, and Deferred returns only if the record is still there once nothing is busy. The
    // dirty flag is passed independently of the mark.
    const bool busy = IsLoading() || IsMounting() || (Content && Content->IsAttachingView());
    header->SetMark(busy ? Mark::Loading : (DeferredTab ? Mark::Deferred : Mark::None), Dirty);
}

DocumentTabItem* MainWindow::WorkTab::Header() const
{
    // The cast is unchecked. It holds because AddTabTo stores a DocumentTabItem in Item; putting
    // any other kind of item there would break every caller of Header. A null Item gives null.
    return static_cast<DocumentTabItem*>(Item.data());
}

// A custom title wins over the file name, and the file name over the untitled name; the shared
// default is used only when that last one is empty.
QString MainWindow::WorkTab::Title() const
{
    if (CustomTitle)
        return *CustomTitle;
    if (Path)
        return QFileInfo(*Path).fileName();
    return UntitledName.isEmpty() ? MainWindow::UntitledTitle : UntitledName;
}

// --- Groups ---------------------------------------------------------------------------------

std::int64_t MainWindow::NextId()
{
    // Groups and tabs draw from this one counter, kept in the session. It holds the last id given
    // out, so a counter at 7 yields 8.
    return ++m_session->IdCounter;
}

// Builds a leaf with its host, tab strip and action buttons. The host has no parent yet: it gets
// one when BuildGroupView puts it into a splitter or ShowGroups makes it the window's content, so
// a new group has to be linked into the tree and shown.
MainWindow::GroupPtr MainWindow::MakeGroup(std::optional<std::int64_t> id)
{
    auto group = std::make_shared<Group>(id ? *id : NextId());
    group->Host = new QWidget();
    group->Host->setObjectName(QStringLiteral("GroupHost"));
    auto* hostLayout = new QVBoxLayout(group->Host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->setSpacing(0);
    group->Tabs = new WorkspaceTabs(group->Host);
    group->Tabs->SetMaxRows(1);
    // The action buttons, in this order.
    Group* raw = group.get();
    auto* actions = new QWidget();
    actions->setObjectName(QStringLiteral("GroupActions"));
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(2);
    auto add = [&](const QString& text, const QString& tip, std::function<void()> action) {
        QPushButton* button = Button(text, std::move(action));
        StyleClasses::Add(button, QStringLiteral("focus-icon"));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setFixedSize(26, 24);
        actionRow->addWidget(button);
        return button;
    };
    // The clicked group becomes the active one before the tab is added, since the button can be
    // pressed in a group that is not active.
    add(QStringLiteral("+"), QStringLiteral("Новая вкладка"), [this, raw] {
        m_activeGroup = raw;
        AddUntitledTab(QString(), true);
    });
    add(QStringLiteral("↶"), QStringLiteral("Восстановить закрытую вкладку"),
        [this] { Run([this] { return RestoreLastClosedAsync(); }); });
    // The orientation codes are those BuildGroupView reads: 0 lays the halves side by side, 1 puts
    // one above the other.
    group->SplitAcrossButton = add(QStringLiteral("│"), QStringLiteral("Разделить слева и справа"), [this, raw] { SplitGroup(raw, 0); });
    group->SplitBelowButton = add(QStringLiteral("─"), QStringLiteral("Разделить сверху и снизу"), [this, raw] { SplitGroup(raw, 1); });
    group->CloseButton = add(QStringLiteral("×"), QStringLiteral("Закрыть группу"), [this, raw] { CloseGroup(raw); });
    group->HeaderActions = actions;
    ApplyTabHeaderSettings(raw);
    group->Tabs->SetHeaderActions(actions);
    hostLayout->addWidget(group->Tabs);
    WireGroupHandlers(raw);
    return group;
}

void MainWindow::WireGroupHandlers(Group* group)
{
    connect(group->Tabs, &WorkspaceTabs::SelectionChanged, this, [this, group] { TabsSelectionChanged(group); });
}

// Selection changes in a group that is not active are ignored. Code that moves tabs relies on
// this: it sets m_activeGroup first, so the strip losing a tab does not activate its neighbour
// while the receiving strip's change does go through. An empty selection only clears a visible
// toolbar.
void MainWindow::TabsSelectionChanged(Group* group)
{
    if (group != m_activeGroup)
        return;
    if (WorkTab* tab = SelectedIn(group))
        ActivateTab(tab);
    else if (ToolbarHost && ToolbarHost->isVisible())
        ToolbarRefresh(nullptr);
}

// Searches all tabs of the window, so the cost grows with their number. Null comes back for a null
// item and for one that no tab owns.
MainWindow::WorkTab* MainWindow::TabOfItem(const TabItem* item) const
{
    if (!item)
        return nullptr;
    for (const auto& [id, tab] : m_tabsById)
        if (tab->Item == item)
            return tab.get();
    return nullptr;
}

// Creates the tab's record and header, registers it and inserts it at the end of the group's
// strip. A given id is kept, as for a restored tab; otherwise the next one is drawn. The map owns
// the tab from the emplace on, and the returned pointer is only borrowed.
MainWindow::WorkTab* MainWindow::AddTabTo(Group* group, std::optional<std::int64_t> id, bool select)
{
    const std::int64_t tabId = id ? *id : NextId();
    auto owned = std::make_unique<WorkTab>(tabId, group);
    WorkTab* tab = owned.get();
    tab->LastActivated = Now();
    // A given id may lie ahead of the counter. With the counter at 12 and a tab numbered 40, it is
    // raised to 40, so NextId continues at 41 and cannot hand out 40 again.
    if (m_session->IdCounter < tabId)
        m_session->IdCounter = tabId;
    try {
        // The header builds its parts when it first comes into view.
        auto* header = new DocumentTabItem(CloseTabText, [this, tab] { CloseTabFromHeader(tab); });
        header->SetTitle(UntitledTitle, UntitledTitle);
        tab->Item = header;
        // Middle presses reach TunnelPointerPressed; the header menu opens here, built on its
        // first opening (a restored session may hold hundreds of tabs nobody right-clicks).
        tab->Item->ContextMenuRequested = [this, tab](QPoint at) { OpenTabMenu(tab, at); };
        // Tested before the emplace, which would not insert a second entry for a taken id. On this
        // error the tab is still held by the local owner and goes with it, header included.
        if (m_tabsById.contains(tabId))
            Platform::ThrowError(Platform::ErrorKind::Argument, QStringLiteral("Вкладка с таким номером уже открыта."));
        m_tabsById.emplace(tabId, std::move(owned));
        group->Tabs->Insert(group->Tabs->Count(), tab->Item);
        tab->RefreshHeaderMark();
        if (select) {
            m_activeGroup = group;
            // If the strip has already selected the item, setting it again brings no change for
            // the selection handler to react to, so the tab is activated directly.
            if (group->Tabs->SelectedItem() == tab->Item)
                ActivateTab(tab);
            else
                group->Tabs->SetSelectedItem(tab->Item); // activates through the selection handler
        }
    } catch (...) {
        // A half-built tab is taken out again before the error goes on.
        auto found = m_tabsById.find(tabId);
        // The pointer comparison matters for a duplicate id: the entry found then belongs to the
        // older tab, which must stay.
        if (found != m_tabsById.end() && found->second.get() == tab)
            RemoveTab(tab, &m_tabsById);
        throw;
    }
    return tab;
}

void MainWindow::CloseTabFromHeader(WorkTab* tab)
{
    // While a batch close is running it alone decides which tabs go, so clicks on headers are
    // ignored.
    if (IsBatchClosing())
        return;
    // The close runs once the pointer event is over: the header that received it goes with the tab.
    QTimer::singleShot(0, this, [this, ref = TabRef(tab)] {
        // The tab is looked up again through its ref, because it can disappear between the click
        // and this call; then nothing is closed.
        Run([this, ref]() -> QCoro::Task<> {
            WorkTab* closing = Owned(ref);
            if (!closing)
                co_return;
            co_await TryCloseTabAsync(closing);
        });
    });
}

void MainWindow::EnsureTabMenu(WorkTab* tab)
{
    if (tab->Menu)
        return;
    // Turns a member coroutine into a menu action that runs under the guard. The tab is turned
    // into a TabRef when the entry is triggered, so the operation can notice the tab going away
    // while it waits.
    const auto guarded = [this, tab](QCoro::Task<> (MainWindow::*operation)(TabRef)) {
        return [this, tab, operation] { Run([this, tab, operation] { return (this->*operation)(tab); }); };
    };
    // RefreshTabMenu addresses these entries by position, 0 for renaming up to 7 for moving to a
    // new window, so inserting or reordering one means changing the indexes there too. The path to
    // copy is read when the entry is triggered, not when the menu is built, so a later change of
    // path is respected.
    tab->MenuCommands = {
        Command(QStringLiteral("Переименовать вкладку…"), guarded(&MainWindow::RenameTabAsync), nullptr),
        Command(QStringLiteral("Показать в файловом менеджере"), [this, tab] { RevealTab(tab); }, nullptr),
        Command(QStringLiteral("Скопировать путь"),
                [this, tab] { Run([this, path = tab->Path] { return CopyTextAsync(path); }); }, nullptr),
        Command(QStringLiteral("Фильтр по уровню…"), guarded(&MainWindow::OpenTabLevelFilterAsync), nullptr),
        Command(QStringLiteral("Сохранить копию…"), guarded(&MainWindow::SaveCurrentDraftCopyAsync), nullptr),
        Command(QStringLiteral("Режим лога"), guarded(&MainWindow::ToggleLogModeAsync), nullptr),
        Command(QStringLiteral("Автообновление с диска"), [this, tab] { SetTabAutoRefresh(tab, !TabAutoRefresh(tab)); },
                nullptr),
        Command(QStringLiteral("Переместить в новое окно"), [this, tab] { OpenTabWindow(tab, std::nullopt); }, nullptr),
    };
    tab->MenuCommands[5]->setCheckable(true);
    tab->MenuCommands[6]->setCheckable(true);
    // The colour, close, batch-close and pin entries come first, the tab's own commands below.
    SetTabContextMenu(tab, CreateTabCloseMenu(tab, QList<QAction*>(tab->MenuCommands.begin(), tab->MenuCommands.end())));
    // The menu is built once but the tab changes, so visibility, enabling and check marks are
    // brought up to date each time it is about to show.
    connect(tab->Menu, &QMenu::aboutToShow, this, [this, tab] { RefreshTabMenu(tab); });
}

void MainWindow::OpenTabMenu(WorkTab* tab, QPoint globalPosition)
{
    EnsureTabMenu(tab);
    tab->Menu->popup(globalPosition);
}

void MainWindow::RefreshTabMenu(WorkTab* tab)
{
    EnsureTabMenu(tab);
    auto& c = tab->MenuCommands;
    const bool special = tab->IsSpecial;
    // Loading, closing and saving block the log mode switch; mounting is tested separately below.
    const bool busy = tab->IsLoading() || tab->IsClosing() || tab->IsSaving();
    c[1]->setVisible(!special);
    c[2]->setVisible(!special);
    c[7]->setVisible(!special);
    // "Режим лога"
    c[5]->setVisible(!special || (tab->Content && tab->Content->SwitchesOwnLogMode()));
    c[5]->setEnabled(!busy && !tab->IsMounting());
    // A deferred tab can carry a draft whose log mode is recorded only in its saved record, so
    // that record is consulted as well.
    c[5]->setChecked(tab->OpensAsLog() || (tab->DeferredTab && tab->DeferredTab->DraftLogMode.value_or(false)));
    // "Фильтр по уровню…"
    c[3]->setEnabled(c[5]->isEnabled());
    bool deferredFilter = false;
    // Decides from the saved record whether a tab not yet loaded offers the filter. A draft in log
    // mode or with an offset does not. Without a log state the filter is offered; with one that
    // edits pages it depends on the name: "a.log" gets it, "a.txt" does not.
    if (const auto& deferred = tab->DeferredTab; deferred && !deferred->DraftLogMode.value_or(false) && !deferred->DraftOffset)
        deferredFilter = !deferred->Log || !deferred->Log->EditPages || IsLogPath(deferred->Path);
    const TabContent* content = tab->Content.get();
    c[3]->setVisible(tab->Editor || (content && content->CanFilterLevels()) || deferredFilter);
    // "Сохранить копию…" of a stored draft shown page by page
    const bool storedDraft = content && content->ShowsStoredDraft();
    c[4]->setVisible(storedDraft);
    // Copying waits until the content has no pending edit.
    c[4]->setEnabled(!(content && content->HasPendingEdit()));
    // "Автообновление с диска"
    c[6]->setVisible(tab->Path && !storedDraft);
    c[6]->setEnabled(!tab->IsLoading());
    c[6]->setChecked(TabAutoRefresh(tab));
}

// Moves a tab in front of another one, or to the end when "before" is null. It also serves for
// reordering within one strip.
void MainWindow::MoveTab(WorkTab* tab, Group* target, WorkTab* before)
{
    if (tab == before)
        return;
    // A group left empty stays in the tree.
    if (WorkspaceTabs* strip = tab->Item->Strip())
        strip->Remove(tab->Item);
    // The position is taken after the removal. Moving A before C in the strip A, B, C first leaves
    // B, C, where C has index 1, and the insertion gives B, A, C; an index taken earlier would be
    // one too high.
    int index = before ? target->Tabs->IndexOf(before->Item) : target->Tabs->Count();
    // A negative index, for a "before" that the target does not hold, becomes the front of the
    // strip.
    index = std::max(index, 0);
    target->Tabs->Insert(index, tab->Item);
    // Both the tab's group and the active group are set before the selection changes: the handler
    // ignores groups that are not active, and ActivateTab takes the active group from the tab.
    tab->Group = target;
    m_activeGroup = target;
    if (target->Tabs->SelectedItem() == tab->Item)
        ActivateTab(tab);
    else
        target->Tabs->SetSelectedItem(tab->Item);
}

// Counts the split nodes above a group by climbing from parent to parent. The root has depth 0,
// and each half of a single split has depth 1.
int MainWindow::SplitDepth(const Group* group) const
{
    int depth = 0;
    for (GroupPtr parent = FindParentGroup(m_rootGroup, group); parent; parent = FindParentGroup(m_rootGroup, parent.get()))
        ++depth;
    return depth;
}

// Puts a new split node where the leaf was, with the old leaf first and a fresh one second. The
// selected tab moves over when the leaf has more than one; otherwise the new leaf gets an untitled
// tab, so the old one is not emptied.
void MainWindow::SplitGroup(Group* group, int orientation)
{
    // Also refused: a leaf already at the deepest level that saved layouts may hold.
    if (!group || m_homeShown || m_isClosing || m_isClosed || m_switchingWorkspace || group->IsSplit)
        return;
    if (SplitDepth(group) >= MaxSplitDepth)
        return;
    WorkTab* moving = group->Tabs->Count() > 1 ? SelectedIn(group) : nullptr;
    // The focus is noted before the tree is rebuilt, since re-parenting the widgets can take it
    // away from the editor.
    QWidget* focused = QApplication::focusWidget();
    const bool focusInside = moving && moving->Item->Content() && Within(focused, moving->Item->Content());
    GroupPtr leaf = MakeGroup();
    auto split = std::make_shared<Group>(NextId());
    split->IsSplit = true;
    split->Orientation = orientation;
    // The split takes shared ownership of the old leaf before ReplaceGroup removes it from its
    // place in the tree; without that the leaf could be destroyed in between.
    split->First = SharedGroup(group);
    split->Second = leaf;
    m_rootGroup = ReplaceGroup(m_rootGroup, group, split);
    m_activeGroup = leaf.get();
    ShowGroups();
    if (!moving) {
        AddUntitledTab(QString(), true);
        return;
    }
    MoveTab(moving, leaf.get(), nullptr);
    if (focusInside) {
        QPointer<QWidget> target(focused);
        // The widget is tracked by a guarded pointer, so if it is deleted before the queued focus
        // runs, the lookup yields null instead of a stale pointer.
        QueueTabFocus(moving, focused, [target](WorkTab*) { return target.data(); });
    }
}

// Returns the root of the changed tree, which the caller has to store, because it is the
// replacement itself when the target was the root.
MainWindow::GroupPtr MainWindow::ReplaceGroup(const GroupPtr& node, const Group* target, const GroupPtr& replacement)
{
    // The replacement is returned without being searched. That is essential in SplitGroup, where
    // the new split already contains the target as its first child: descending into it would hang
    // the split below itself.
    if (node.get() == target)
        return replacement;
    if (node && node->First && node->Second) {
        node->First = ReplaceGroup(node->First, target, replacement);
        node->Second = ReplaceGroup(node->Second, target, replacement);
    }
    return node;
}

// Searches depth first for the node whose direct child this is, comparing pointers. The root has
// no parent, so it yields null, which CloseGroup uses to refuse closing it.
MainWindow::GroupPtr MainWindow::FindParentGroup(const GroupPtr& node, const Group* child)
{
    if (!node || (!node->First && !node->Second))
        return nullptr;
    if (node->First.get() == child || node->Second.get() == child)
        return node;
    if (GroupPtr found = FindParentGroup(node->First, child))
        return found;
    return FindParentGroup(node->Second, child);
}

// Finds the owning pointer the tree holds for a plain one. Making a new shared pointer from the
// plain one instead would give the group two owners that each delete it.
MainWindow::GroupPtr MainWindow::SharedGroup(const Group* group) const
{
    if (m_rootGroup.get() == group)
        return m_rootGroup;
    GroupPtr parent = FindParentGroup(m_rootGroup, group);
    if (!parent)
        return nullptr;
    return parent->First.get() == group ? parent->First : parent->Second;
}

void MainWindow::CloseGroup(Group* group)
{
    // The root cannot be closed.
    GroupPtr parent = FindParentGroup(m_rootGroup, group);
    if (!group || group->IsSplit || !parent)
        return;
    // This keeps the group alive after ReplaceGroup drops it from the tree; the timer at the end
    // holds the last copy.
    GroupPtr closing = SharedGroup(group);
    const bool wasFirst = parent->First.get() == group;
    GroupPtr sibling = wasFirst ? parent->Second : parent->First;
    // Groups lists leaves from first to last, so the receiving leaf is the one next to the closed
    // group in that order: the sibling's front leaf when the first child closes, its back leaf
    // when the second does.
    const std::vector<Group*> siblingLeaves = Groups(sibling.get());
    Group* receiving = wasFirst ? siblingLeaves.front() : siblingLeaves.back();
    WorkTab* remembered = nullptr;
    // Closing the active group keeps its selected tab selected in the receiving leaf, while
    // closing another one leaves the receiving leaf's selection as it was. Both are noted before
    // the tabs move, because inserting and removing can change selections.
    if (group == m_activeGroup) {
        remembered = SelectedIn(group);
        if (!remembered)
            remembered = SelectedIn(receiving);
        m_activeGroup = receiving;
    } else {
        remembered = SelectedIn(receiving);
    }
    // The first child's tabs go in front of the receiving leaf's, the second's after them.
    const QList<TabItem*> items = group->Tabs->Items();
    // Closing a first child with A, B next to a leaf with C gives A, B, C; closing it as the
    // second child gives C, A, B. The order within the closed group is kept either way.
    int index = 0;
    for (TabItem* item : items) {
        WorkTab* tab = TabOfItem(item);
        group->Tabs->Remove(item);
        receiving->Tabs->Insert(wasFirst ? index++ : receiving->Tabs->Count(), item);
        if (tab)
            tab->Group = receiving;
    }
    // The parent split has only one half left, so the sibling takes its place and the tree never
    // keeps a split with a single child.
    m_rootGroup = ReplaceGroup(m_rootGroup, parent.get(), sibling);
    ShowGroups();
    if (remembered && remembered->Item)
        receiving->Tabs->SetSelectedItem(remembered->Item);
    // Activation is done explicitly, because the selection may not have changed, or the receiving
    // leaf may not be the active one.
    if (WorkTab* selected = SelectedIn(m_activeGroup))
        ActivateTab(selected);
    // The closed group's button may be the one being clicked: it goes once the click is over.
    QTimer::singleShot(0, qApp, [closing] {});
}

void MainWindow::ShowGroups()
{
    // Leave the home page.
    HomeRefresh = nullptr;
    // Cleared early, since ActivateTab calls back into this method for as long as the home page
    // counts as shown.
    m_homeShown = false;
    if (m_homePage) {
        WorkspaceHost->SetContent(nullptr);
        m_homePage->deleteLater();
        m_homePage = nullptr;
    }
    const std::vector<Group*> leaves = Groups();
    for (Group* leaf : leaves) {
        ApplyTabHeaderSettings(leaf);
        // The last remaining group is the root itself and cannot be closed, so its close button is
        // hidden.
        const bool closable = leaf != m_rootGroup.get();
        leaf->CloseButton->setEnabled(closable);
        leaf->CloseButton->setVisible(closable);
    }
    // Split nodes that stay keep their views, and a widget changes parent only when the tree
    // moved it: a group host carries every header of its tabs, and each move re-parents
    // them all.
    const std::vector<QPointer<QSplitter>> previous = std::move(m_groupViews);
    // A moved-from vector has no guaranteed content, and BuildGroupView appends to this one, so it
    // is emptied explicitly.
    m_groupViews.clear();
    WorkspaceHost->SetContent(BuildGroupView(m_rootGroup));
    for (const QPointer<QSplitter>& view : previous)
        if (view && std::find(m_groupViews.begin(), m_groupViews.end(), view) == m_groupViews.end()) {
            // Views not used again are deleted only now, after the new tree has taken over the
            // group hosts; a QWidget deletes its children, so an earlier deletion would take the
            // hosts along.
            view->hide();
            view->setParent(nullptr);
            view->deleteLater();
        }
    // BuildGroupView hides a host it takes out of a splitter, and that host may since have been
    // placed elsewhere. An explicitly hidden widget stays hidden in its new parent until it is
    // shown.
    for (Group* leaf : leaves)
        leaf->Host->show();
    WorkTab* selected = m_activeGroup ? SelectedIn(m_activeGroup) : nullptr;
    SetCaption(selected ? std::optional<QString>(selected->Header()->Title()) : std::nullopt);
    RefreshToolbar();
}

// Builds the widget for a node and, recursively, for its children. A leaf is its own host. A split
// reuses its view unless the orientation changed, so an unchanged part of the tree keeps its
// widgets in place.
QWidget* MainWindow::BuildGroupView(const GroupPtr& group)
{
    if (!group->IsSplit || !group->First || !group->Second)
        return group->Host;
    const Qt::Orientation orientation = group->Orientation == 0 ? Qt::Horizontal : Qt::Vertical;
    QSplitter* view = group->View;
    if (!view || view->orientation() != orientation) {
        view = new GroupSplitter(orientation);
        view->setObjectName(QStringLiteral("GroupSplit"));
        view->setHandleWidth(5);
        view->setChildrenCollapsible(false);
        // The handler holds the node weakly, so a view waiting for deletion does not keep a
        // removed split alive.
        std::weak_ptr<Group> node = group;
        connect(view, &QSplitter::splitterMoved, this, [view, node] {
            const GroupPtr owner = node.lock();
            const QList<int> sizes = view->sizes();
            const double total = double(sizes.value(0)) + double(sizes.value(1));
            // Sizes 300 and 700 store 0.3, while 20 and 980 give 0.02, which is raised to 0.1. A
            // total of zero, as before any layout, is skipped to avoid dividing by it.
            if (owner && total > 0)
                owner->Ratio = std::clamp(sizes.value(0) / total, 0.1, 0.9);
        });
        group->View = view;
    }
    QWidget* first = BuildGroupView(group->First);
    QWidget* second = BuildGroupView(group->Second);
    // Inserting moves a widget even if it is already a child, so it is done only when position 0
    // holds something else. The previous occupant is pushed back and ends up at index 2 or later,
    // where the loop below removes it.
    if (view->widget(0) != first)
        view->insertWidget(0, first);
    if (view->widget(1) != second)
        view->insertWidget(1, second);
    // Whatever else the view still holds left the tree (a closed group's host, a view
    // whose node went): it is taken out, and its owner deletes it.
    while (view->count() > 2) {
        QWidget* gone = view->widget(2);
        gone->hide();
        gone->setParent(nullptr);
    }
    // QSplitter treats the sizes as relative weights and fits them to its real extent. A ratio of
    // 0.3 gives about 300,000 to 700,000, large enough that converting to int loses almost
    // nothing.
    constexpr int weight = 1'000'000;
    view->setSizes({int(group->Ratio * weight), int((1 - group->Ratio) * weight)});
    m_groupViews.push_back(view);
    return view;
}

// Lists the leaves in tree order, first child before second, which CloseGroup relies on to find
// the neighbouring leaf. A null start means the whole window, and a split without children counts
// as a leaf.
std::vector<MainWindow::Group*> MainWindow::Groups(Group* start) const
{
    std::vector<Group*> leaves;
    std::function<void(Group*)> walk = [&](Group* node) {
        if (!node)
            return;
        if (!node->IsSplit || (!node->First && !node->Second)) {
            leaves.push_back(node);
            return;
        }
        walk(node->First.get());
        walk(node->Second.get());
    };
    walk(start ? start : m_rootGroup.get());
    return leaves;
}

MainWindow::WorkTab* MainWindow::SelectedIn(Group* group) const
{
    if (!group || !group->Tabs)
        return nullptr;
    return TabOfItem(group->Tabs->SelectedItem());
}

void MainWindow::ActivateTab(WorkTab* tab)
{
    // The groups have to be on screen before a tab can be active, so the home page is left first.
    if (m_homeShown)
        ShowGroups();
    m_activeGroup = tab->Group;
    tab->LastActivated = Now();
    // A tab that is already loading or mounting is not started again, and while session tabs are
    // being mounted activation does not load any by itself.
    if (tab->DeferredTab && !tab->IsLoading() && !tab->IsMounting() && !m_mountingSessionTabs) {
        Run([this, ref = TabRef(tab)]() -> QCoro::Task<> {
            if (WorkTab* deferred = Owned(ref))
                co_await ActivateDeferredCoreAsync(deferred, false, true);
        });
    }
    UpdateStatus(tab);
    // A tool tab closes an open search panel; in every other case the search is pointed at the tab
    // that is now active.
    if (tab->IsTool() && PanelHost->isVisible())
        CloseSearchPanel();
    else
        RefreshSearchForActiveTab();
}

QCoro::Task<> MainWindow::OpenTabLevelFilterAsync(TabRef ref)
{
    // The window can be destroyed while the coroutine waits, so after the await this pointer is
    // tested before any member is read.
    QPointer<MainWindow> self(this);
    WorkTab* tab = ref.Get();
    if (!tab || m_isClosing || m_isClosed || m_switchingWorkspace || tab->IsLoading() || tab->IsClosing() ||
        tab->IsSaving() || tab->IsMounting())
        co_return;
    if (tab->DeferredTab) {
        co_await ActivateDeferredCoreAsync(ref, false, false);
        if (!self || m_isClosing || m_isClosed || m_switchingWorkspace)
            co_return;
        // Loading can take long enough for the tab to be closed or moved to another window. A
        // record that is still deferred means that loading did not finish, so there is nothing to
        // filter.
        tab = ref.Get();
        if (!tab || !Owns(*tab) || tab->IsClosing() || tab->DeferredTab)
            co_return;
    }
    // The filter is shown for the tab in view, so the tab is selected first when the home page or
    // another tab is showing.
    if (m_homeShown || SelectedIn(m_activeGroup) != tab)
        Select(tab);
    if ((tab->Content && tab->Content->CanFilterLevels()) || tab->Editor) {
        ShowEditorLevelFilter(tab);
        co_return;
    }
    StatusTextLabel->SetText(QStringLiteral("Фильтр уровней недоступен для этой вкладки."));
}

// --- Tunnelling handlers ------------------------------------------------------------------

bool MainWindow::TunnelPointerPressed(QWidget* target, QMouseEvent* event)
{
    // Ancestors first, down to the target.
    std::vector<QWidget*> chain;
    for (QWidget* widget = target; widget && widget != this; widget = widget->parentWidget())
        chain.push_back(widget);
    // The chain was collected from the target upwards. Reversed, the group host is handled before
    // the tab inside it, so a press activates its group before the tab reacts.
    std::reverse(chain.begin(), chain.end());
    const std::vector<Group*> leaves = Groups();
    for (QWidget* widget : chain) {
        for (Group* group : leaves) {
            if (group->Host != widget || group == m_activeGroup)
                continue;
            // A middle or right press on one of the group's own tabs is the tab's business.
            const bool onOwnTab = std::any_of(group->Tabs->Items().begin(), group->Tabs->Items().end(),
                                              [target](TabItem* item) { return Within(target, item); });
            // Closing a tab in another group with the middle button, or opening its menu, thus
            // leaves the active group as it was.
            if ((event->button() == Qt::MiddleButton || event->button() == Qt::RightButton) && onOwnTab)
                continue;
            m_activeGroup = group;
            if (WorkTab* tab = SelectedIn(group))
                ActivateTab(tab);
        }
        if (auto* item = dynamic_cast<TabItem*>(widget); item && event->button() == Qt::MiddleButton) {
            if (WorkTab* tab = TabOfItem(item)) {
                // A middle press on a known tab is the only case that returns true; every other
                // press goes on to its target.
                event->accept();
                CloseTabFromHeader(tab);
                return true;
            }
        }
    }
    return false;
}

bool MainWindow::TunnelPointerReleased(QWidget* target, QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_homeShown)
        return false;
    // Only the innermost tab item around the target matters. The release itself is never consumed;
    // it only moves the focus into the editor.
    for (QWidget* widget = target; widget && widget != this; widget = widget->parentWidget()) {
        auto* item = dynamic_cast<TabItem*>(widget);
        if (!item)
            continue;
        WorkTab* tab = TabOfItem(item);
        // The release that ends a drag is no click, so it must not pull the focus.
        if (tab && m_justDragged == tab->Id)
            break;
        // A release on the close button is left out, since the tab may be about to close. The
        // button is asked for only if it was built, because headers build their parts late.
        if (tab && SelectedIn(m_activeGroup) == tab && !Within(target, tab->Header()->BuiltCloseButton()))
            QueueEditorFocus(tab, QApplication::focusWidget());
        break;
    }
    return false;
}

bool MainWindow::TunnelDoubleClick(QWidget* target, QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    // The tab's own handler comes first, then the strip's (bubbling order).
    for (QWidget* widget = target; widget && widget != this; widget = widget->parentWidget()) {
        auto* item = dynamic_cast<TabItem*>(widget);
        if (!item)
            continue;
        WorkTab* tab = TabOfItem(item);
        // A double click on the close button leaves this loop, and the search below then stops at
        // the tab item without opening a new tab.
        if (!tab || Within(target, tab->Header()->BuiltCloseButton()))
            break;
        // The second press of a double click whose first started a drag is no double click.
        if (m_justDragged == tab->Id)
            return true;
        // With the setting off the double click is still consumed, so it does not count as one on
        // the empty strip, which would open a new tab.
        if (m_session->Settings.CloseTabOnDoubleClick)
            CloseTabFromHeader(tab);
        return true;
    }
    for (Group* group : Groups()) {
        if (!Within(target, group->Tabs))
            continue;
        for (QWidget* widget = target; widget && widget != group->Tabs; widget = widget->parentWidget()) {
            // Tabs, buttons and scroll bars inside the strip keep their own double click; only
            // bare strip area opens a tab.
            if (dynamic_cast<TabItem*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
                qobject_cast<QScrollBar*>(widget))
                return false;
            if (widget == group->Tabs->TabBar()) {
                QWidget* actions = group->HeaderActions;
                // The gaps between the action buttons belong to no button, so the panel's whole
                // rectangle is tested. Global coordinates are mapped because the event's target
                // may be another widget.
                const QPoint inActions = actions->mapFromGlobal(event->globalPosition().toPoint());
                const bool inPanel = actions->isVisible() && inActions.x() >= 0 && inActions.y() >= 0 &&
                                     inActions.x() <= actions->width() && inActions.y() <= actions->height();
                if (inPanel)
                    return false;
                m_activeGroup = group;
                AddUntitledTab(QString(), true);
                return true;
            }
        }
    }
    return false;
}

} // namespace Velkaris::Demo
