#pragma once

#include "sessions/DraftArchiving.h"
#include "storage/RecentFileEntry.h"
#include "storage/SessionRecords.h"
#include "window/MainWindow.h"

#include <QCoroTask>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QLabel;

class QPushButton;
class QVBoxLayout;
class QWidget;

namespace Velkaris::Demo {

class WindowSessions;

enum class HistoryKind : std::int32_t { Recent = 0, Closed = 1, Drafts = 2 };

// The controls of one section that paging rewrites.
struct HistoryPanel
{
    QPointer<QWidget> Rows;
    QPointer<QLabel> Summary;
    QPointer<QLabel> PageLabel;
    QPointer<QPushButton> Back;
    QPointer<QPushButton> Next;
    QPointer<QWidget> Navigation;
    std::int32_t Page = 0;
};

// What a window shows in place of its tabs when nothing is open, or on request: recent
// files, closed files and ghost tabs, each paged by eight, filtered by one search box.
// Sizes are measured on the pool once per shown page; relative times are rewritten by the
// window's tick without measuring again.
class HomePage
{
public:
    explicit HomePage(WindowSessions& owner);
    ~HomePage();
    HomePage(const HomePage&) = delete;
    HomePage& operator=(const HomePage&) = delete;

    static constexpr int PageSize = 8;
    static inline const QString TitleText = QStringLiteral("История файлов");
    static inline const QString EmptyListText = QStringLiteral("Список пуст");
    static inline const QString SearchPlaceholder = QStringLiteral("Поиск по имени или пути");
    static inline const QString RecentFailedPrefix = QStringLiteral("Не удалось прочитать список недавних файлов. ");

    // Binary units up to "ПиБ", at most one decimal, decimal comma.
    static QString FormatHistorySize(std::int64_t bytes);
    // DescribeWork without the spaces and "·" it starts with.
    static QString WorkDetailsText(std::optional<std::int64_t> lineCount, std::optional<std::int64_t> lastWorkedMs,
                                   std::int64_t nowMs);
    // The search rule: trimmed, ordinal, ignoring case; an empty query matches everything.
    static bool Matches(const QString& text, const QString& query);
    // The ghost section's header once its sizes are known; none leaves the plain count.
    static std::optional<QString> GhostSummary(const std::vector<std::optional<std::int64_t>>& sizes,
                                               std::int64_t shown, std::int64_t archived);

    // Builds the page into the window's home page and shows it.
    QCoro::Task<> ShowHomeAsync();
    // Rebuilds the shown page in place (history or settings changed); keeps pages and caches.
    void Rebuild();
    // Rewrites the relative times of the rows on screen.
    void RefreshTimes();

    bool Shown() const;
    const std::set<HistoryKind>& CollapsedSections() const { return m_collapsed; }
    const HistoryPanel* Panel(HistoryKind kind) const;
    QLineEdit* SearchBox() const { return m_search; }
    // How many sizes were measured for the shown page (each is measured at most once).
    int SizesMeasured() const { return m_measured; }

    // The page's clock in Unix milliseconds (tests move it); none: the system clock.
    std::function<std::int64_t()> Clock;

private:
    struct TimeDetail
    {
        QPointer<QLabel> Label;
        std::optional<std::int64_t> LineCount;
        std::int64_t LastWorkedMs = 0;
    };
    using SizeTask = std::shared_ptr<struct HomeSize>;

    std::int64_t NowMs() const;
    void BuildPage(const std::optional<QString>& recentError);
    HistoryPanel* BuildSection(QVBoxLayout* sections, HistoryKind kind, const QString& title);
    void FillHistory(HistoryPanel& panel, std::size_t count, const std::function<QWidget*(std::size_t)>& row);
    QWidget* HistoryRow(const QString& title, const std::optional<QString>& subtitle, QLabel* details, SizeTask size,
                        MainWindow::Action open, const QString& actionText, MainWindow::Action action,
                        std::function<QCoro::Task<QString>(std::stop_token)> preview);
    QLabel* WorkDetails(std::optional<std::int64_t> lineCount, std::optional<std::int64_t> lastWorkedMs);
    SizeTask CachedSize(std::map<QString, SizeTask>& cache, const QString& key, std::function<std::optional<QString>()> path);
    SizeTask FileSize(const QString& path);
    SizeTask DraftSize(const SessionTab& tab);
    QWidget* ClosedRow(const SessionTab& tab, const QString& title, SizeTask size);

    WindowSessions& m_owner;
    std::set<HistoryKind> m_collapsed;
    QPointer<QWidget> m_content;
    QPointer<QLineEdit> m_search;
    std::map<HistoryKind, HistoryPanel> m_panels;
    std::map<QString, SizeTask> m_fileSizes;
    std::map<QString, SizeTask> m_draftSizes;
    std::uint32_t m_generation = 0;
    std::vector<TimeDetail> m_times;
    int m_measured = 0;
};

} // namespace Velkaris::Demo
