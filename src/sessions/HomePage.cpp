/*
 * Builds the home page: a search box over paged sections of recent files, closed files and drafts.
 * ShowHomeAsync loads the data, BuildPage creates the fixed frame, and Rebuild fills the rows,
 * running again whenever the query or a page number changes. File sizes are measured on the pool
 * through shared HomeSize objects kept in two caches, and rows and the draft summary wait on them.
 * BuildPage drops the panels, caches and recorded time labels, since they belong to the previous
 * page, while the set of collapsed sections outlives it. Callbacks that may run late check guarded
 * pointers or a generation number before touching widgets.
 */
#include "sessions/HomePage.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/LineNumbers.h"
#include "platform/Pool.h"
#include "sessions/ClosedTabs.h"
#include "sessions/HistoryForgetting.h"
#include "sessions/HistoryMenus.h"
#include "sessions/HistoryPreview.h"
#include "sessions/WindowSessions.h"
#include "storage/StorageService.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"
#include "tabs/DocumentTabs.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace Velkaris::Demo {

// One measured size shared by every row that shows it; rows that ask before it is known
// wait for it.
struct HomeSize
{
    // Tells "not measured yet" from "measured, but unknown"; Value is empty in both cases.
    bool Done = false;
    std::optional<std::int64_t> Value;
    std::vector<std::function<void()>> Waiters;

    void Finish(std::optional<std::int64_t> value)
    {
        Done = true;
        Value = value;
        // The waiters are moved out before any of them runs, so the member list is not being
        // walked if one asks for something else. It also frees them afterwards: a row's waiter
        // holds a reference to this same object, and that cycle would otherwise keep both alive.
        std::vector<std::function<void()>> waiting = std::move(Waiters);
        for (const auto& wake : waiting)
            wake();
    }
    // The callback may run before this returns, when the size is already known, so callers must
    // have everything it uses ready.
    void WhenDone(std::function<void()> wake)
    {
        if (Done)
            wake();
        else
            Waiters.push_back(std::move(wake));
    }
};

namespace {

// The label is created without a parent; the layout it is added to gives it one, and with that an
// owner.
QLabel* HomeMutedLabel(const QString& text, int pixelSize)
{
    auto* label = new QLabel(text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, FocusTheme::State().Muted.Color());
    label->setPalette(palette);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

// Shows the row's preview card while the pointer rests on it or the keyboard is on it.
class HomeRowHover final : public QObject
{
public:
    // Being a child of the row, the filter dies with it, which makes the plain m_row pointer
    // sufficient. The preview belongs to someone else and is held guarded.
    HomeRowHover(QWidget* row, HistoryPreview* preview, QString title, std::optional<QString> subtitle,
                 HistoryPreview::Preview read)
        : QObject(row), m_row(row), m_preview(preview), m_title(std::move(title)), m_subtitle(std::move(subtitle)),
          m_read(std::move(read))
    {
        row->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (!m_preview)
            return false;
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::FocusIn:
            m_preview->ShowBeside(m_row, m_title, m_subtitle, m_read);
            break;
        case QEvent::Leave:
        case QEvent::FocusOut:
        // A row taken off the page under a resting pointer gets this event, so its card does not
        // stay behind.
        case QEvent::Hide:
            m_preview->Hide();
            break;
        default:
            break;
        }
        // The filter only watches; returning false lets the button handle the event as usual.
        return false;
    }

private:
    QWidget* m_row;
    QPointer<HistoryPreview> m_preview;
    QString m_title;
    std::optional<QString> m_subtitle;
    HistoryPreview::Preview m_read;
};

// When the page goes while one of its controls has the keyboard, the focus returns to the
// window itself, so that what replaces the page (a new or reopened tab) may take it.
class HomeFocusReturn final : public QObject
{
public:
    HomeFocusReturn(QWidget* page, QWidget* window) : QObject(page), m_page(page), m_window(window)
    {
        page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && m_window) {
            QWidget* focused = QApplication::focusWidget();
            // Focus that is already outside the page is left where it is.
            if (focused && m_page->isAncestorOf(focused))
                m_window->setFocus(Qt::OtherFocusReason);
        }
        return false;
    }

private:
    QWidget* m_page;
    QPointer<QWidget> m_window;
};

// Both size caches and the duplicate check of the draft total use this key, so they agree on which
// names mean the same file.
QString HomeKey(const QString& key)
{
    return key.toLower();
}

} // namespace

HomePage::HomePage(WindowSessions& owner) : m_owner(owner) {}

HomePage::~HomePage() = default;

// Clock, when set, replaces the system time for the first row texts and for their later refreshes
// alike. Values are milliseconds since the epoch.
std::int64_t HomePage::NowMs() const
{
    return Clock ? Clock() : QDateTime::currentMSecsSinceEpoch();
}

QString HomePage::FormatHistorySize(std::int64_t bytes)
{
    return LineNumbers::FormatBinarySize(bytes, 6);
}

QString HomePage::WorkDetailsText(std::optional<std::int64_t> lineCount, std::optional<std::int64_t> lastWorkedMs,
                                  std::int64_t nowMs)
{
    QString text = HistoryMenus::DescribeWork(lineCount, lastWorkedMs, nowMs);
    qsizetype start = 0;
    // The description can begin with a separator meant to follow other text. Here it stands alone,
    // so "  ·  12" becomes "12", and a text of nothing but separators becomes empty.
    while (start < text.size() && (text[start].isSpace() || text[start] == u'·'))
        ++start;
    return text.mid(start);
}

bool HomePage::Matches(const QString& text, const QString& query)
{
    // A blank query trims to an empty string, which every text contains, so the full list is
    // shown.
    return text.contains(query.trimmed(), Qt::CaseInsensitive);
}

// Builds the draft section's summary from the sizes known so far, counting an unknown size as
// zero.
std::optional<QString> HomePage::GhostSummary(const std::vector<std::optional<std::int64_t>>& sizes,
                                              std::int64_t shown, std::int64_t archived)
{
    std::int64_t total = 0;
    bool allKnown = true;
    for (const auto& size : sizes) {
        allKnown = allKnown && size.has_value();
        total += size.value_or(0);
    }
    // Sizes of 1024 and unknown still give a total of 1024, but unknown sizes alone would claim
    // zero bytes, so no text is returned and the caller keeps the plain count. An empty list
    // counts as fully known and reports zero.
    if (!allKnown && total <= 0)
        return std::nullopt;
    // Once archived drafts are among those shown, the total is labelled as lying outside the
    // archive, since archived sizes are not part of the sum.
    if (archived == 0)
        return LineNumbers::Format(shown) + QStringLiteral("  ·  Всего ") + FormatHistorySize(total) +
               QStringLiteral(" на диске");
    return LineNumbers::Format(shown) + QStringLiteral("  ·  В архиве: ") + LineNumbers::Format(archived) +
           QStringLiteral("  ·  Вне архива: ") + FormatHistorySize(total);
}

bool HomePage::Shown() const
{
    return m_content && m_owner.Window().HomeShown();
}

// Returns null until BuildPage has created the section.
const HistoryPanel* HomePage::Panel(HistoryKind kind) const
{
    auto found = m_panels.find(kind);
    return found == m_panels.end() ? nullptr : &found->second;
}

// Loads the workspace catalog and the recent files, then builds the page if it is still wanted. A
// failed read of the recent files that counts as a user error does not stop the page; its message
// goes to the status line.
QCoro::Task<> HomePage::ShowHomeAsync()
{
    MainWindow& window = m_owner.Window();
    // The window can be closed during either wait, so this is checked after each one before
    // anything else of the window is used.
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    const std::stop_token token = window.WindowToken();
    if (!session->Catalog) {
        WorkspaceCatalogStore* catalogs = &session->CatalogStore();
        std::optional<WorkspaceCatalog> loaded;
        // Writing into a local by reference works because the local lives in the coroutine's
        // frame, which stays suspended until the pool is done.
        auto load = [catalogs, token, &loaded] { loaded = catalogs->Load(token); };
        co_await Platform::RunOnPool(load);
        if (!self)
            co_return;
        // Checked again, because another call may have set the catalog during the wait, and that
        // one must not be replaced.
        if (!session->Catalog && loaded)
            session->Catalog = std::make_shared<WorkspaceCatalog>(std::move(*loaded));
    }
    std::optional<QString> recentError;
    {
        StorageService* store = &session->DefaultStore();
        std::vector<RecentFileEntry> recent;
        std::exception_ptr failure;
        try {
            auto read = [store, token, &recent] { recent = store->RecentFiles().Get(token); };
            co_await Platform::RunOnPool(read);
        } catch (...) {
            // The error is only stored here, so the check for a closed window comes first and a
            // failure is not reported to a window that is gone.
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            // Unexpected errors go on to the caller; only user errors become a status text.
            if (!MainWindow::IsUserError(failure))
                std::rethrow_exception(failure);
            try {
                std::rethrow_exception(failure);
            } catch (const Platform::Error& error) {
                recentError = RecentFailedPrefix + error.Message();
            }
        } else {
            m_owner.History().SetRecentFiles(std::move(recent));
        }
    }
    // The user may have left the home page while the lists were loading; building it now would
    // also move the focus.
    if (!window.HomeShown() || window.IsClosed() || !window.HomePageWidget())
        co_return;
    BuildPage(recentError);
}

void HomePage::BuildPage(const std::optional<QString>& recentError)
{
    MainWindow& window = m_owner.Window();
    QWidget* page = window.HomePageWidget();
    // Deleting the old content at once also cuts the connections that use it or its children as
    // context, so its handlers cannot run against the new panels.
    if (m_content)
        delete m_content;
    // The panels point to widgets just deleted. Clearing them also returns each section to its
    // first page.
    m_panels.clear();
    // With empty caches, every opening of the page measures the files afresh, so sizes changed
    // since the last visit are picked up.
    m_fileSizes.clear();
    m_draftSizes.clear();
    // Numbers start over, so a late summary write from the previous page may carry a number that
    // is in use again. Its guarded content pointer is null by then, which still stops it.
    m_generation = 0;
    m_times.clear();
    m_measured = 0;
    // The page widget outlives its content, so a layout from an earlier build is reused.
    auto* outer = qobject_cast<QVBoxLayout*>(page->layout());
    if (!outer) {
        outer = new QVBoxLayout(page);
        outer->setContentsMargins(0, 0, 0, 0);
    }
    auto* content = new QWidget(page);
    content->setObjectName(QStringLiteral("HomePageContent"));
    content->setMaximumWidth(900);
    outer->addWidget(content, 1, Qt::AlignHCenter);
    m_content = content;
    new HomeFocusReturn(page, &window);
    auto* grid = new QVBoxLayout(content);
    grid->setContentsMargins(18, 18, 18, 18);
    grid->setSpacing(10);

    // The buttons' callbacks hold the window through a guarded pointer and do nothing once it is
    // gone.
    QPointer<MainWindow> owner(&window);
    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    auto* title = new QLabel(TitleText);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    title->setFont(titleFont);
    header->addWidget(title, 0, Qt::AlignVCenter);
    QPushButton* open = MainWindow::Button(QStringLiteral("Открыть…"), [owner] {
        if (owner)
            owner->Run([owner] { return owner->OpenDialogAsync(false, std::nullopt); });
    });
    open->setObjectName(QStringLiteral("HomeOpen"));
    StyleClasses::Add(open, StyleClass::FocusPrimary);
    header->addWidget(open);
    QPushButton* fresh = MainWindow::Button(QStringLiteral("Новый документ"), [owner] {
        if (!owner)
            return;
        owner->ShowGroups();
        owner->AddUntitledTab(QString(), true);
    });
    fresh->setObjectName(QStringLiteral("HomeNewDocument"));
    StyleClasses::Add(fresh, StyleClass::FocusQuiet);
    header->addWidget(fresh);
    // Decided once per build: without open tabs there is nothing to go back to.
    if (!window.TabsById().empty()) {
        QPushButton* back = MainWindow::Button(QStringLiteral("К вкладкам"), [owner] {
            if (owner)
                owner->ShowGroups();
        });
        back->setObjectName(QStringLiteral("HomeBackToTabs"));
        StyleClasses::Add(back, StyleClass::FocusQuiet);
        header->addWidget(back);
    }
    header->addStretch(1);
    grid->addLayout(header);

    auto* search = new QLineEdit();
    search->setObjectName(QStringLiteral("HomeSearch"));
    search->setPlaceholderText(SearchPlaceholder);
    search->setAccessibleName(SearchPlaceholder);
    search->setClearButtonEnabled(true);
    m_search = search;
    grid->addWidget(search);

    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* sectionsHost = new QWidget();
    auto* sections = new QVBoxLayout(sectionsHost);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(10);
    BuildSection(sections, HistoryKind::Recent, QStringLiteral("Недавние файлы"));
    BuildSection(sections, HistoryKind::Closed, QStringLiteral("Закрытые файлы"));
    BuildSection(sections, HistoryKind::Drafts, QStringLiteral("Призрачные вкладки"));
    sections->addStretch(1);
    scroll->setWidget(sectionsHost);
    grid->addWidget(scroll, 1);
    // The content is the context object, so the connection ends with this build of the page.
    QObject::connect(search, &QLineEdit::textChanged, content, [this] { Rebuild(); });

    window.HomeRefresh = [this] { RefreshTimes(); };
    // Needs m_search and all three panels in place, so it comes after the sections are built.
    Rebuild();
    // A status already pending wins over the recent files' error, which wins over the page title.
    window.SetStatus(window.PendingStatus().value_or(recentError.value_or(TitleText)));
    search->setFocus(Qt::OtherFocusReason);
}

// Creates one section with its header, an empty rows container and paging controls, and registers
// them as a panel. The rows themselves come later from FillHistory.
HistoryPanel* HomePage::BuildSection(QVBoxLayout* sections, HistoryKind kind, const QString& title)
{
    auto* section = new QFrame();
    section->setObjectName(QStringLiteral("HomeSection"));
    section->setFrameShape(QFrame::StyledPanel);
    section->setAccessibleName(title);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(8, 6, 8, 8);
    column->setSpacing(5);

    auto* toggle = new QPushButton();
    toggle->setObjectName(QStringLiteral("HomeSectionHeader"));
    toggle->setCheckable(true);
    toggle->setAccessibleName(title);
    StyleClasses::Add(toggle, StyleClass::FocusQuiet);
    auto* headerRow = new QHBoxLayout(toggle);
    headerRow->setContentsMargins(6, 4, 6, 4);
    headerRow->setSpacing(12);
    auto* titleLabel = new QLabel(title);
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);
    // The labels lie on top of the button, so the mouse has to pass through them for a click
    // anywhere on the header to toggle it.
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    QLabel* summary = HomeMutedLabel(QStringLiteral("0"), 12);
    summary->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(titleLabel, 1);
    headerRow->addWidget(summary, 0, Qt::AlignVCenter);
    // A push button takes its size hint from its own text and icon, not from a layout inside it.
    // Without this minimum the header would not make room for the larger title.
    toggle->setMinimumHeight(titleLabel->sizeHint().height() + 12);
    column->addWidget(toggle);

    auto* body = new QWidget();
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(5);
    auto* rows = new QWidget();
    auto* rowsColumn = new QVBoxLayout(rows);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(2);
    bodyColumn->addWidget(rows);
    auto* navigation = new QWidget();
    auto* navRow = new QHBoxLayout(navigation);
    navRow->setContentsMargins(0, 0, 0, 0);
    navRow->setSpacing(8);
    navRow->addStretch(1);
    // Created without an action; the clicks are connected below, once the panel they change
    // exists.
    QPushButton* back = MainWindow::Button(QStringLiteral("Назад"), nullptr);
    StyleClasses::Add(back, StyleClass::FocusQuiet);
    back->setAccessibleName(QStringLiteral("Назад: ") + title);
    QLabel* pageLabel = HomeMutedLabel(QString(), 12);
    QPushButton* next = MainWindow::Button(QStringLiteral("Дальше"), nullptr);
    StyleClasses::Add(next, StyleClass::FocusQuiet);
    next->setAccessibleName(QStringLiteral("Дальше: ") + title);
    navRow->addWidget(back);
    navRow->addWidget(pageLabel, 0, Qt::AlignVCenter);
    navRow->addWidget(next);
    bodyColumn->addWidget(navigation);
    column->addWidget(body);

    // The collapsed state is kept per kind outside the panels, so it survives a rebuilt page. It
    // is applied before the toggle is connected, so restoring it does not run the handler.
    const bool expanded = !m_collapsed.contains(kind);
    toggle->setChecked(expanded);
    body->setVisible(expanded);
    QObject::connect(toggle, &QPushButton::toggled, section, [this, kind, body](bool open) {
        body->setVisible(open);
        if (open)
            m_collapsed.erase(kind);
        else
            m_collapsed.insert(kind);
    });
    HistoryPanel& panel = m_panels[kind];
    panel = HistoryPanel{rows, summary, pageLabel, back, next, navigation, 0};
    // The handler looks the panel up by kind when clicked. It need not check the range, because
    // FillHistory clamps the page number.
    QObject::connect(back, &QPushButton::clicked, section, [this, kind] {
        --m_panels[kind].Page;
        Rebuild();
    });
    QObject::connect(next, &QPushButton::clicked, section, [this, kind] {
        ++m_panels[kind].Page;
        Rebuild();
    });
    sections->addWidget(section);
    return &panel;
}

// Replaces the rows of one section with those of its current page; row is called with indexes into
// the filtered list.
void HomePage::FillHistory(HistoryPanel& panel, std::size_t count, const std::function<QWidget*(std::size_t)>& row)
{
    // Rounds up, with at least one page. If PageSize were 10, 21 entries would give 30 / 10 = 3
    // pages, and no entries would still give 1.
    const std::int32_t pages = std::max<std::int32_t>(1, std::int32_t((count + PageSize - 1) / PageSize));
    // A narrower query can leave the page number past the end: page index 4 with three pages left
    // becomes 2.
    panel.Page = std::clamp(panel.Page, 0, pages - 1);
    QLayout* rows = panel.Rows->layout();
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, so a row whose own event is still being handled
            // is not destroyed under it. Hiding takes it off the screen right away and lets its
            // hover filter close the card.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the layout item to the caller, and deleting that item leaves the widget
        // alone.
        delete item;
    }
    // This is the plain count of matches; for drafts, Rebuild may later replace it with a text
    // that includes the total size.
    panel.Summary->setText(LineNumbers::Format(std::int64_t(count)));
    if (count == 0) {
        QLabel* empty = HomeMutedLabel(EmptyListText, panel.Summary->font().pixelSize() > 0 ? 13 : 13);
        empty->setContentsMargins(8, 4, 8, 4);
        empty->setAccessibleName(EmptyListText);
        rows->addWidget(empty);
    }
    const std::size_t first = std::size_t(panel.Page) * PageSize;
    // Only the shown page's rows are built, so files on other pages are not measured until someone
    // turns to them.
    for (std::size_t i = first; i < count && i < first + PageSize; ++i)
        rows->addWidget(row(i));
    panel.Navigation->setVisible(pages > 1);
    panel.PageLabel->setText(QString::number(panel.Page + 1) + QStringLiteral(" из ") + QString::number(pages));
    panel.PageLabel->setAccessibleName(panel.PageLabel->text());
    panel.Back->setEnabled(panel.Page > 0);
    panel.Next->setEnabled(panel.Page + 1 < pages);
}

QLabel* HomePage::WorkDetails(std::optional<std::int64_t> lineCount, std::optional<std::int64_t> lastWorkedMs)
{
    QLabel* label = HomeMutedLabel(WorkDetailsText(lineCount, lastWorkedMs, NowMs()), 12);
    label->setMaximumWidth(175);
    label->setObjectName(QStringLiteral("HomeRowDetails"));
    // A label without a time has nothing that ages, so RefreshTimes need not know about it.
    if (lastWorkedMs)
        m_times.push_back(TimeDetail{label, lineCount, *lastWorkedMs});
    return label;
}

void HomePage::RefreshTimes()
{
    // One reading of the clock serves all rows, so their ages agree with each other.
    const std::int64_t now = NowMs();
    for (const TimeDetail& detail : m_times)
        if (detail.Label)
            detail.Label->setText(WorkDetailsText(detail.LineCount, detail.LastWorkedMs, now));
}

// Returns the shared size for a key and starts measuring on the first request. The path is a
// function so that it is resolved only when the key is not cached yet.
HomePage::SizeTask HomePage::CachedSize(std::map<QString, SizeTask>& cache, const QString& key,
                                        std::function<std::optional<QString>()> path)
{
    const QString folded = HomeKey(key);
    if (auto found = cache.find(folded); found != cache.end())
        return found->second;
    auto size = std::make_shared<HomeSize>();
    // Stored before the measuring starts, so a second row asking meanwhile waits on the same
    // object instead of starting another read.
    cache[folded] = size;
    ++m_measured;
    std::optional<QString> file;
    try {
        file = path();
    } catch (const Platform::Error& error) {
        if (!error.IsUserError())
            throw;
    }
    // A path that cannot be resolved is finished as unknown at once, so rows and the total do not
    // wait for it.
    if (!file) {
        size->Finish(std::nullopt);
        return size;
    }
    // The size and path are parameters, not captures, because the coroutine runs on after this
    // temporary lambda is gone.
    [](SizeTask target, QString measured) -> QCoro::Task<> {
        std::optional<std::int64_t> length;
        auto measure = [measured, &length] {
            try {
                const Platform::FileInfo info = Platform::StatPath(measured);
                // A missing file stays unknown, which is different from an existing file of zero
                // bytes.
                if (info.Exists())
                    length = info.length;
            } catch (const Platform::Error& error) {
                if (!error.IsUserError())
                    throw;
            }
        };
        try {
            // Errors are swallowed so that Finish below is reached whatever happens; otherwise the
            // draft summary would wait for this size forever.
            co_await Platform::RunOnPool(measure);
        } catch (...) {
        }
        target->Finish(length);
    }(size, *file);
    return size;
}

HomePage::SizeTask HomePage::FileSize(const QString& path)
{
    return CachedSize(m_fileSizes, path, [path] { return std::optional<QString>(path); });
}

HomePage::SizeTask HomePage::DraftSize(const SessionTab& tab)
{
    // A tab without a draft gets its own finished, unknown size and leaves the cache untouched,
    // since there is no key to store it under.
    if (!tab.DraftRef) {
        auto none = std::make_shared<HomeSize>();
        none->Finish(std::nullopt);
        return none;
    }
    StorageService* storage = &m_owner.Window().SessionStorage();
    return CachedSize(m_draftSizes, *tab.DraftRef, [storage, tab] { return storage->Sessions().GetDraftPath(tab); });
}

// Builds one row of two buttons: a wide one that opens the entry and shows its preview card, and a
// small one that removes it. The row has no parent yet; the caller's layout adopts it together
// with the details label.
QWidget* HomePage::HistoryRow(const QString& title, const std::optional<QString>& subtitle, QLabel* details,
                              SizeTask size, MainWindow::Action open, const QString& actionText,
                              MainWindow::Action action, std::function<QCoro::Task<QString>(std::stop_token)> preview)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> owner(&window);
    auto* row = new QWidget();
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);

    auto* main = new QPushButton();
    main->setObjectName(QStringLiteral("HomeRow"));
    main->setAccessibleName(title);
    StyleClasses::Add(main, StyleClass::FocusQuiet);
    auto* grid = new QHBoxLayout(main);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setSpacing(10);
    auto* titleLabel = new ElidedLabel();
    titleLabel->SetText(title);
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    details->setAttribute(Qt::WA_TransparentForMouseEvents);
    QLabel* sizeLabel = HomeMutedLabel(QStringLiteral("—"), 12);
    sizeLabel->setObjectName(QStringLiteral("HomeRowSize"));
    sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeLabel->setFixedWidth(78);
    sizeLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(titleLabel, 1);
    grid->addWidget(details, 0, Qt::AlignVCenter);
    grid->addWidget(sizeLabel);
    // The height is set by hand for the same reason as in the section header: the button ignores
    // the labels laid inside it when it computes its size hint.
    main->setMinimumHeight(std::max(titleLabel->sizeHint().height(), details->sizeHint().height()) + 10);
    QObject::connect(main, &QPushButton::clicked, main, [owner, open] {
        if (owner)
            owner->Run(open);
    });
    new HomeRowHover(main, &m_owner.Preview(), title, subtitle, std::move(preview));
    QPointer<QLabel> shownSize(sizeLabel);
    // The row may be rebuilt before the measuring ends, hence the guarded label. An unknown size
    // leaves the dash in place, while zero bytes is a real value and is shown.
    size->WhenDone([shownSize, size] {
        if (shownSize && size->Value)
            shownSize->setText(FormatHistorySize(*size->Value));
    });

    auto* remove = new QPushButton();
    remove->setObjectName(QStringLiteral("HomeRowAction"));
    StyleClasses::Add(remove, StyleClass::FocusIcon);
    remove->setToolTip(actionText);
    remove->setAccessibleName(actionText + QStringLiteral(": ") + title);
    auto* cross = new PathGlyph(QStringLiteral("M 2,2 L 10,10 M 10,2 L 2,10"), QSize(12, 12),
                                [] { return FocusTheme::State().Muted.Color(); }, 1.65, true);
    cross->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* crossLayout = new QHBoxLayout(remove);
    crossLayout->setContentsMargins(6, 6, 6, 6);
    crossLayout->addWidget(cross, 0, Qt::AlignCenter);
    remove->setFixedSize(26, 26);
    QObject::connect(remove, &QPushButton::clicked, remove, [owner, action] {
        if (owner)
            owner->Run(action);
    });
    line->addWidget(main, 1);
    line->addWidget(remove, 0, Qt::AlignVCenter);
    return row;
}

// Serves both the closed files and the drafts that are not archived. The tab is captured by value,
// because the row's actions can run after the closed list has changed.
QWidget* HomePage::ClosedRow(const SessionTab& tab, const QString& title, SizeTask size)
{
    MainWindow& window = m_owner.Window();
    // Tabs with a file show their line count regardless of the setting; drafts without one follow
    // it.
    const bool showLines = tab.Path || window.Session()->Settings.ShowDraftLineCount;
    WindowSessions* sessions = &m_owner;
    StorageService* storage = &window.SessionStorage();
    // With a draft, removing the entry concerns saved text and not just a history line, so the
    // button is worded differently.
    const bool hasDraft = tab.DraftRef.has_value();
    return HistoryRow(
        title, tab.Path, WorkDetails(showLines ? tab.LineCount : std::nullopt, tab.LastWorkedMs), std::move(size),
        [sessions, tab] { return sessions->Closed().RestoreClosedCoreAsync(tab, false); },
        hasDraft ? QStringLiteral("Удалить сохранённый черновик") : QStringLiteral("Удалить из истории"),
        [sessions, tab] { return sessions->Forgetting().ForgetClosedTabAsync(tab); },
        HistoryPreview::ClosedPreview(window.ClosedTabs(), storage, tab.Id));
}

// Filters all lists by the query and refills the three sections. Does nothing while the page is
// not shown or not yet built.
void HomePage::Rebuild()
{
    if (!Shown() || !m_search)
        return;
    MainWindow& window = m_owner.Window();
    const QString query = m_search->text().trimmed();
    // The rows recorded here are about to be replaced; WorkDetails registers the new ones while
    // they are built.
    m_times.clear();
    WindowSessions* sessions = &m_owner;
    StorageService* storage = &window.SessionStorage();

    // References only: the lists stay as they are while the page is filled, and only the
    // rows of the shown pages copy their entries.
    const std::vector<RecentFileEntry> noRecent;
    // Without document tabs, the empty list above stands in for the recent files; it is a named
    // local so that the reference stays valid.
    DocumentTabs* tabs = DocumentTabs::Of(window);
    const std::vector<RecentFileEntry>& allRecent = tabs ? tabs->RecentFiles : noRecent;
    // These pointers lead into the original list and are good only during this call; whatever a
    // row keeps is copied from them.
    std::vector<const RecentFileEntry*> recent;
    for (const RecentFileEntry& entry : allRecent)
        if (Matches(entry.Path, query))
            recent.push_back(&entry);
    std::vector<std::pair<const SessionTab*, QString>> closed;
    for (const SessionTab& tab : *window.ClosedTabs()) {
        // Files are listed here by path. Tabs without one are left out, and those with a draft
        // enter the draft total below.
        if (!tab.Path)
            continue;
        QString name = m_owner.Closed().ClosedTabDisplayName(tab, nullptr);
        if (Matches(*tab.Path, query) || Matches(name, query))
            closed.emplace_back(&tab, std::move(name));
    }
    std::shared_ptr<const std::vector<DraftArchiveEntry>> archivedList;
    std::vector<DraftHistoryRef> ghosts;
    for (DraftHistoryRef& item : m_owner.Archive().DraftHistoryRefs(*storage, archivedList))
        if (Matches(item.Name, query))
            ghosts.push_back(std::move(item));

    FillHistory(m_panels[HistoryKind::Recent], recent.size(), [&](std::size_t i) {
        // The copy is what the row's callbacks hold, since they outlive both the pointer list and
        // possibly the entry itself.
        const RecentFileEntry entry = *recent[i];
        return HistoryRow(
            QFileInfo(entry.Path).fileName(), entry.Path, WorkDetails(entry.LineCount, entry.LastWorkedMs),
            FileSize(entry.Path), [sessions, entry] { return sessions->History().OpenRecentAsync(entry); },
            QStringLiteral("Удалить из недавних"),
            [sessions, path = entry.Path] { return sessions->Forgetting().ForgetRecentFileAsync(path); },
            HistoryPreview::RecentPreview(entry));
    });
    FillHistory(m_panels[HistoryKind::Closed], closed.size(), [&](std::size_t i) {
        return ClosedRow(*closed[i].first, closed[i].second, FileSize(*closed[i].first->Path));
    });
    // Counts archived items among the matches, so this figure follows the query just as the shown
    // count does.
    std::int64_t archivedCount = 0;
    for (const DraftHistoryRef& item : ghosts)
        archivedCount += item.Archive ? 1 : 0;
    const bool showLines = window.Session()->Settings.ShowDraftLineCount;
    FillHistory(m_panels[HistoryKind::Drafts], ghosts.size(), [&](std::size_t i) -> QWidget* {
        // The full item is made here, for rows on the current page only, while filtering needs no
        // more than the name.
        const DraftHistoryItem item = ghosts[i].Make();
        if (!item.Archive)
            return ClosedRow(item.Tab, item.Name, DraftSize(item.Tab));
        const DraftArchiveEntry entry = *item.Archive;
        // An archived draft's size is stored in its entry, so an already finished size is passed
        // and nothing is measured.
        auto known = std::make_shared<HomeSize>();
        known->Finish(entry.Bytes);
        const QString name = item.Name;
        return HistoryRow(
            item.Label(), std::nullopt, WorkDetails(showLines ? item.Tab.LineCount : std::nullopt, item.Tab.LastWorkedMs),
            known, [sessions, storage, entry] { return sessions->Archive().RestoreArchivedDraftAsync(storage, entry); },
            QStringLiteral("Удалить из архива"),
            [sessions, storage, entry, name]() -> QCoro::Task<> {
                // Question, when set, takes the place of the confirmation dialog. Nothing is
                // removed unless the answer is yes.
                QCoro::Task<bool> ask = sessions->Forgetting().Question
                                            ? sessions->Forgetting().Question(name)
                                            : sessions->Forgetting().ConfirmForgetDraftAsync(name, nullptr);
                const bool confirmed = co_await std::move(ask);
                if (!confirmed)
                    co_return;
                QCoro::Task<> remove = sessions->Archive().RemoveArchivedDraftAsync(storage, entry);
                co_await std::move(remove);
            },
            [storage, entry](std::stop_token token) -> QCoro::Task<QString> {
                QString text;
                auto read = [storage, entry, token, &text] { text = storage->DraftArchive().ReadPreview(entry, token); };
                co_await Platform::RunOnPool(read);
                co_return text;
            });
    });

    // The ghost total counts every closed draft file once, whatever the query shows.
    std::vector<SizeTask> sizes;
    std::set<QString> seen;
    // The insert comes last in the condition, so only drafts that qualify enter the set, and two
    // tabs sharing one draft add its size once.
    for (const SessionTab& tab : *window.ClosedTabs())
        if (!tab.Path && tab.DraftRef && seen.insert(HomeKey(*tab.DraftRef)).second)
            sizes.push_back(DraftSize(tab));
    // Each refill makes the summary writes of earlier ones outdated, so sizes that arrive late
    // cannot put back the counts of an old query.
    const std::uint32_t generation = ++m_generation;
    const std::int64_t shown = std::int64_t(ghosts.size());
    // Starts at the full number before any waiter is added. Sizes already known call back at once
    // inside the loop, and with three of them the count goes 2, 1, 0, so only the last one writes.
    auto remaining = std::make_shared<std::size_t>(sizes.size());
    QPointer<QLabel> summary = m_panels[HistoryKind::Drafts].Summary;
    QPointer<QWidget> content = m_content;
    auto write = [this, content, summary, sizes, generation, shown, archivedCount] {
        // The content is tested first, so once the page is torn down the check stops before the
        // generation is read through this.
        if (!content || !summary || generation != m_generation)
            return;
        std::vector<std::optional<std::int64_t>> values;
        for (const SizeTask& size : sizes)
            values.push_back(size->Value);
        // Without a text, the plain count from FillHistory stays.
        if (const std::optional<QString> text = GhostSummary(values, shown, archivedCount))
            summary->setText(*text);
    };
    // With no sizes there would be no waiter to trigger the write, so it is done directly.
    if (sizes.empty()) {
        write();
        return;
    }
    for (const SizeTask& size : sizes)
        size->WhenDone([remaining, write] {
            if (--*remaining == 0)
                write();
        });
}

} // namespace Velkaris::Demo
