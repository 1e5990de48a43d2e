#pragma once

#include "window/WorkspaceSession.h"

#include <QCoroTask>

#include <optional>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo {

class StorageService;
class WindowSessions;

// A secondary window's storage hands its saved drafts back to its workspace's primary storage
// when the window goes for good: they become closed tabs there, under ids of the primary
// session, and its archived drafts are copied along. Nothing is written before every check
// passed, and the primary checkpoint is written in one step.
class DetachedDrafts
{
public:
    explicit DetachedDrafts(WindowSessions& owner);

    static inline const QString UnreadableSource =
        QStringLiteral("Не удалось прочитать черновики закрываемого окна. Сеанс оставлен без изменений.");
    static inline const QString UnsavedDraft =
        QStringLiteral("Черновик вынесенной вкладки ещё не сохранён. Повторите закрытие окна.");
    static inline const QString PrimaryNotRestored =
        QStringLiteral("Основное окно не восстановило сеанс. Закройте его перед повторным закрытием этого окна.");
    static inline const QString UnreadablePrimary =
        QStringLiteral("Не удалось прочитать основной сеанс рабочего пространства для восстановления черновика.");
    static inline const QString PrimaryRestoring = QStringLiteral("Основное окно ещё не восстановило сеанс.");
    static inline const QString InvalidDraftText = QStringLiteral("Черновик не в кодировке UTF-8.");

    // `keep` none: the window closes; otherwise the storages the next start reopens (they
    // keep their drafts, and the storages handled here are added to it).
    QCoro::Task<> PreserveDetachedDraftsOnCloseAsync(std::optional<std::vector<const StorageService*>> keep);
    QCoro::Task<> MergeDetachedDraftsAsync(StorageService& source, std::vector<SessionTab> drafts, std::stop_token token);

private:
    WindowSessions& m_owner;
};

} // namespace Velkaris::Demo
