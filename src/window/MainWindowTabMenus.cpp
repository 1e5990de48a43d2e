// The tab header menu's own part: colours, closing, closing in batches and pinning.

#include "window/MainWindow.h"

#include "platform/Errors.h"
#include "storage/StorageService.h"
#include "window/WindowWidgets.h"

#include <QActionGroup>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace Velkaris::Demo {

namespace {

// Builds and runs the header menu of a work tab: colour, close, batch close and pin.
// CreateTabCloseMenu makes the entries, SetTabContextMenu puts the colour submenu in front and
// ties RefreshTabHeaderMenu to the moment the menu opens, so checks, texts and enabled states are
// worked out then. Entries hold a tab id or a TabRef instead of a bare pointer, and look the tab
// up again when triggered. The coroutines behind them repeat the state checks, since things may
// have changed after the menu was drawn. A batch holds m_batchClosing for its whole run, which
// keeps a second batch, a pin change and the menu's own close command out.
QIcon TabMenuColorIcon(const QColor& color)
{
    const qreal ratio = 2;
    // The pixmap holds 24 by 24 device pixels; with a ratio of 2 the painter below still works in
    // 12 by 12 logical units, so the icon stays sharp on a dense screen.
    QPixmap pixmap(QSize(12, 12) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // A radius of 6 on a 12 wide box is half its side, so the rounded rectangle comes out as a
    // full circle.
    painter.drawRoundedRect(QRectF(0, 0, 12, 12), 6, 6);
    return QIcon(pixmap);
}

// Gives null for an id that is no longer in the map. The menu handlers rely on this to do nothing
// when their tab has gone since the menu was built.
MainWindow::WorkTab* TabMenuFind(const std::map<std::int64_t, std::unique_ptr<MainWindow::WorkTab>>& tabs,
                                 std::int64_t id)
{
    auto found = tabs.find(id);
    return found == tabs.end() ? nullptr : found->second.get();
}

} // namespace

// The palette is built once, on the first call, and shared by all windows. The order of the table
// is the order of the entries in the colour menu.
const std::vector<MainWindow::TabColorEntry>& MainWindow::TabColors()
{
    static const std::vector<TabColorEntry> colors = [] {
        const std::pair<const char*, const char*> table[] = {
            {"Синий", "#75A9FF"},     {"Голубой", "#8DD9F5"},    {"Бирюзовый", "#60D4CD"}, {"Мятный", "#78DCB0"},
            {"Зелёный", "#8AD196"},   {"Салатовый", "#B7D982"},  {"Жёлтый", "#F2DE79"},    {"Золотой", "#F1BF69"},
            {"Персиковый", "#F6AE82"}, {"Красный", "#F18A83"},   {"Розовый", "#E88EB9"},   {"Сиреневый", "#BAA0F3"},
            {"Фиолетовый", "#A58BF0"}, {"Серо-синий", "#8199B6"}, {"Серый", "#A5ABB6"},     {"Белый", "#EDF0F6"},
        };
        std::vector<TabColorEntry> list;
        for (const auto& [name, hex] : table)
            list.push_back({QString::fromUtf8(name), QColor::fromString(QLatin1String(hex))});
        return list;
    }();
    return colors;
}

// The order here is a contract: CreateTabCloseMenu fills BatchItems in this order, and
// RefreshTabHeaderMenu pairs item i with mode i. A new mode needs only a line here and a case in
// TabCloseTargets, which throws for a target it does not know.
const std::vector<std::pair<MainWindow::TabCloseTarget, QString>>& MainWindow::TabCloseModes()
{
    static const std::vector<std::pair<TabCloseTarget, QString>> modes = {
        {TabCloseTarget::Other, QStringLiteral("Закрыть все, кроме текущей")},
        {TabCloseTarget::Unpinned, QStringLiteral("Закрыть все, кроме закреплённых")},
        {TabCloseTarget::Left, QStringLiteral("Закрыть все вкладки слева")},
        {TabCloseTarget::Right, QStringLiteral("Закрыть все вкладки справа")},
        {TabCloseTarget::Unchanged, QStringLiteral("Закрыть все без изменений")},
    };
    return modes;
}

// Also stores the close, pin and batch items in the tab, where RefreshTabHeaderMenu finds them.
// The colour submenu is not made here; SetTabContextMenu adds it.
QMenu* MainWindow::CreateTabCloseMenu(WorkTab* tab, const QList<QAction*>& extraItems)
{
    // Parented to the window, so that its entries are among the window's accessible objects.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("TabMenu"));
    const std::int64_t id = tab->Id;
    // Goes through Owned, so a tab that has died or left this window is skipped. The batch flag is
    // tested again at the click because the enabled state dates from when the menu was last
    // refreshed.
    tab->CloseItem = Command(QStringLiteral("Закрыть"), [this, ref = TabRef(tab)] {
        Run([this, ref]() -> QCoro::Task<> {
            WorkTab* target = Owned(ref);
            if (!target || m_batchClosing)
                co_return;
            co_await TryCloseTabAsync(target);
        });
    }, menu);
    menu->addAction(tab->CloseItem);
    tab->BatchMenu = new QMenu(QStringLiteral("Закрытие вкладок"), menu);
    tab->BatchMenu->setObjectName(QStringLiteral("TabBatchMenu"));
    // Items of an earlier menu must not stay in the list, or the indexes would no longer match
    // TabCloseModes.
    tab->BatchItems.clear();
    for (const auto& [mode, text] : TabCloseModes()) {
        const TabCloseTarget target = mode;
        QAction* item = Command(text, [this, id, target] {
            Run([this, id, target]() -> QCoro::Task<> {
                if (WorkTab* found = TabMenuFind(m_tabsById, id))
                    co_await CloseTabBatchAsync(found, target);
            });
        }, tab->BatchMenu);
        tab->BatchMenu->addAction(item);
        tab->BatchItems.push_back(item);
    }
    menu->addMenu(tab->BatchMenu);
    tab->PinItem = Command(QStringLiteral("Закрепить вкладку"), [this, id] {
        Run([this, id]() -> QCoro::Task<> {
            if (WorkTab* found = TabMenuFind(m_tabsById, id))
                co_await ToggleTabPinAsync(found);
        });
    }, menu);
    menu->addAction(tab->PinItem);
    if (!extraItems.isEmpty()) {
        menu->addSeparator();
        for (QAction* item : extraItems) {
            // The menu becomes the parent of the caller's actions, so they are deleted along with
            // it.
            item->setParent(menu);
            menu->addAction(item);
        }
    }
    return menu;
}

// Expects the menu with its entries already in it: the colour submenu goes before the entry that
// is first at this point. For an empty menu value(0) is null and the submenu is simply appended.
void MainWindow::SetTabContextMenu(WorkTab* tab, QMenu* menu)
{
    tab->ColorMenu = new QMenu(QStringLiteral("Применить цвет к вкладке"), menu);
    tab->ColorMenu->setObjectName(QStringLiteral("TabColorMenu"));
    QAction* first = menu->actions().value(0);
    menu->insertMenu(first, tab->ColorMenu);
    const std::int64_t id = tab->Id;
    // The state is refreshed just before each showing, so changes to the tab in between need not
    // touch the menu. The id is captured because the menu may outlive the tab.
    connect(menu, &QMenu::aboutToShow, this, [this, id] {
        if (WorkTab* found = TabMenuFind(m_tabsById, id))
            RefreshTabHeaderMenu(found);
    });
    tab->Menu = menu;
}

// Called once per submenu, from the first refresh that finds it empty, so a tab whose menu is
// never opened creates no colour actions.
void MainWindow::PopulateTabColorMenu(WorkTab* tab, QMenu* colorMenu)
{
    auto* group = new QActionGroup(colorMenu);
    group->setExclusive(true);
    const std::int64_t id = tab->Id;
    const auto choose = [this, id](std::optional<QColor> color) {
        Run([this, id, color]() -> QCoro::Task<> {
            if (WorkTab* found = TabMenuFind(m_tabsById, id))
                co_await ChangeTabColorAsync(found, color);
        });
    };
    for (const TabColorEntry& entry : TabColors()) {
        const QColor color = entry.Color;
        QAction* item = Command(entry.Name, [choose, color] { choose(color); }, colorMenu);
        item->setIcon(TabMenuColorIcon(color));
        item->setCheckable(true);
        // The colour kept as data is what the refresh compares with the tab's tint. The reset
        // entry below gets no data, and that is how the refresh tells it apart.
        item->setData(color);
        group->addAction(item);
        colorMenu->addAction(item);
    }
    colorMenu->addSeparator();
    QAction* reset = Command(QStringLiteral("Сбросить цвет"), [choose] { choose(std::nullopt); }, colorMenu);
    reset->setCheckable(true);
    group->addAction(reset);
    colorMenu->addAction(reset);
}

// Parts the tab does not have are skipped, so a menu without a colour, pin or batch entry can be
// refreshed too.
void MainWindow::RefreshTabHeaderMenu(WorkTab* tab)
{
    // Colour part.
    if (tab->ColorMenu) {
        if (tab->ColorMenu->actions().isEmpty())
            PopulateTabColorMenu(tab, tab->ColorMenu);
        const std::optional<QString> current = TabColorHex(*tab);
        for (QAction* item : tab->ColorMenu->actions()) {
            if (item->isSeparator())
                continue;
            const QVariant tag = item->data();
            // QColor::name() gives lower case, such as "#75a9ff", so it is raised to "#75A9FF"
            // before the comparison. The entry without data is checked exactly when the tab has no
            // colour.
            const bool checked = tag.isValid() ? current && tag.value<QColor>().name().toUpper() == *current : !current;
            item->setChecked(checked);
        }
        // Colours have their own condition: unlike closing and pinning, they stay available while
        // a batch runs or a close question is open.
        tab->ColorMenu->menuAction()->setEnabled(!m_isClosing && !m_isClosed && !m_switchingWorkspace &&
                                                 !tab->IsMounting() && !tab->IsClosing());
    }
    // Close part.
    const bool ok = CanStartTabBatch() && Owns(*tab);
    const bool closable = ok && !tab->IsClosing() && !tab->IsMounting();
    if (tab->CloseItem)
        tab->CloseItem->setEnabled(closable);
    if (tab->PinItem) {
        tab->PinItem->setVisible(!tab->IsTool());
        tab->PinItem->setEnabled(closable);
        tab->PinItem->setText(tab->IsPinned ? QStringLiteral("Открепить вкладку") : QStringLiteral("Закрепить вкладку"));
    }
    // One closing tab anywhere in the window, not just in this group, switches the batch submenu
    // off; CloseTabBatchAsync refuses in the same case.
    const bool batchOk = ok && std::none_of(m_tabsById.begin(), m_tabsById.end(),
                                            [](const auto& entry) { return entry.second->IsClosing(); });
    bool anyMode = false;
    if (batchOk) {
        std::vector<WorkTab*> tabs;
        for (WorkTab* candidate : TabsInVisualOrder())
            if (candidate->Group == tab->Group)
                tabs.push_back(candidate);
        const auto& modes = TabCloseModes();
        for (std::size_t i = 0; i < tab->BatchItems.size() && i < modes.size(); ++i) {
            // A mode that would close nothing is greyed out. With tabs A, B, C and the menu on A,
            // Left gives an empty list and Right gives B and C. For Unchanged the list is
            // unfiltered here, so the entry is enabled as soon as the group has a tab.
            const bool enabled = !TabCloseTargets(tabs, tab, modes[i].first).empty();
            tab->BatchItems[i]->setEnabled(enabled);
            anyMode = anyMode || enabled;
        }
    }
    if (tab->BatchMenu)
        tab->BatchMenu->menuAction()->setEnabled(batchOk && anyMode);
}

// Changes only the tab and its header item; saving is left to the caller. An invalid colour counts
// as none.
void MainWindow::ApplyTabColor(WorkTab& tab, std::optional<QColor> color)
{
    if (color && color->isValid())
        tab.Tint = QColor(color->red(), color->green(), color->blue());
    else
        tab.Tint.reset();
    if (tab.Item)
        tab.Item->SetTint(tab.Tint.value_or(QColor()));
}

// Takes a TabRef and resolves it at the start, then checks the window and tab states again because
// the menu's enabled state may be out of date.
QCoro::Task<> MainWindow::ChangeTabColorAsync(TabRef ref, std::optional<QColor> color)
{
    WorkTab* tab = ref.Get();
    if (!tab || m_isClosing || m_isClosed || m_switchingWorkspace || tab->IsMounting() || tab->IsClosing() ||
        !Owns(*tab))
        co_return;
    const std::optional<QString> current = TabColorHex(*tab);
    const std::optional<QString> wanted =
        color && color->isValid() ? std::optional<QString>(color->name().toUpper()) : std::nullopt;
    // Choosing the current colour again, or resetting a tab without one, ends here and spares a
    // session save.
    if (current == wanted)
        co_return;
    ApplyTabColor(*tab, color);
    // A tool tab's colour lives with the window only.
    if (!tab->IsTool())
        co_await SaveSessionAsync();
}

// Compares the address as well as the id, so a different tab object under the same id does not
// count. It reads tab.Id, so the caller must pass a living tab.
bool MainWindow::Owns(const WorkTab& tab) const
{
    auto found = m_tabsById.find(tab.Id);
    return found != m_tabsById.end() && found->second.get() == &tab;
}

MainWindow::WorkTab* MainWindow::Owned(const TabRef& ref) const
{
    WorkTab* tab = ref.Get();
    return tab && Owns(*tab) ? tab : nullptr;
}

// The common gate for batches, pinning and the close part of the menu. It looks only at the
// window; whether a single tab is closing or mounting is checked by each caller.
bool MainWindow::CanStartTabBatch() const
{
    return !m_batchClosing && !m_closeQuestionOpen && !m_isClosing && !m_switchingWorkspace && !m_isClosed;
}

QCoro::Task<> MainWindow::ToggleTabPinAsync(TabRef ref)
{
    WorkTab* tab = ref.Get();
    // Tool tabs cannot be pinned: the menu hides the entry for them, and this test holds the same
    // rule for other callers.
    if (!CanStartTabBatch() || !tab || !Owns(*tab) || tab->IsTool() || tab->IsClosing() || tab->IsMounting())
        co_return;
    tab->SetPinned(!tab->IsPinned);
    UpdateTab(tab);
    co_await SaveSessionAsync();
}

// Expects tabs in visual order, since Left and Right are cut out by position. With A, B, C, D and
// tab C, Left gives A and B, and Right gives D. If the tab is not in the list, both give nothing.
std::vector<MainWindow::WorkTab*> MainWindow::TabCloseTargets(const std::vector<WorkTab*>& tabs, const WorkTab* tab,
                                                              TabCloseTarget target)
{
    std::vector<WorkTab*> result;
    const auto at = std::find(tabs.begin(), tabs.end(), tab);
    switch (target) {
    case TabCloseTarget::Other:
        std::copy_if(tabs.begin(), tabs.end(), std::back_inserter(result), [tab](WorkTab* t) { return t != tab; });
        break;
    // The tab whose menu was used gets no exception here: it is closed as well unless it is
    // pinned.
    case TabCloseTarget::Unpinned:
        std::copy_if(tabs.begin(), tabs.end(), std::back_inserter(result), [](WorkTab* t) { return !t->IsPinned; });
        break;
    case TabCloseTarget::Left:
        if (at != tabs.end())
            result.assign(tabs.begin(), at);
        break;
    case TabCloseTarget::Right:
        if (at != tabs.end())
            result.assign(at + 1, tabs.end());
        break;
    case TabCloseTarget::Unchanged:
        // Whether a tab is unchanged is the window's question; the caller filters.
        result = tabs;
        break;
    default:
        Platform::ThrowError(Platform::ErrorKind::Argument, QStringLiteral("target"));
    }
    return result;
}

// True only if there is surely no text to lose: the record has no path, and either no draft or a
// stored draft of length zero.
bool MainWindow::IsKnownEmptyUntitledDraft(const SessionTab& record, const StorageService& storage)
{
    if (record.Path)
        return false;
    if (!record.DraftRef)
        return true;
    try {
        return storage.Sessions().GetDraftLength(record) == 0;
    } catch (const Platform::Error&) {
        return false; // a draft that cannot be measured may hold text
    }
}

// Decides which tabs a batch may close as unchanged. Tabs that are loading, saving or mounting
// count as changed, because their state is not settled yet.
bool MainWindow::IsUnchangedTab(const WorkTab* tab) const
{
    if (tab->IsTool() || tab->Dirty || tab->IsLoading() || tab->IsSaving() || tab->IsMounting())
        return false;
    if (tab->Content && (tab->Content->HasPendingEdit() || tab->Content->HasRestoredEdits()))
        return false;
    const std::optional<SessionTab>& record = tab->DeferredTab;
    if (!record || !record->DraftRef)
        return true;
    // The digest is a cheap first test; only if it says empty is the stored draft measured. Any
    // other draft, or one without a digest, counts as a change worth keeping.
    if (record->DraftSha256 && record->DraftSha256->compare(EmptyDigest(), Qt::CaseInsensitive) == 0)
        return IsKnownEmptyUntitledDraft(*record, SessionStorage());
    return false;
}

QCoro::Task<> MainWindow::CloseTabBatchAsync(TabRef ref, TabCloseTarget target)
{
    WorkTab* tab = ref.Get();
    const auto batchBusy = [this] {
        return std::any_of(m_tabsById.begin(), m_tabsById.end(), [](const auto& entry) { return entry.second->IsClosing(); });
    };
    if (!CanStartTabBatch() || !tab || !Owns(*tab) || batchBusy())
        co_return;
    // The group is remembered so that the loop can skip a tab that has been moved to another group
    // while an earlier close was awaited.
    Group* group = tab->Group;
    std::vector<WorkTab*> tabs;
    for (WorkTab* candidate : TabsInVisualOrder())
        if (candidate->Group == group)
            tabs.push_back(candidate);
    if (target == TabCloseTarget::Unchanged) {
        // The selected tab goes last, so the strip does not select one neighbour after another.
        WorkTab* selected = SelectedIn(group);
        // With B selected among A, B, C the order becomes A, C, B.
        if (auto at = std::find(tabs.begin(), tabs.end(), selected); at != tabs.end()) {
            tabs.erase(at);
            tabs.push_back(selected);
        }
    }
    std::vector<WorkTab*> targets = TabCloseTargets(tabs, tab, target);
    if (target == TabCloseTarget::Unchanged)
        std::erase_if(targets, [this](WorkTab* t) { return !IsUnchangedTab(t); });
    // The tabs may go while the batch awaits: each is asked again before its close.
    std::vector<TabRef> refs(targets.begin(), targets.end());
    // The window itself may be destroyed during an await, so members are touched afterwards only
    // if this pointer still holds.
    QPointer<MainWindow> self(this);
    // Set before the first await, so no other batch can start between two closes. Each path on
    // which the window survives must reset it below.
    m_batchClosing = true;
    std::exception_ptr failure;
    try {
        for (const TabRef& batchTab : refs) {
            WorkTab* next = batchTab.Get();
            if (!next || !Owns(*next) || next->Group != group)
                continue;
            QCoro::Task<bool> closing = TryCloseTabAsync(next);
            const bool closed = co_await std::move(closing);
            if (!self)
                co_return;
            // A tab that did not close ends the batch: the tabs after it stay open.
            if (!closed)
                break;
        }
    } catch (...) {
        // The exception is kept and thrown again only after the flag has been reset; otherwise one
        // failed close would block batches and pinning for good.
        failure = std::current_exception();
    }
    if (self)
        m_batchClosing = false;
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace Velkaris::Demo
