#pragma once

#include "window/MainWindow.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo {

class StorageService;
class WindowSessions;

// "Зашифровать копию вкладки…": writes the active editor tab's text into a new ".vke" file,
// then takes the plain text out of the program: every view of that document in every window
// closes, and the tab's closed entries, drafts, archived drafts and recent-file entry go.
// The file the tab came from stays as it is; no existing file is ever replaced.
class EncryptTab
{
public:
    explicit EncryptTab(WindowSessions& owner);

    // The longest text the command takes, in UTF-16 code units (the file format's byte limit
    // is checked again when encrypting).
    static constexpr qsizetype MaxTextCharacters = 33'554'432;

    static inline const QString NoEditorTab = QStringLiteral("Для шифрования откройте обычную текстовую вкладку.");
    static inline const QString BusyViews =
        QStringLiteral("Дождитесь завершения операции с вкладкой перед шифрованием.");
    static inline const QString Blocked =
        QStringLiteral("Шифрование недоступно до восстановления сеанса. Вкладка и история оставлены без изменений.");
    static inline const QString TooLarge = QStringLiteral("Максимальный размер текста для шифрования — 32 МиБ в UTF-8.");
    static inline const QString TargetExists =
        QStringLiteral("Файл уже существует. Выберите новое имя; шифрование не перезаписывает файлы.");
    static inline const QString TargetExtension =
        QStringLiteral("Для зашифрованной копии укажите имя с расширением .vke.");
    static inline const QString ChangedMeanwhile = QStringLiteral(
        "Зашифрованная копия сохранена. Вкладка изменена во время операции и оставлена открытой.");
    static inline const QString UnavailableMeanwhile = QStringLiteral(
        "Зашифрованная копия сохранена. Сеанс недоступен, вкладка и история оставлены без изменений.");
    static inline const QString Done =
        QStringLiteral("Зашифрованная копия сохранена. Исходная вкладка закрыта без истории.");
    static inline const QString CleanupFailedPrefix =
        QStringLiteral("Зашифрованная копия сохранена, но не удалось полностью очистить историю вкладки. ");
    static inline const QString PickerTitle = QStringLiteral("Сохранить зашифрованную копию");
    static inline const QString SuggestedName = QStringLiteral("Вкладка.vke");

    // One tab showing the document in one window (its shown workspace or a cached one).
    struct View
    {
        QPointer<MainWindow> Window;
        MainWindow::WorkTab* Tab = nullptr;
        std::int64_t Id = 0;
    };

    using TargetPicker = std::function<QCoro::Task<std::optional<QString>>()>;
    QCoro::Task<> EncryptActiveTabAsync();
    QCoro::Task<> EncryptActiveTabAsync(TargetPicker picker);
    QCoro::Task<std::optional<QString>> PickEncryptedTargetAsync();

    // Every tab of every open window whose editor shows the document, windows in the session's
    // order, tabs as each window's loaded workspaces list them.
    std::vector<View> AffectedViews(const TextEdit::TextDocument* document) const;
    bool EncryptionCleanupBlocked(const std::vector<View>& views) const;
    bool IsSessionUnavailable(const StorageService& storage) const;
    QCoro::Task<> CloseEncryptedViewsAsync(std::vector<View> views, View source, std::int64_t revision,
                                           std::shared_ptr<TextEdit::TextDocument> document,
                                           std::optional<QString> path, std::stop_token token);

    // Replaces the save picker (tests answer it); none: the real one.
    TargetPicker Picker;

private:
    // The tab map and storage the view's tab belongs to, cached views first; none when its
    // window no longer holds it.
    struct Home
    {
        std::map<std::int64_t, std::unique_ptr<MainWindow::WorkTab>>* Tabs = nullptr;
        StorageService* Storage = nullptr;
        bool Cached = false;
    };
    static std::optional<Home> FindHome(const View& view);
    static bool IsAlive(const View& view);

    WindowSessions& m_owner;
};

// Puts "Шифрование" (encrypt the active tab, decrypt a file) into the window's "Инструменты".
void InstallEncryptionMenu(MainWindow& window);

} // namespace Velkaris::Demo
