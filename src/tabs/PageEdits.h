#pragma once

#include "window/MainWindow.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace Velkaris::Demo {

class DocumentTabs;

// Unsaved page edits of a paged view are settled before the tab leaves that view (a mode
// switch, closing the tab or its window): a paged draft writes them without a question, a
// user's file asks "Изменения страницы".
class PageEdits
{
public:
    explicit PageEdits(DocumentTabs& tabs) : m_tabs(tabs) {}

    static inline const QString QuestionTitle = QStringLiteral("Изменения страницы");

    // True when the caller may go on (nothing pending, the edits saved or dropped); false when
    // it must stop (the question cancelled, a page save running, the edits still pending).
    // Errors of the save reach the caller.
    QCoro::Task<bool> ResolvePendingPageAsync(TabRef tab);

    // Replaces the question (tests answer it): none cancels, true saves, false drops.
    std::function<QCoro::Task<std::optional<bool>>(QString fileName)> Question;

private:
    QCoro::Task<std::optional<bool>> AskAsync(QString fileName);
    // After a save: the tab still shows a view with nothing pending.
    bool Settled(const TabRef& ref) const;

    DocumentTabs& m_tabs;
};

} // namespace Velkaris::Demo
