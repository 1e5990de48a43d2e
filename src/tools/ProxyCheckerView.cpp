/*
 * Shows a proxy list editor beside a live table of results and runs the checks away from the
 * window's thread. Starting a run clears the old results and gives a copy of the input to a pool
 * task; the checks push into a shared queue, which a timer drains in small batches into the view's
 * result list. The list model holds only indexes into that list, so filtering and sorting rebuild
 * the indexes and leave the results in arrival order. A run's stop source both cancels it and
 * marks the view as busy, until the run's coroutine has drained the queue.
 */
#include "tools/ProxyCheckerView.h"

#include "platform/Errors.h"
#include "platform/Pool.h"
#include "textedit/TextEditor.h"
#include "textedit/document/Event.h"
#include "textedit/document/TextDocument.h"
#include "ui/FlowLayout.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"
#include "window/WindowWidgets.h"

#include <QAbstractListModel>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <QCoroTimer>

#include <algorithm>
#include <deque>
#include <mutex>

namespace Velkaris::Demo::Tools {

// Results handed over from the checker's threads; shared with a running check, which may
// outlive the view.
struct ProxyResultQueue
{
    // Several checking threads may call this at once. The result is copied in under the lock, so
    // the caller's object can go as soon as this returns.
    void Push(const ProxyCheckResult& result)
    {
        std::lock_guard lock(Mutex);
        Items.push_back(result);
    }
    // Does not wait for a result: an empty queue gives none, which lets the window's thread poll
    // it. Taking from the front keeps arrival order.
    std::optional<ProxyCheckResult> Pop()
    {
        std::lock_guard lock(Mutex);
        if (Items.empty())
            return std::nullopt;
        ProxyCheckResult result = std::move(Items.front());
        Items.pop_front();
        return result;
    }
    // While checks still push, the answer may be out of date at once. RunCheckAsync relies on it
    // only after the pool task has ended.
    bool Empty()
    {
        std::lock_guard lock(Mutex);
        return Items.empty();
    }

    // Guards Items; the three methods above take it for every access.
    std::mutex Mutex;
    std::deque<ProxyCheckResult> Items;
};

namespace {

const QString ProxyMonospaceFamilies = QStringLiteral("Cascadia Mono, Consolas, monospace");
// Shares of the width, not pixels. They add up to 7.1, so a row 710 pixels wide gets columns of
// about 255, 135, 120 and 200. The header's stretch factors come from the same numbers, which
// keeps captions above their cells.
constexpr double ProxyColumnWeights[4] = {2.55, 1.35, 1.2, 2.0};

QString ProxyProtocolName(ProxyProtocol protocol)
{
    switch (protocol) {
    case ProxyProtocol::Http:
        return QStringLiteral("HTTP");
    case ProxyProtocol::Https:
        return QStringLiteral("HTTPS");
    case ProxyProtocol::Socks5:
        return QStringLiteral("SOCKS5");
    }
    // Reached only by a value outside the enum.
    return {};
}

QString ProxyStatusText(ProxyCheckStatus status)
{
    switch (status) {
    case ProxyCheckStatus::Working:
        return QStringLiteral("Работает");
    case ProxyCheckStatus::Timeout:
        return QStringLiteral("Тайм-аут");
    case ProxyCheckStatus::Failed:
        return QStringLiteral("Ошибка");
    case ProxyCheckStatus::Invalid:
        break;
    }
    return QStringLiteral("Ошибка ввода");
}

QColor ProxyStatusColor(ProxyCheckStatus status)
{
    // The theme is read at each call, so the next repaint after a theme change picks up the new
    // colours. Failed and Invalid share the danger colour.
    auto& theme = FocusTheme::State();
    switch (status) {
    case ProxyCheckStatus::Working:
        return theme.Success.Color();
    case ProxyCheckStatus::Timeout:
        return theme.Warning.Color();
    default:
        return theme.Danger.Color();
    }
}

// The four cells of a row, in column order.
std::array<QString, 4> ProxyRowCells(const ProxyCheckResult& result)
{
    // Absent parts are left out instead of being joined as blanks: HTTP with an empty message and
    // the region DE gives "HTTP · DE".
    QStringList details;
    if (result.Protocol)
        details.append(ProxyProtocolName(*result.Protocol));
    if (!result.Message.isEmpty())
        details.append(result.Message);
    if (result.Region)
        details.append(*result.Region);
    // A row names only that the line had credentials, never which.
    const QString proxy = result.WithCredential ? result.Address + QStringLiteral(" (с логином)") : result.Address;
    // A dash stands for no measurement, so a measured delay of 0 still reads "0 мс".
    return {proxy, ProxyStatusText(result.Status),
            result.DelayMilliseconds ? QString::number(*result.DelayMilliseconds) + QStringLiteral(" мс")
                                     : QStringLiteral("—"),
            details.join(QStringLiteral(" · "))};
}

// Results without a delay go after every one with a delay; delays compare by the direction.
int ProxyCompareDelay(const ProxyCheckResult& a, const ProxyCheckResult& b, int direction)
{
    // A missing delay counts as 1 and a present one as 0, and the direction is deliberately not
    // applied: missing against 40 ms gives 1 in both directions, and two missing delays tie at 0.
    if (!a.DelayMilliseconds || !b.DelayMilliseconds)
        return (a.DelayMilliseconds ? 0 : 1) - (b.DelayMilliseconds ? 0 : 1);
    if (*a.DelayMilliseconds == *b.DelayMilliseconds)
        return 0;
    // For 40 against 90 this gives -1 ascending and 1 descending.
    return (*a.DelayMilliseconds < *b.DelayMilliseconds ? -1 : 1) * direction;
}

// The column rectangles of a row (or the header) of this width.
std::array<QRect, 4> ProxyColumns(const QRect& row)
{
    double total = 0;
    for (double weight : ProxyColumnWeights)
        total += weight;
    std::array<QRect, 4> columns;
    double left = row.left();
    for (int i = 0; i < 4; ++i) {
        const double width = row.width() * ProxyColumnWeights[i] / total;
        const int x = static_cast<int>(left);
        // The edges are summed as doubles and cut to whole pixels one by one, so each column
        // begins exactly where the previous one ended. A row 100 pixels wide from 0 gets widths
        // 35, 19, 17 and 29. The last column takes whatever remains; the + 1 is there because
        // QRect::right() is the last pixel inside the rectangle.
        const int right = i == 3 ? row.right() + 1 : static_cast<int>(left + width);
        columns[i] = QRect(x, row.top(), right - x, row.height());
        left += width;
    }
    return columns;
}

// A 1-pixel frame in the theme's border colour around its content.
class ProxyBorderFrame : public QWidget
{
public:
    explicit ProxyBorderFrame(QWidget* content)
    {
        auto* layout = new QVBoxLayout(this);
        // The margin keeps the content off the frame; a child paints over its parent and would
        // hide the line.
        layout->setContentsMargins(1, 1, 1, 1);
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(FocusTheme::State().Border.Color());
        // With a one-pixel pen drawRect reaches one pixel past the rectangle's width and height,
        // so the rectangle is shrunk to keep the right and bottom edges inside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// A filter button: its caption, and a border in the accent colour while its filter is on.
class ProxyFilterButton : public QPushButton
{
public:
    using QPushButton::QPushButton;
    void SetCurrent(bool current)
    {
        // RefreshCaptions calls this for every button after each drain that took results, so a
        // repaint is asked for only on a real change.
        if (m_current != current) {
            m_current = current;
            update();
        }
    }
    bool Current() const { return m_current; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        auto& theme = FocusTheme::State();
        painter.setPen(QPen(m_current ? theme.Accent.Color() : theme.Border.Color(), 1));
        painter.setBrush(underMouse() ? theme.Hover.Color() : theme.Field.Color());
        // The half-pixel inset centres the pen on whole pixels; on the integer edge an antialiased
        // line would spread over two pixels and be partly clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter.setPen(isEnabled() ? theme.Text.Color() : theme.Muted.Color());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // The button paints its own caption, so its size follows from the caption too: 10 pixels
        // on the left and right, 5 above and below.
        return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 10};
    }

private:
    bool m_current = false;
};

QLabel* ProxyMutedLabel(const QString& text)
{
    auto* label = new QLabel(text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, FocusTheme::State().Muted.Color());
    label->setPalette(palette);
    return label;
}

QLabel* ProxyTextLabel(const QString& text)
{
    auto* label = new QLabel(text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, FocusTheme::State().Text.Color());
    label->setPalette(palette);
    return label;
}

// A muted label beside its control; the label's text is the control's accessible name.
QWidget* ProxyLabelledField(const QString& label, QWidget* control)
{
    auto* field = new QWidget();
    auto* layout = new QHBoxLayout(field);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* text = ProxyMutedLabel(label);
    text->setBuddy(control);
    control->setAccessibleName(label);
    layout->addWidget(text);
    layout->addWidget(control);
    return field;
}

// "Пусто" counts as no value: the box then stands for its default.
int ProxyBoxValue(const QSpinBox* box, int fallback)
{
    // A spin box keeps its last valid number while its text is empty, so value() alone would use a
    // number the user has just deleted. A cleared time-out box gives the fallback of 5 seconds.
    return box->cleanText().trimmed().isEmpty() ? fallback : box->value();
}

} // namespace

// The visible results: rows referring to the view's list of all results.
class ProxyResultModel : public QAbstractListModel
{
public:
    // Refers to the view's vector and copies nothing. A result must be in that vector before its
    // index is added here, and the rows must be reset whenever the vector is cleared, or data()
    // would index past its end.
    explicit ProxyResultModel(const std::vector<ProxyCheckResult>& all, QObject* parent)
        : QAbstractListModel(parent), m_all(all)
    {
    }

    // This role gives the four cells as a string list. The role after it gives the status as an
    // int, so the delegate can pick a colour without reading the status text.
    static constexpr int CellRole = Qt::UserRole;

    int rowCount(const QModelIndex& parent) const override
    {
        // The list is flat: a valid parent is a row, and rows have no children.
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
            return {};
        // Two steps lead from a row to its result: with m_rows holding 0, 2 and 5, row 1 shows
        // result 2.
        const ProxyCheckResult& result = m_all[static_cast<std::size_t>(m_rows[static_cast<std::size_t>(index.row())])];
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            const auto cells = ProxyRowCells(result);
            return QStringList(cells.begin(), cells.end()).join(QStringLiteral(" · "));
        }
        if (role == CellRole) {
            const auto cells = ProxyRowCells(result);
            return QStringList(cells.begin(), cells.end());
        }
        if (role == CellRole + 1)
            return static_cast<int>(result.Status);
        return {};
    }

    const std::vector<int>& Rows() const { return m_rows; }

    void Append(int index)
    {
        const int row = static_cast<int>(m_rows.size());
        // Qt needs the begin call before the vector changes and the end call after it, so that
        // attached views can adjust. Announcing one row keeps the user's selection, which a reset
        // would lose.
        beginInsertRows({}, row, row);
        m_rows.push_back(index);
        endInsertRows();
    }

    void Insert(int position, int index)
    {
        // The position must lie between 0 and the row count; the row count itself means the end.
        beginInsertRows({}, position, position);
        m_rows.insert(m_rows.begin() + position, index);
        endInsertRows();
    }

    void Reset(std::vector<int> rows)
    {
        // Used when the order or the set of rows changes as a whole. The list drops its selection
        // and current row here.
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }

private:
    const std::vector<ProxyCheckResult>& m_all;
    std::vector<int> m_rows;
};

namespace {

// Paints a row as four one-line cells; each cell's full text is its tool tip.
class ProxyRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The header cells have the same margins of 8 and 2 pixels, so captions start at the same
    // offset as the text below them.
    static QRect TextRect(const QRect& cell) { return cell.adjusted(8, 2, -8, -2); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        auto& theme = FocusTheme::State();
        const QStringList cells = index.data(ProxyResultModel::CellRole).toStringList();
        const auto status = static_cast<ProxyCheckStatus>(index.data(ProxyResultModel::CellRole + 1).toInt());
        // The view goes on painting other rows with this painter, so the pen and font changed
        // below are put back at the end.
        painter->save();
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, theme.Selection.Color());
        else if (option.state & QStyle::State_MouseOver)
            painter->fillRect(option.rect, theme.Hover.Color());
        // The cells leave out the row's bottom pixel, where the separator line is drawn. Columns
        // depend only on the left edge and the width, so this does not shift them.
        const auto columns = ProxyColumns(option.rect.adjusted(0, 0, 0, -1));
        const QColor colors[4] = {theme.Text.Color(), ProxyStatusColor(status), theme.Text.Color(),
                                  theme.Muted.Color()};
        for (int i = 0; i < 4 && i < cells.size(); ++i) {
            const QFont font = i == 0 ? FocusTheme::FontFromFamilies(ProxyMonospaceFamilies, option.font.pointSizeF())
                                      : option.font;
            painter->setFont(font);
            painter->setPen(colors[i]);
            const QRect text = TextRect(columns[static_cast<std::size_t>(i)]);
            // Text too wide for its cell ends in an ellipsis instead of running into the next
            // column; helpEvent shows it in full.
            painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                              QFontMetrics(font).elidedText(cells[i], Qt::ElideRight, text.width()));
        }
        painter->setPen(theme.Border.Color());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // Text height, 2 pixels above and below as in TextRect, and 1 for the separator: a font 16
        // pixels high gives rows of 21. The height depends on the font alone, which the list's
        // uniform item sizes rely on.
        return {200, QFontMetrics(option.font).height() + 4 + 1};
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        if (event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QStringList cells = index.data(ProxyResultModel::CellRole).toStringList();
        // Computed from the same left edge and width as in paint, so the tip belongs to the cell
        // under the pointer.
        const auto columns = ProxyColumns(option.rect);
        for (int i = 0; i < 4 && i < cells.size(); ++i)
            if (columns[static_cast<std::size_t>(i)].contains(event->pos())) {
                QToolTip::showText(event->globalPos(), cells[i], view);
                return true;
            }
        return false;
    }
};

} // namespace

ProxyCheckerView::ProxyCheckerView(ProxyCheckEndpoints endpoints, QWidget* parent)
    : QWidget(parent), m_endpoints(std::move(endpoints)), m_queue(std::make_shared<ProxyResultQueue>())
{
    setObjectName(QStringLiteral("ProxyCheckerView"));
    // The endpoints are captured by value because the runner is copied into a pool task that can
    // still be running after the view is gone.
    m_runner = [endpoints = m_endpoints](const CheckRequest& request, const ProxyChecker::ResultCallback& report,
                                         std::stop_token token) {
        ProxyChecker::Check(request.Text, request.Protocol, request.Timeout, request.Parallelism, report,
                            std::move(token), request.LookUpRegion, endpoints);
    };
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 10, 10, 8);
    root->setSpacing(8);

    // The tool bar.
    auto* toolbar = new QWidget();
    auto* flow = new FlowLayout(8, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    toolbar->setLayout(flow);
    m_start = new QPushButton(QStringLiteral("Проверить"));
    StyleClasses::Add(m_start, QStringLiteral("focus-primary"));
    m_stop = new QPushButton(QStringLiteral("Остановить"));
    StyleClasses::Add(m_stop, QStringLiteral("focus-quiet"));
    m_protocol = new QComboBox();
    m_protocol->setObjectName(QStringLiteral("ProxyCheckerDefaultProtocol"));
    // The order must match the values of ProxyProtocol: Start casts the selected index straight to
    // the enum.
    m_protocol->addItems({QStringLiteral("HTTP"), QStringLiteral("HTTPS"), QStringLiteral("SOCKS5")});
    m_protocol->setCurrentIndex(0);
    m_protocol->setMinimumWidth(88);
    m_protocol->setToolTip(QStringLiteral("Протокол для строк без http://, https:// или socks5://"));
    m_timeout = new QSpinBox();
    m_timeout->setRange(1, 120);
    m_timeout->setValue(5);
    m_timeout->setSingleStep(1);
    m_timeout->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_timeout->setFixedWidth(48);
    m_parallelism = new QSpinBox();
    m_parallelism->setObjectName(QStringLiteral("ProxyCheckerParallelism"));
    // The upper bound is only what an int holds. Start lowers the number to the count of lines and
    // the checker caps it at MaxParallelChecks: 200 becomes 10 for ten lines, and at most 64 run
    // at once for a thousand.
    m_parallelism->setRange(1, 2'147'483'647);
    m_parallelism->setValue(8);
    m_parallelism->setSingleStep(1);
    m_parallelism->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_parallelism->setFixedWidth(48);
    m_parallelism->setToolTip(
        QStringLiteral("Не больше числа адресов. Высокая параллельность увеличивает нагрузку на сеть."));
    m_region = new QCheckBox(QStringLiteral("Проверять регион"));
    m_region->setObjectName(QStringLiteral("ProxyCheckerLookupRegion"));
    m_region->setToolTip(QStringLiteral("После проверки определяет регион выходного IP через ") +
                         ProxyCheckEndpoints::HostOf(m_endpoints.RegionAddress) +
                         QStringLiteral(". Запрос идёт через проверяемый прокси."));
    flow->addWidget(m_start);
    flow->addWidget(m_stop);
    flow->addWidget(ProxyLabelledField(QStringLiteral("Без схемы"), m_protocol));
    flow->addWidget(ProxyLabelledField(QStringLiteral("Тайм-аут, с"), m_timeout));
    flow->addWidget(ProxyLabelledField(QStringLiteral("Параллельно"), m_parallelism));
    flow->addWidget(m_region);
    root->addWidget(toolbar);

    // The input pane.
    auto* inputPane = new QWidget();
    auto* inputLayout = new QVBoxLayout(inputPane);
    inputLayout->setContentsMargins(0, 0, 0, 0);
    inputLayout->setSpacing(6);
    auto* inputHeader = new QHBoxLayout();
    inputHeader->setSpacing(8);
    QLabel* title = ProxyTextLabel(QStringLiteral("Список прокси"));
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    inputHeader->addWidget(title);
    inputHeader->addWidget(ProxyMutedLabel(QStringLiteral("По одному адресу на строку")));
    inputHeader->addStretch(1);
    inputLayout->addLayout(inputHeader);
    // The view owns the document and the editor gets a plain pointer to it, which fixes the order
    // of deletion in the destructor.
    m_document = std::make_unique<TextEdit::TextDocument>();
    m_input = new TextEdit::TextEditor();
    m_input->setObjectName(QStringLiteral("ProxyCheckerInput"));
    m_input->setAccessibleName(QStringLiteral("Список прокси"));
    m_input->SetDocument(m_document.get());
    m_input->SetWordWrap(false);
    m_input->SetFontFamily(ProxyMonospaceFamilies);
    m_input->SetFontSize(12);
    m_input->SetShowLineNumbers(true);
    // Runs once below for the initial colours and again at each theme change. With the view as the
    // connection's context, the calls end when the view does.
    const auto applyColours = [this] {
        auto& theme = FocusTheme::State();
        m_input->SetBackground(QBrush(theme.Editor.Color()));
        m_input->SetForeground(QBrush(theme.Text.Color()));
        m_input->SetLineNumbersForeground(QBrush(theme.Gutter.Color()));
        update();
    };
    applyColours();
    connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, this, applyColours);
    inputLayout->addWidget(new ProxyBorderFrame(m_input), 1);

    // The results pane.
    auto* resultsPane = new QWidget();
    auto* resultsLayout = new QVBoxLayout(resultsPane);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    resultsLayout->setSpacing(6);
    auto* filterRow = new QHBoxLayout();
    filterRow->setSpacing(6);
    // The loop index is the filter mode: 0 for all, 1 for working, 2 for the rest. Passes and
    // RefreshCaptions count on the same order.
    for (int mode = 0; mode < 3; ++mode) {
        auto* button = new ProxyFilterButton();
        m_filters[mode] = button;
        filterRow->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, mode] { SetFilter(mode); });
    }
    filterRow->addStretch(1);
    resultsLayout->addLayout(filterRow);
    auto* header = new QWidget();
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(0);
    m_sort = new QPushButton(QStringLiteral("Задержка ↕"));
    StyleClasses::Add(m_sort, QStringLiteral("focus-quiet"));
    QWidget* headerCells[4] = {ProxyTextLabel(QStringLiteral("Прокси")), ProxyTextLabel(QStringLiteral("Статус")),
                               m_sort, ProxyTextLabel(QStringLiteral("Регион / детали"))};
    for (int i = 0; i < 4; ++i) {
        auto* cell = new QWidget();
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(8, 2, 8, 2);
        cellLayout->addWidget(headerCells[i]);
        cellLayout->addStretch(1);
        // Without a minimum of zero, a long caption could hold its column wider than its share and
        // push the header out of line with the rows.
        cell->setMinimumWidth(0);
        headerCells[i]->setMinimumWidth(0);
        // Stretch factors are whole numbers, so the weights are scaled first; cast directly, they
        // would become 2, 1, 1 and 2.
        headerLayout->addWidget(cell, static_cast<int>(ProxyColumnWeights[i] * 100));
    }
    resultsLayout->addWidget(header);
    m_model = new ProxyResultModel(m_results, this);
    m_list = new QListView();
    m_list->setObjectName(QStringLiteral("ProxyCheckerResults"));
    m_list->setAccessibleName(QStringLiteral("Результаты проверки"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ProxyRowDelegate(m_list));
    // Lets the list measure one row instead of all of them, which matters when thousands of
    // results arrive.
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    resultsLayout->addWidget(m_list, 1);
    // Shares the pane with the list: RefreshCaptions shows one of the two and hides the other.
    m_empty = ProxyMutedLabel(QString());
    m_empty->setAlignment(Qt::AlignCenter);
    resultsLayout->addWidget(m_empty, 1);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setHandleWidth(4);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(inputPane);
    splitter->addWidget(resultsPane);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);
    root->addWidget(splitter, 1);

    // The footer.
    auto* footer = new QHBoxLayout();
    footer->setSpacing(8);
    m_status = new ElidedLabel();
    m_status->setObjectName(QStringLiteral("ProxyCheckerStatus"));
    m_status->SetColor([] { return FocusTheme::State().Muted.Color(); });
    const QString probeUrl = m_endpoints.ProbeAddress + QStringLiteral("/generate_204");
    SetStatusText(QStringLiteral("Проверка через ") + ProxyCheckEndpoints::HostOf(m_endpoints.ProbeAddress));
    m_status->setToolTip(QStringLiteral("Адрес проверки: ") + probeUrl);
    m_copy = new QPushButton(QStringLiteral("Копировать рабочие"));
    StyleClasses::Add(m_copy, QStringLiteral("focus-quiet"));
    m_copy->setToolTip(QStringLiteral("Копирует адреса со схемой и введёнными данными авторизации"));
    footer->addWidget(m_status, 1);
    footer->addWidget(m_copy);
    root->addLayout(footer);

    // Ticks only during a run: Start starts it, and RunCheckAsync or Dispose stops it.
    m_timer = new QTimer(this);
    m_timer->setInterval(DrainInterval);
    connect(m_timer, &QTimer::timeout, this, [this] { DrainQueue(); });
    connect(m_start, &QPushButton::clicked, this, [this] { Start(); });
    connect(m_stop, &QPushButton::clicked, this, [this] { Stop(); });
    connect(m_copy, &QPushButton::clicked, this, [this] { CopyWorking(); });
    connect(m_sort, &QPushButton::clicked, this, [this] { ToggleDelaySort(); });
    m_textChanged = m_input->TextChanged().Add([this] { UpdateControls(); });
    // These two calls come last because they read the model and nearly every control created
    // above.
    RefreshCaptions();
    UpdateControls();
}

ProxyCheckerView::~ProxyCheckerView()
{
    // Ends the text subscription and asks a running check to stop before any widget is deleted.
    Dispose();
    // The input goes before the document it shows.
    delete m_input;
    m_input = nullptr;
}

// Can be called ahead of the destructor, which calls it again; the flag makes the second call do
// nothing. It asks the check to stop and returns without waiting, since the pool task holds its
// own references to the queue and the stop state.
void ProxyCheckerView::Dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_textChanged.Disconnect();
    m_timer->stop();
    if (m_running)
        m_running->request_stop();
}

void ProxyCheckerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_focusedOnce) {
        m_focusedOnce = true;
        // The zero timer puts the focus change off until the show event has been handled. Only the
        // first show does this, so showing the view again leaves the focus alone.
        QTimer::singleShot(0, this, [this] {
            if (m_input)
                m_input->setFocus();
        });
    }
}

void ProxyCheckerView::Start()
{
    if (m_disposed || m_running)
        return;
    CheckRequest request;
    request.Text = m_document->Text();
    std::int32_t lines = 0;
    // Counting with the checker's own reader makes the total agree with the number of results to
    // expect: "a", a blank line and "b" count as 2. The empty token passed to it never fires.
    ProxyChecker::LineReader reader(request.Text);
    while (reader.Next({}))
        ++lines;
    if (lines == 0) {
        SetStatusText(QStringLiteral("Добавьте хотя бы один адрес"));
        return;
    }
    // A combo box with nothing selected reports -1, which becomes 0 and so HTTP.
    request.Protocol = static_cast<ProxyProtocol>(std::max(0, m_protocol->currentIndex()));
    request.Timeout = std::chrono::seconds(ProxyBoxValue(m_timeout, 5));
    // Lines is at least 1 here and so is the box's value, so the checker never gets a parallelism
    // of 0, which it would reject.
    request.Parallelism = std::min(ProxyBoxValue(m_parallelism, 8), lines);
    request.LookUpRegion = m_region->isChecked();

    // Must be set before UpdateControls, which reads it to lock the inputs, and before
    // RunCheckAsync, which takes its own reference from it.
    m_running = std::make_shared<std::stop_source>();
    m_total = lines;
    m_working = 0;
    // The results and the rows that index them are emptied back to back, with no event handled in
    // between. The queue needs no clearing, because the previous run emptied it before it released
    // m_running.
    m_results.clear();
    m_model->Reset({});
    RefreshCaptions();
    UpdateControls();
    RefreshProgress();
    m_timer->start();
    // A QCoro coroutine starts at once and goes on after its task object is destroyed, so dropping
    // the task here does not cancel the run. Errors from the check are caught inside the
    // coroutine.
    QCoro::Task<> running = RunCheckAsync(std::move(request));
    Q_UNUSED(running);
}

QCoro::Task<> ProxyCheckerView::RunCheckAsync(CheckRequest request)
{
    // The view may be deleted while this coroutine is suspended. What the pool task needs is
    // therefore copied into locals, and self is tested after each wait before a member is touched.
    QPointer<ProxyCheckerView> self(this);
    const std::shared_ptr<std::stop_source> running = m_running;
    const std::shared_ptr<ProxyResultQueue> queue = m_queue;
    const Runner runner = m_runner;
    bool failed = false;
    try {
        auto work = [runner, request, queue, token = running->get_token()] {
            // The callback holds the queue and not the view, so results that arrive after the view
            // is gone still have somewhere to go.
            const ProxyChecker::ResultCallback report = [queue](const ProxyCheckResult& result) { queue->Push(result); };
            runner(request, report, token);
        };
        co_await Platform::RunOnPool(work);
    } catch (const Platform::Error& error) {
        // A cancelled error is the expected end only if this run was asked to stop; without such a
        // request it counts as a failure like any other error.
        failed = !(error.Kind() == Platform::ErrorKind::Cancelled && running->stop_requested());
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    // From here the loop below drains the queue in the timer's place.
    m_timer->stop();
    // What is still queued is shown, a drain at a time, the window painting between drains.
    while (!m_disposed) {
        DrainQueue();
        if (queue->Empty())
            break;
        // Gives the event loop a turn. During it the view can be deleted or disposed, so both are
        // tested before the next drain.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self)
            co_return;
    }
    // Released only now: until this point Start refuses a new run, so two runs cannot mix their
    // results in the shared queue.
    if (m_running == running)
        m_running.reset();
    if (!m_disposed) {
        const QString counts =
            QString::number(m_results.size()) + QStringLiteral(" из ") + QString::number(m_total);
        // A requested stop takes precedence over a failure, giving for example "Остановлено · 12
        // из 40". A run that ended by itself keeps the progress text of its last drain.
        if (running->stop_requested())
            SetStatusText(QStringLiteral("Остановлено · ") + counts);
        else if (failed)
            SetStatusText(QStringLiteral("Проверка прервана · ") + counts);
        UpdateControls();
    }
    // Sent last, when m_running is already free, so a receiver may start another run. A disposed
    // view still sends it; a deleted one does not.
    Q_EMIT CheckEnded();
}

void ProxyCheckerView::Stop()
{
    if (!m_running)
        return;
    // The stop is only a request: m_running stays set until the coroutine has drained what was
    // already reported. Disabling the button shows at once that the press was taken.
    m_stop->setEnabled(false);
    m_running->request_stop();
}

// Moves results into the list until the queue is empty, DrainBatch of them were taken or
// DrainBudget has passed, whichever comes first. The time is tested after each result, so a drain
// of a non-empty queue takes at least one however slow it is. What remains waits for the next
// tick.
int ProxyCheckerView::DrainQueue()
{
    const auto started = std::chrono::steady_clock::now();
    int taken = 0;
    while (taken < DrainBatch) {
        std::optional<ProxyCheckResult> result = m_queue->Pop();
        if (!result)
            break;
        ++taken;
        if (result->Status == ProxyCheckStatus::Working)
            ++m_working;
        // Stored before AddVisible runs, because the model looks the result up by index. Indexes
        // also stay valid when the growing vector moves its elements, which pointers would not.
        m_results.push_back(std::move(*result));
        if (Passes(m_results.back()))
            AddVisible(static_cast<int>(m_results.size()) - 1);
        if (std::chrono::steady_clock::now() - started >= DrainBudget)
            break;
    }
    // Captions are refreshed once per drain, not per result, and a tick that took nothing leaves
    // the status text alone.
    if (taken > 0) {
        RefreshCaptions();
        RefreshProgress();
    }
    return taken;
}

bool ProxyCheckerView::Passes(const ProxyCheckResult& result) const
{
    switch (m_filter) {
    case 1:
        return result.Status == ProxyCheckStatus::Working;
    case 2:
        // Time-outs, failures and lines that did not parse all count as errors, in agreement with
        // the count in RefreshCaptions.
        return result.Status != ProxyCheckStatus::Working;
    default:
        return true;
    }
}

void ProxyCheckerView::AddVisible(int index)
{
    if (m_sortDirection == 0) {
        // Without sorting, rows are in arrival order and the newest result belongs at the end.
        m_model->Append(index);
        return;
    }
    // After every visible result that does not order after it: equal delays keep arrival order.
    const std::vector<int>& rows = m_model->Rows();
    const ProxyCheckResult& added = m_results[static_cast<std::size_t>(index)];
    // The search needs rows already ordered by this same comparison, which RebuildVisible and
    // earlier insertions here provide. Ascending with 20, 50 and 50 shown, a new 50 goes to
    // position 3. The comparator's first argument is the new index itself, so it is ignored in
    // favour of the captured result.
    const auto position = std::upper_bound(rows.begin(), rows.end(), index, [&](int, int row) {
        return ProxyCompareDelay(added, m_results[static_cast<std::size_t>(row)], m_sortDirection) < 0;
    });
    m_model->Insert(static_cast<int>(position - rows.begin()), index);
}

// Collects the passing indexes in arrival order and then sorts them stably, so equal delays end up
// in the order AddVisible would have given them. A list rebuilt in the middle of a run therefore
// matches one filled result by result.
void ProxyCheckerView::RebuildVisible()
{
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_results.size(); ++i)
        if (Passes(m_results[i]))
            rows.push_back(static_cast<int>(i));
    if (m_sortDirection != 0)
        std::stable_sort(rows.begin(), rows.end(), [this](int a, int b) {
            return ProxyCompareDelay(m_results[static_cast<std::size_t>(a)], m_results[static_cast<std::size_t>(b)],
                                     m_sortDirection) < 0;
        });
    m_model->Reset(std::move(rows));
    RefreshCaptions();
}

void ProxyCheckerView::SetFilter(int mode)
{
    // A mode out of range is moved to the nearest valid one, so 7 becomes 2.
    m_filter = std::clamp(mode, 0, 2);
    RebuildVisible();
}

void ProxyCheckerView::ToggleDelaySort()
{
    // The first press turns sorting on, ascending; later presses alternate between 1 and -1 and do
    // not go back to arrival order. Start leaves the direction alone, so it carries over to the
    // next run.
    m_sortDirection = m_sortDirection == 0 ? 1 : -m_sortDirection;
    m_sort->setText(m_sortDirection > 0 ? QStringLiteral("Задержка ↑") : QStringLiteral("Задержка ↓"));
    RebuildVisible();
}

void ProxyCheckerView::RefreshCaptions()
{
    const auto all = static_cast<std::int64_t>(m_results.size());
    m_filters[0]->setText(QStringLiteral("Все ") + QString::number(all));
    m_filters[1]->setText(QStringLiteral("Работают ") + QString::number(m_working));
    // Derived from the other two counts: 40 results with 12 working give 28. The captions count
    // all results, whatever the filter shows.
    m_filters[2]->setText(QStringLiteral("Ошибки ") + QString::number(all - m_working));
    for (int mode = 0; mode < 3; ++mode) {
        // The cast holds because the constructor puts nothing but ProxyFilterButton objects into
        // m_filters.
        static_cast<ProxyFilterButton*>(m_filters[mode])->SetCurrent(mode == m_filter);
        m_filters[mode]->updateGeometry();
    }
    const bool empty = m_model->Rows().empty();
    m_empty->setText(EmptyText());
    m_empty->setVisible(empty);
    m_list->setVisible(!empty);
    // Depends on all working results, not the visible ones, because CopyWorking ignores the
    // filter.
    m_copy->setEnabled(m_working > 0);
}

void ProxyCheckerView::RefreshProgress()
{
    SetStatusText(QStringLiteral("Проверено ") + QString::number(m_results.size()) + QStringLiteral(" из ") +
                      QString::number(m_total));
}

void ProxyCheckerView::UpdateControls()
{
    if (m_disposed)
        return;
    const bool running = m_running != nullptr;
    // Text made only of blank lines still enables the button; Start then finds no line and says so
    // in the status.
    m_start->setEnabled(!running && m_document && !m_document->Text().isEmpty());
    // A stop already requested keeps the button off even if something else refreshes the controls
    // before the run has ended.
    m_stop->setEnabled(running && !m_running->stop_requested());
    m_protocol->setEnabled(!running);
    m_timeout->setEnabled(!running);
    m_parallelism->setEnabled(!running);
    m_region->setEnabled(!running);
    // Locking the text during a run keeps the results' line numbers in step with the lines on
    // screen.
    m_input->SetIsReadOnly(running);
    m_copy->setEnabled(m_working > 0);
}

void ProxyCheckerView::CopyWorking()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    std::vector<const ProxyCheckResult*> working;
    // Only a working proxy carries this text, so its presence selects the rows to copy. The
    // pointers stay valid because m_results does not change within this method.
    for (const ProxyCheckResult& result : m_results)
        if (result.ProxyText)
            working.push_back(&result);
    // Results are stored as checks finish; sorting by line number brings back the order of the
    // input.
    std::stable_sort(working.begin(), working.end(),
                     [](const auto* a, const auto* b) { return a->LineNumber < b->LineNumber; });
    QStringList texts;
    for (const ProxyCheckResult* result : working)
        texts.append(*result->ProxyText);
    const QString joined = texts.join(QStringLiteral("\r\n"));
    clipboard->setText(joined);
    // The clipboard reports no failure of its own: what it holds afterwards tells.
    if (clipboard->text() != joined && !m_disposed)
        SetStatusText(QStringLiteral("Не удалось записать в буфер обмена"));
}

void ProxyCheckerView::SetStatusText(const QString& text)
{
    m_status->SetText(text);
    m_status->setAccessibleName(text);
}

QString ProxyCheckerView::StatusText() const
{
    return m_status->Text();
}

// Gives copies in the order shown, so the caller is unaffected when a later drain moves the stored
// results or a new run clears them.
std::vector<ProxyCheckResult> ProxyCheckerView::VisibleResults() const
{
    std::vector<ProxyCheckResult> visible;
    for (int row : m_model->Rows())
        visible.push_back(m_results[static_cast<std::size_t>(row)]);
    return visible;
}

QString ProxyCheckerView::EmptyText() const
{
    // Start sets the total to at least 1, so 0 means that no run has begun. After that, an empty
    // list means that nothing has arrived yet or that the filter hides what did.
    return m_total == 0 ? QStringLiteral("Здесь появятся результаты") : QStringLiteral("Нет результатов");
}

} // namespace Velkaris::Demo::Tools
