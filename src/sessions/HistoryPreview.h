#pragma once

#include "storage/RecentFileEntry.h"
#include "storage/SessionRecords.h"

#include <QCoroTask>
#include <QFrame>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

#include <QAction>
class QLabel;
class QMenu;

namespace Velkaris::Demo {

class StorageService;

// The preview card of history entries: the entry's title, its path and the first lines of
// its content, shown beside the menu item under the pointer or the keyboard. The content is
// read on the pool only while the card shows that item; hiding the card cancels the read.
class HistoryPreview final : public QObject
{
public:
    // Produces the card's text; runs its blocking part on the pool and honours the token.
    using Preview = std::function<QCoro::Task<QString>(std::stop_token)>;

    static inline const QString LoadingText = QStringLiteral("Загрузка…");
    static inline const QString UnavailableText = QStringLiteral("Содержимое недоступно.");
    static inline const QString EmptyText = QStringLiteral("Пустой документ.");
    static inline const QString EncryptedMessage = QStringLiteral("Файл зашифрован.");
    // Files above this size are previewed leniently (invalid bytes and NUL replaced).
    static constexpr std::int64_t StrictPreviewLimit = 52'428'800;

    explicit HistoryPreview(QWidget* window);
    ~HistoryPreview() override;

    // Gives a menu item its card; the menu's hovering opens it.
    void AttachHistoryPreview(QMenu* menu, QAction* item, const QString& title, const std::optional<QString>& subtitle,
                              Preview preview);
    // Forgets the cards of items about to go (a card showing for one of them hides).
    void Detach(const QList<QAction*>& items);
    // Shows the item's card beside its menu, or hides the card (nullptr).
    void ShowFor(QMenu* menu, QAction* item);
    void Hide();
    // Shows a card below a widget (a home page row), or hides the card (nullptr).
    void ShowBeside(QWidget* anchor, const QString& title, const std::optional<QString>& subtitle, Preview preview);

    // The card (created on first use) and what it shows now.
    QFrame* Card() const { return m_card; }
    QString ContentText() const;
    bool IsShown() const;

    // Readers of the card's text. Blocking; run them on the pool.
    static QString ReadHistoryFilePreview(const QString& path, std::optional<TextEncodingKind> encoding,
                                          const std::stop_token& token, bool lenient, bool draft);
    static QString ReadRecentPreview(const RecentFileEntry& entry, const std::stop_token& token);
    // The closed tab's draft when it has one (through the storage's checked resolution), else
    // its file.
    static QString ReadClosedPreview(const StorageService& storage, const SessionTab& tab, const std::stop_token& token);

    static Preview RecentPreview(RecentFileEntry entry);
    // Looks the entry up in the closed list when the card opens (gone: unavailable).
    static Preview ClosedPreview(std::shared_ptr<std::vector<SessionTab>> closedTabs, StorageService* storage,
                                 std::int64_t tabId);

private:
    struct Attached
    {
        QString Title;
        std::optional<QString> Subtitle;
        Preview Read;
    };
    void EnsureCard();
    void ShowCard(const Attached& attached, QPoint at);

    QPointer<QWidget> m_window;
    QPointer<QFrame> m_card;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QLabel* m_content = nullptr;
    std::map<const QAction*, Attached> m_attached;
    QPointer<QAction> m_shownItem;
    QPointer<QWidget> m_shownWidget;
    std::shared_ptr<std::stop_source> m_reading;
};

} // namespace Velkaris::Demo
