// Dragging tab headers: to another place in the strip, into another group or window, or out of
// every window into a new one. One drag at a time for the whole program (the shared session
// holds it); the window where it started keeps the pointer and does all the work.

#include "window/MainWindow.h"

#include "storage/StorageService.h"
#include "ui/FocusTheme.h"
#include "ui/WindowsMotionSettings.h"
#include "platform/Errors.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/DesktopScreen.h"
#include "window/DocumentTabItem.h"
#include "window/TabTransfer.h"
#include "window/DocumentTabsPort.h"
#include "window/TabHeaderLayout.h"
#include "window/TabHeaderRows.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUuid>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace Velkaris::Demo {

// The small borderless window that follows the pointer during a drag. It never takes focus or
// input and scales itself slightly up while the pointer is outside every window.
class MainWindow::TabDragPreview : public QWidget
{
public:
    TabDragPreview(const QString& title, bool dirty, int headerWidth)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint)
    {
        setWindowTitle(QStringLiteral("Перетаскивание вкладки"));
        setObjectName(QStringLiteral("TabDragPreview"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_X11DoNotAcceptFocus);
        // Rounded corners need a display that composites: without one the clear corners
        // would show black, so the preview is a plain opaque box in its frame colour.
        m_translucent = DesktopScreen::HasCompositing();
        setAttribute(Qt::WA_TranslucentBackground, m_translucent);
        setProperty("translucent", m_translucent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        m_text = (title.isEmpty() ? MainWindow::UntitledTitle : title) + (dirty ? QStringLiteral("  ●") : QString());
        setFixedSize(std::clamp(headerWidth + 24, 142, 260), 48);
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(140);
        m_animation->setEasingCurve(QEasingCurve::OutQuad);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_scale = value.toDouble();
            update();
        });
    }

    // A window manager may still give the preview the keyboard: Escape there ends the drag too.
    std::function<void()> Cancel;

    double Scale() const { return m_scale; }
    double TargetScale() const { return m_target; }

    void Follow(QPoint screenPoint, bool outside)
    {
        move(screenPoint + QPoint(10, 12));
        if (isHidden())
            show();
        const double target = outside ? 1.03 : 1.0;
        if (target == m_target)
            return;
        m_target = target;
        setProperty("targetScale", target);
        m_animation->stop();
        m_animation->setStartValue(m_scale);
        m_animation->setEndValue(target);
        m_animation->start();
    }

protected:
    bool event(QEvent* event) override
    {
        if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && Cancel) {
            event->accept();
            if (event->type() == QEvent::KeyPress)
                QTimer::singleShot(0, this, [cancel = Cancel] { cancel(); });
            return true;
        }
        return QWidget::event(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        auto& theme = FocusTheme::State();
        QPainter painter(this);
        if (!m_translucent)
            painter.fillRect(rect(), theme.Border.Color());
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.scale(m_scale, m_scale);
        painter.translate(-centre);
        const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
        QPainterPath shape;
        shape.addRoundedRect(box, 6, 6);
        painter.fillPath(shape, theme.Border.Color());
        QPainterPath inner;
        inner.addRoundedRect(box.adjusted(1, 2, -1, -1), 5, 5);
        painter.fillPath(inner, theme.GlassPanel.Color());
        QFont font = painter.font();
        font.setPixelSize(13);
        painter.setFont(font);
        painter.setPen(theme.Text.Color());
        const QRectF textBox = box.adjusted(11, 0, -11, 0);
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(font).elidedText(m_text, Qt::ElideRight, int(textBox.width())));
    }

private:
    QString m_text;
    QVariantAnimation* m_animation = nullptr;
    double m_scale = 0.92;
    double m_target = 0.92;
    bool m_translucent = true;
};

struct MainWindow::TabDrag
{
    QPointer<MainWindow> Window;
    std::int64_t TabId = 0;
    std::unique_ptr<TabDragPreview> Preview;
    std::optional<TabDrop> Drop;
    // Headers given a slide offset during this drag.
    std::vector<QPointer<TabItem>> Shifted;
};

namespace {

MainWindow::StackingOrderQuery& TabDragStackingQuery()
{
    static MainWindow::StackingOrderQuery query;
    return query;
}

MainWindow::WorkTab* TabDragFind(const std::map<std::int64_t, std::unique_ptr<MainWindow::WorkTab>>& tabs,
                                 std::int64_t id)
{
    auto found = tabs.find(id);
    return found == tabs.end() ? nullptr : found->second.get();
}

bool TabDragWithin(const QWidget* widget, const QWidget* container)
{
    return widget && container && (widget == container || container->isAncestorOf(widget));
}

} // namespace

void MainWindow::SetStackingOrderQuery(StackingOrderQuery query)
{
    TabDragStackingQuery() = std::move(query);
}

bool MainWindow::CanDragTab(const WorkTab* tab) const
{
    if (!tab || m_isClosing || m_isClosed || m_isRestoring)
        return false;
    if (tab->IsLoading() || tab->IsMounting() || tab->IsTool() || tab->IsClosing() || tab->IsSaving())
        return false;
    if (tab->Content && tab->Content->HasPendingEdit())
        return false;
    return Owns(*tab);
}

bool MainWindow::IsDraggingTab() const
{
    return m_session->ActiveTabDrag && m_session->ActiveTabDrag->Window == this;
}

bool MainWindow::TabDragPressed(QWidget* target, QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    TabItem* item = nullptr;
    for (QWidget* widget = target; widget && widget != this; widget = widget->parentWidget())
        if ((item = dynamic_cast<TabItem*>(widget)))
            break;
    WorkTab* tab = item ? TabOfItem(item) : nullptr;
    if (!tab || TabDragWithin(target, tab->Header()->BuiltCloseButton()))
        return false;
    const QPoint inItem = item->mapFromGlobal(event->globalPosition().toPoint());
    if (inItem.x() < 0 || inItem.y() < 0 || inItem.x() > item->width() || inItem.y() > item->height())
        return false;
    if (!CanDragTab(tab) || m_session->ActiveTabDrag)
        return false;
    m_justDragged.reset();
    m_pendingPress = TabPress{tab->Id, mapFromGlobal(event->globalPosition().toPoint())};
    return false; // the press still selects the tab
}

bool MainWindow::TabDragMoved(QMouseEvent* event)
{
    const std::shared_ptr<TabDrag> drag = m_session->ActiveTabDrag;
    if (!drag) {
        if (!m_pendingPress)
            return false;
        WorkTab* tab = TabDragFind(m_tabsById, m_pendingPress->TabId);
        if (!(event->buttons() & Qt::LeftButton) || !CanDragTab(tab)) {
            m_pendingPress.reset();
            return false;
        }
        const QPoint delta = mapFromGlobal(event->globalPosition().toPoint()) - m_pendingPress->Origin;
        if (delta.x() * delta.x() + delta.y() * delta.y() < DragStartDistanceSquared)
            return false;
        m_pendingPress.reset();
        auto created = std::make_shared<TabDrag>();
        created->Window = this;
        created->TabId = tab->Id;
        created->Preview = std::make_unique<TabDragPreview>(tab->Header() ? tab->Header()->Title() : tab->Title(),
                                                            tab->Dirty, tab->Item->width());
        m_session->ActiveTabDrag = created;
        created->Preview->Cancel = [self = QPointer<MainWindow>(this)] {
            if (self)
                self->CancelTabDrag();
        };
        tab->Item->SetDragOpacity(DraggedHeaderOpacity);
        // Moves and a release outside every window still come here, and so does Escape
        // wherever the keyboard focus is (another window, or none of ours).
        grabMouse();
        grabKeyboard();
        UpdateTabDrag(event->globalPosition().toPoint());
        return true;
    }
    if (drag->Window != this)
        return false;
    UpdateTabDrag(event->globalPosition().toPoint());
    return true;
}

MainWindow* MainWindow::DropWindowAt(QPoint screenPoint) const
{
    std::vector<MainWindow*> qualifying;
    for (const QPointer<MainWindow>& window : m_session->Windows) {
        if (!window || window->m_isClosing || window->m_isClosed || !window->isVisible() || window->isMinimized())
            continue;
        const QPoint local = window->mapFromGlobal(screenPoint);
        if (local.x() < 0 || local.y() < 0 || local.x() > window->width() || local.y() > window->height())
            continue;
        qualifying.push_back(window);
    }
    if (qualifying.empty())
        return nullptr;
    if (qualifying.size() == 1)
        return qualifying.front();
    // The window on top wins, whichever started the drag: an overlapping window raised over the
    // source takes the drop. The window system is asked only when windows overlap here: the
    // question is a round trip to the X server, and this runs on every move of a drag.
    if (const StackingOrderQuery& query = TabDragStackingQuery()) {
        // The answer ranks the given windows from the top; empty when the window system cannot tell.
        const std::vector<MainWindow*> stacked = query(qualifying);
        if (!stacked.empty())
            return stacked.front();
    }
    return *std::max_element(qualifying.begin(), qualifying.end(), [](MainWindow* a, MainWindow* b) {
        return a->m_activationSerial < b->m_activationSerial;
    });
}

QRect MainWindow::BoundsInWindow(const QWidget* widget) const
{
    if (!widget || !widget->parentWidget() || !isAncestorOf(widget))
        return QRect();
    return QRect(widget->mapTo(this, QPoint(0, 0)), widget->size());
}

std::optional<QRect> MainWindow::TabHeaderAt(Group* group, QPoint windowPoint) const
{
    if (!group || !group->Tabs)
        return std::nullopt;
    QScrollArea* viewer = group->Tabs->HeaderViewport();
    const QRect header = BoundsInWindow(viewer->viewport());
    if (header.isEmpty() || !header.contains(windowPoint))
        return std::nullopt;
    if (QWidget* actions = group->Tabs->HeaderActions(); actions && actions->isVisible())
        if (BoundsInWindow(actions).contains(windowPoint))
            return std::nullopt;
    return header;
}

std::optional<MainWindow::TabDrop> MainWindow::TabDropAt(QPoint screenPoint, const WorkTab* dragged)
{
    if (m_homeShown)
        return TabDrop{this, m_activeGroup, nullptr, std::nullopt};
    const QPoint point = mapFromGlobal(screenPoint);
    Group* group = nullptr;
    for (Group* leaf : Groups())
        if (leaf->Host && BoundsInWindow(leaf->Host).contains(point)) {
            group = leaf;
            break;
        }
    if (!group)
        return std::nullopt;
    if (group->Tabs->FinishHeaderScroll())
        group->Tabs->UpdateHeaderLayout();
    const std::optional<QRect> header = TabHeaderAt(group, point);
    const bool ownGroup = dragged && dragged->Group == group && Owns(*dragged);
    if (!header) {
        if (ownGroup)
            return std::nullopt;
        return TabDrop{this, group, nullptr, std::nullopt};
    }
    TabItem* insertion = nullptr;
    bool rowFound = false;
    int rowTop = 0;
    int markerX = header->left();
    for (TabItem* item : group->Tabs->Items()) {
        // Hit testing uses the headers' places in the rows, not where they slid.
        const QRect b = BoundsInWindow(item).translated(-int(std::lround(item->SlideOffset())), 0);
        if (point.y() >= b.bottom() + 1)
            continue;
        if (b.top() <= point.y()) {
            rowFound = true;
            rowTop = b.top();
        }
        if (dragged && item == dragged->Item)
            continue;
        if (b.top() > point.y()) {
            insertion = item;
            break;
        }
        if (b.left() + b.width() / 2.0 > point.x()) {
            insertion = item;
            markerX = b.left();
            break;
        }
        markerX = b.right() + 1;
    }
    std::optional<QPoint> marker;
    QScrollArea* viewer = group->Tabs->HeaderViewport();
    const bool severalRows = viewer->widget() && viewer->widget()->height() > int(TabHeaderRows::RowHeight);
    const bool scrolls = viewer->horizontalScrollBar()->maximum() > 0;
    if (rowFound && (severalRows || scrolls)) {
        const int x = std::clamp(markerX - header->left(), 0, std::max(0, header->width() - 2));
        marker = QPoint(x, rowTop - header->top());
    }
    WorkTab* before = insertion ? TabOfItem(insertion) : nullptr;
    return TabDrop{this, group, before, marker};
}

void MainWindow::UpdateTabDrag(QPoint screenPoint)
{
    const std::shared_ptr<TabDrag> drag = m_session->ActiveTabDrag;
    if (!drag || drag->Window != this)
        return;
    WorkTab* tab = TabDragFind(m_tabsById, drag->TabId);
    if (!tab)
        return;
    MainWindow* target = DropWindowAt(screenPoint);
    const std::optional<TabDrop> drop = target ? target->TabDropAt(screenPoint, tab) : std::nullopt;
    drag->Preview->Follow(screenPoint, target == nullptr);
    if (drop == drag->Drop)
        return;
    if (drag->Drop && drag->Drop->Window && drag->Drop->TargetGroup && drag->Drop->TargetGroup->Tabs)
        drag->Drop->TargetGroup->Tabs->ShowTabDropMarker(std::nullopt);
    drag->Drop = drop;
    if (drop && drop->TargetGroup && drop->TargetGroup->Tabs)
        drop->TargetGroup->Tabs->ShowTabDropMarker(drop->Marker);
    // Slide offsets: the headers make room where the tab would land, unless a marker shows it.
    std::map<TabItem*, double> offsets;
    if (drop && !drop->Marker && drop->TargetGroup && drop->TargetGroup->Tabs) {
        const QList<TabItem*>& items = drop->TargetGroup->Tabs->Items();
        const int from = int(items.indexOf(tab->Item.data()));
        const int to = drop->Before && drop->Before->Item ? int(items.indexOf(drop->Before->Item.data())) : int(items.size());
        const double w = tab->Item->width();
        for (int index = 0; index < items.size(); ++index) {
            double offset = 0;
            if (from < 0)
                offset = index >= to ? w : 0;
            else if (from < index && index < to)
                offset = -w;
            else if (to <= index && index < from)
                offset = w;
            if (offset != 0)
                offsets[items[index]] = offset;
        }
    }
    const bool animate = WindowsMotionSettings::AnimationsEnabled();
    for (const QPointer<TabItem>& shifted : drag->Shifted)
        if (shifted && !offsets.contains(shifted.data()))
            shifted->SlideTo(0, animate ? HeaderSlideMs : 0);
    std::erase_if(drag->Shifted, [](const QPointer<TabItem>& item) { return !item; });
    for (const auto& [item, offset] : offsets) {
        if (std::find(drag->Shifted.begin(), drag->Shifted.end(), item) == drag->Shifted.end())
            drag->Shifted.emplace_back(item);
        item->SlideTo(offset, animate ? HeaderSlideMs : 0);
    }
}

bool MainWindow::CancelTabDrag()
{
    m_pendingPress.reset();
    const std::shared_ptr<TabDrag> drag = m_session->ActiveTabDrag;
    if (!drag || drag->Window != this)
        return false;
    m_session->ActiveTabDrag.reset();
    m_justDragged = drag->TabId;
    if (drag->Drop && drag->Drop->Window && drag->Drop->TargetGroup && drag->Drop->TargetGroup->Tabs)
        drag->Drop->TargetGroup->Tabs->ShowTabDropMarker(std::nullopt);
    if (WorkTab* tab = TabDragFind(m_tabsById, drag->TabId); tab && tab->Item)
        tab->Item->SetDragOpacity(1);
    for (const QPointer<TabItem>& shifted : drag->Shifted)
        if (shifted)
            shifted->SlideTo(0, 0);
    if (drag->Preview)
        drag->Preview->hide();
    if (QWidget::mouseGrabber() == this)
        releaseMouse();
    if (QWidget::keyboardGrabber() == this)
        releaseKeyboard();
    return true;
}

bool MainWindow::CancelAnyTabDrag()
{
    if (CancelTabDrag())
        return true;
    const std::shared_ptr<TabDrag> drag = m_session->ActiveTabDrag;
    return drag && drag->Window && drag->Window != this && drag->Window->CancelTabDrag();
}

bool MainWindow::TabDragReleased(QMouseEvent* event)
{
    m_pendingPress.reset();
    const std::shared_ptr<TabDrag> drag = m_session->ActiveTabDrag;
    if (!drag || drag->Window != this || event->button() != Qt::LeftButton)
        return false;
    const QPoint screenPoint = event->globalPosition().toPoint();
    WorkTab* tab = TabDragFind(m_tabsById, drag->TabId);
    MainWindow* target = DropWindowAt(screenPoint);
    const std::optional<TabDrop> drop = target && tab ? target->TabDropAt(screenPoint, tab) : std::nullopt;
    CancelTabDrag();
    event->accept();
    if (!tab || !CanDragTab(tab))
        return true;
    const std::int64_t id = tab->Id;
    QPointer<MainWindow> targetWindow = drop ? drop->Window : nullptr;
    const std::int64_t groupId = drop && drop->TargetGroup ? drop->TargetGroup->Id : 0;
    const std::optional<std::int64_t> beforeId = drop && drop->Before ? std::optional(drop->Before->Id) : std::nullopt;
    const bool hasDrop = drop.has_value();
    const bool outside = target == nullptr;
    // The move runs once the pointer event is over: the header that received it moves with it.
    QTimer::singleShot(0, this, [this, id, targetWindow, groupId, beforeId, hasDrop, outside, screenPoint] {
        Run([=, this]() -> QCoro::Task<> {
            WorkTab* moving = TabDragFind(m_tabsById, id);
            if (!moving || !CanDragTab(moving))
                co_return;
            if (hasDrop) {
                if (!targetWindow)
                    co_return;
                Group* group = nullptr;
                for (Group* leaf : targetWindow->Groups())
                    if (leaf->Id == groupId)
                        group = leaf;
                if (!group)
                    co_return;
                WorkTab* before = beforeId ? TabDragFind(targetWindow->m_tabsById, *beforeId) : nullptr;
                TransferTab(moving, targetWindow, group, before);
            } else if (outside) {
                OpenTabWindow(moving, screenPoint);
            }
            co_return;
        });
    });
    return true;
}

bool MainWindow::ScrollTabDrag(QWheelEvent* event)
{
    const std::shared_ptr<TabDrag> drag = m_session->ActiveTabDrag;
    if (!drag || drag->Window != this)
        return false;
    const QPoint screenPoint = event->globalPosition().toPoint();
    MainWindow* target = DropWindowAt(screenPoint);
    if (!target || target->m_homeShown)
        return false;
    const QPoint point = target->mapFromGlobal(screenPoint);
    for (Group* group : target->Groups()) {
        if (!target->TabHeaderAt(group, point))
            continue;
        if (!group->Tabs->ScrollHeaderByWheel(QPointF(event->angleDelta()) / 120.0, false))
            return false;
        group->Tabs->UpdateHeaderLayout();
        // A new drop computed against the scrolled strip.
        drag->Drop.reset();
        UpdateTabDrag(screenPoint);
        return true;
    }
    return false;
}

void MainWindow::TransferTab(WorkTab* tab, MainWindow* target, Group* targetGroup, WorkTab* before)
{
    if (!tab || !target || tab == before || tab->IsBusy || tab->IsClosing() || tab->IsSaving() ||
        (tab->Content && tab->Content->HasPendingEdit()))
        return;
    if (!Owns(*tab))
        return;
    Group* group = targetGroup ? targetGroup : target->m_activeGroup;
    if (!group)
        return;
    if (target == this) {
        MoveTab(tab, group, before);
        return;
    }
    // Across windows the tab is made again in the target with its state; the editor's document
    // (and with it the undo history) moves as it is, with no wait in between, so no edit can
    // fall between the two windows. A log view is bound to its window: the target opens the
    // tab anew from its record (file, place in it, log settings) when it is selected.
    if (tab->IsTool() || target->m_isClosing || target->m_isClosed)
        return;
    std::optional<SessionTab> logRecord;
    if (tab->Content && tab->Content->View()) {
        logRecord = m_sessions->CaptureTabRecord(*tab);
        if (!logRecord)
            return;
    }
    const bool sameStorage = StorageCacheKey(SessionStorage()) == StorageCacheKey(target->SessionStorage());
    if (const std::optional<QString> refusal = TabTransfer::StoredDraftRefusal(*tab, sameStorage)) {
        SetStatus(*refusal);
        return;
    }
    std::optional<TabTransfer::RecoveryPair> pair;
    try {
        pair = TabTransfer::PrepareDetachedDraftRecovery(*target);
    } catch (const Platform::Error& error) {
        SetStatus(error.Message());
        return;
    }
    // Copies of a workspace share tab ids: a tab whose id the target already uses gets a new one,
    // so that neither tab is taken for the other later.
    std::int64_t id = tab->Id;
    const std::vector<WorkTab*> loaded = target->LoadedWorkspaceTabs();
    if (target->m_tabsById.contains(id) ||
        std::any_of(loaded.begin(), loaded.end(), [id](const WorkTab* other) { return other->Id == id; }))
        id = NextId();

    std::shared_ptr<TextEdit::TextDocument> document;
    if (tab->Editor && !logRecord)
        document = tab->Document;
    int caret = 0;
    int selectionStart = 0;
    int selectionLength = 0;
    QPointF scroll;
    if (tab->Editor) {
        TextEdit::TextArea* area = tab->Editor->TextArea();
        caret = area->Caret().Offset();
        if (const auto& selection = area->Selection())
            if (const std::optional<TextEdit::SelectionSegment> segment = selection->SurroundingSegment()) {
                selectionStart = segment->StartOffset;
                selectionLength = segment->Length();
            }
        scroll = tab->Editor->ScrollViewer()->Offset();
    }
    WorkTab* moved = target->AddTabTo(group, id, false);
    try {
        moved->Path = tab->Path;
        moved->CustomTitle = tab->CustomTitle;
        moved->IsPinned = tab->IsPinned;
        moved->UntitledName = tab->UntitledName;
        moved->DeferredTab = document ? std::nullopt : logRecord ? logRecord : tab->DeferredTab;
        if (moved->DeferredTab)
            moved->DeferredTab->Id = id;
        // What the content knows of its file and text goes along (format, revision, restored
        // edits, how it opens); a paged draft's record travels as the deferred entry: the
        // target's view opens it.
        if (tab->Content)
            moved->Content = tab->Content->MovedCopy(logRecord.has_value());
        moved->LastActivated = tab->LastActivated;
        ApplyTabColor(*moved, tab->Tint);
        if (document) {
            moved->Document = document;
            target->AttachEditor(moved);
            if (moved->Editor && moved->Editor->Document()) {
                const int length = moved->Editor->Document()->TextLength();
                if (selectionLength > 0 && selectionStart + selectionLength <= length)
                    moved->Editor->Select(selectionStart, selectionLength);
                else
                    moved->Editor->TextArea()->Caret().SetOffset(std::clamp(caret, 0, length));
                moved->Editor->ScrollViewer()->SetOffset(scroll);
            }
        }
        moved->Dirty = tab->Dirty;
        moved->RefreshHeaderMark();
        target->UpdateTab(moved);
        target->MoveTab(moved, group, before && target->Owns(*before) && before->Group == group ? before : nullptr);
    } catch (...) {
        // Only this very tab goes: the identity rule keeps any other tab of that id.
        target->RemoveTab(moved);
        throw;
    }
    // The source lets go of the tab last: its editor and watchers go, the document stays.
    tab->HandIdentityTo(*moved);
    RemoveTab(tab);
    if (pair)
        TabTransfer::RecordDetachedDraft(*m_session, id, *pair, std::nullopt);
    if (!sameStorage) {
        // The text is in no checkpoint of the target yet: the target writes one before the
        // source writes one without the tab, so a crash in between never loses it.
        // (Parameters, not captures: the coroutine outlives the lambda object.)
        target->Detach([](QPointer<MainWindow> source, QPointer<MainWindow> receiver) -> QCoro::Task<> {
            if (receiver)
                co_await receiver->SaveSessionAsync();
            if (source && !source->IsClosed())
                co_await source->SaveSessionAsync();
        }(QPointer<MainWindow>(this), QPointer<MainWindow>(target)));
    }
    target->activateWindow();
    target->raise();
    if (m_tabsById.empty() && !m_isClosing && isVisible())
        close();
}

} // namespace Velkaris::Demo
