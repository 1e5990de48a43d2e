// "Фильтр по уровню…": a log tab opens its view's own level panel; an editor tab gets a level
// filter over its editor, placed in the editor's grid and given the keyboard focus, and
// disposed of when the user closes it or the editor goes.

#include "tabs/DocumentTabs.h"

#include "logs/EditorLogFilter.h"
#include "logs/LogLevelFilterPanel.h"
#include "tabs/DocumentContent.h"
#include "tabs/LogView.h"
#include "textedit/TextEditor.h"

#include <QGridLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace Velkaris::Demo {

void DocumentTabs::ShowLevelFilter(MainWindow::WorkTab* tab)
{
    if (!CurrentTab(tab))
        return;
    if (tab->Content && tab->Content->View()) {
        const auto view = TabLogView(*tab);
        if (view && view->CanFilterLevels()) {
            view->OpenLevelFilter();
            return;
        }
        m_window.SetStatus(QStringLiteral("Фильтр уровней недоступен для этой вкладки."));
        return;
    }
    TextEdit::TextEditor* editor = tab->Editor.data();
    if (editor == nullptr)
        return;
    QWidget* grid = editor->parentWidget();
    auto* layout = grid ? qobject_cast<QGridLayout*>(grid->layout()) : nullptr;
    if (layout == nullptr)
        return;
    const std::int64_t id = tab->Id;
    if (const auto found = m_editorLevelFilters.find(id); found != m_editorLevelFilters.end()) {
        if (QPushButton* first = found->second->Panel()->Toggle(Logs::LogLevel::Fatal))
            first->setFocus(Qt::OtherFocusReason);
        return;
    }
    QPointer<MainWindow> owner(&m_window);
    // Closing runs inside the panel's own click: the filter goes once that click is over.
    auto close = [this, owner, id] {
        QTimer::singleShot(0, owner.data(), [this, owner, id] {
            if (!owner)
                return;
            const auto found = m_editorLevelFilters.find(id);
            if (found == m_editorLevelFilters.end())
                return;
            std::shared_ptr<Logs::EditorLogFilter> filter = found->second;
            m_editorLevelFilters.erase(found);
            filter->Dispose();
            if (MainWindow::WorkTab* current = owner->TabsById().count(id) ? owner->TabsById().at(id).get() : nullptr;
                current && current->Editor)
                current->Editor->setFocus(Qt::OtherFocusReason);
        });
    };
    auto changed = [this, owner, id] {
        if (!owner)
            return;
        const auto found = owner->TabsById().find(id);
        if (found != owner->TabsById().end())
            UpdateStatus(found->second.get());
    };
    auto filter = std::make_shared<Logs::EditorLogFilter>(*editor, nullptr, std::move(close), std::move(changed));
    layout->addWidget(filter->Panel(), 1, 0, 1, 2);
    layout->addWidget(filter->Host(), 2, 0, 1, 2);
    m_editorLevelFilters[id] = filter;
    std::weak_ptr<Logs::EditorLogFilter> weak = filter;
    DocumentContentFor(*tab).Disposers.push_back([this, id, weak] {
        const auto found = m_editorLevelFilters.find(id);
        if (found != m_editorLevelFilters.end() && found->second == weak.lock())
            m_editorLevelFilters.erase(found);
        if (std::shared_ptr<Logs::EditorLogFilter> alive = weak.lock())
            alive->Dispose();
    });
    if (QPushButton* first = filter->Panel()->Toggle(Logs::LogLevel::Fatal))
        first->setFocus(Qt::OtherFocusReason);
}

} // namespace Velkaris::Demo
