#pragma once

#include "storage/SessionRecords.h"

#include <QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace Velkaris::Demo {

class WindowSessions;

// Takes entries out of the file history: a recent file at once; a closed tab after a
// question when its draft is the only copy of its text.
class HistoryForgetting
{
public:
    explicit HistoryForgetting(WindowSessions& owner) : m_owner(owner) {}

    static inline const QString RemovedStatus = QStringLiteral("Запись удалена.");
    static inline const QString RemovedDraftKeptStatus =
        QStringLiteral("Запись удалена. Файл черновика пока остаётся в профиле.");
    static inline const QString QuestionTitle = QStringLiteral("Удалить черновик?");

    QCoro::Task<> ForgetRecentFileAsync(QString path);
    QCoro::Task<> ForgetClosedTabAsync(SessionTab tab);
    // True when the user chose "Удалить".
    QCoro::Task<bool> ConfirmForgetDraftAsync(QString name, QWidget* owner);

    // Answers the question instead of the dialog (tests); none shows the dialog.
    std::function<QCoro::Task<bool>(QString)> Question;

private:
    WindowSessions& m_owner;
};

} // namespace Velkaris::Demo
