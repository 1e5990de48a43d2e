// The window's side of the document tabs: creating, opening, showing and closing editor
// tabs. These bodies are the first, plain form; the full document tabs (saving, reloading,
// drafts, log mode, search) replace them here without changing their callers.

#include "window/MainWindow.h"

#include "window/DocumentTabItem.h"
#include "window/DocumentTabsPort.h"

#include "editor/engine/OpenedFileText.h"
#include "platform/Errors.h"
#include "platform/Pool.h"
#include "ui/ApplicationStyleSheet.h"
#include "ui/FocusTheme.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QCoroSignal>
#include <QDialog>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace Velkaris::Demo {

namespace {

QString EndingName(LineEndingKind kind)
{
    switch (kind) {
    case LineEndingKind::Lf:
        return QStringLiteral("LF");
    case LineEndingKind::CrLf:
        return QStringLiteral("CRLF");
    case LineEndingKind::Cr:
        return QStringLiteral("CR");
    case LineEndingKind::Mixed:
        return QStringLiteral("Mixed");
    }
    return ToString(kind);
}

MainWindow::DocumentTabsFactory& TabsFactory()
{
    static MainWindow::DocumentTabsFactory factory;
    return factory;
}

} // namespace

void MainWindow::SetDocumentTabsFactory(DocumentTabsFactory factory)
{
    TabsFactory() = std::move(factory);
}

DocumentTabsPort* MainWindow::DocumentTabs()
{
    if (!m_documentTabsMade) {
        m_documentTabsMade = true;
        if (TabsFactory())
            m_documentTabs = TabsFactory()(*this);
    }
    return m_documentTabs.get();
}

MainWindow::WorkTab* MainWindow::AddUntitledTab(const QString& text, bool select)
{
    if (DocumentTabsPort* port = DocumentTabs())
        return port->AddUntitledTab(text, select);
    WorkTab* tab = AddTabTo(m_activeGroup, std::nullopt, false);
    ++m_untitledCounter;
    tab->UntitledName = m_untitledCounter == 1 ? UntitledTitle : UntitledTitle + u' ' + QString::number(m_untitledCounter);
    tab->Document = std::make_shared<TextEdit::TextDocument>(text);
    AttachEditor(tab);
    tab->Dirty = !text.isEmpty();
    UpdateTab(tab);
    if (select) {
        Select(tab);
        QueueEditorFocus(tab, nullptr);
    }
    return tab;
}

void MainWindow::AttachEditor(WorkTab* tab)
{
    if (!tab->Document)
        tab->Document = std::make_shared<TextEdit::TextDocument>();
    if (DocumentTabsPort* port = DocumentTabs()) {
        port->AttachEditor(tab, tab->Document, true);
        return;
    }
    auto* editor = new TextEdit::TextEditor();
    editor->setObjectName(QStringLiteral("TabEditor"));
    editor->SetDocument(tab->Document.get());
    editor->SetWordWrap(m_wordWrap);
    editor->SetFontFamily(SelectedFont().value_or(FocusTheme::EditorFontFamily()));
    editor->SetFontSize(m_fontSize);
    editor->SetShowLineNumbers(true);
    tab->Editor = editor;
    tab->Item->SetContent(editor);
    // Any edit makes the tab unsaved until the document tabs keep a save point.
    const std::int64_t id = tab->Id;
    auto connection = std::make_shared<TextEdit::EventConnection>(editor->TextChanged().Add([this, id] {
        auto found = m_tabsById.find(id);
        if (found == m_tabsById.end() || found->second->Dirty)
            return;
        found->second->Dirty = true;
        UpdateTab(found->second.get());
    }));
    tab->Disposers.push_back([connection] { connection->Disconnect(); });
}

void MainWindow::DetachEditor(WorkTab* tab)
{
    if (DocumentTabsPort* port = DocumentTabs()) {
        port->DetachEditor(tab);
        return;
    }
    std::vector<std::function<void()>> disposers;
    disposers.swap(tab->Disposers);
    for (auto& dispose : disposers)
        if (dispose)
            dispose();
}

QCoro::Task<> MainWindow::OpenPathsAsync(QStringList paths, std::optional<FileOpenMode> logMode,
                                         std::optional<TextEncodingKind> encoding)
{
    if (DocumentTabsPort* port = DocumentTabs()) {
        std::optional<bool> asLog;
        if (logMode)
            asLog = *logMode == FileOpenMode::Log;
        std::shared_ptr<DocumentTabsPort> keep = m_documentTabs;
        co_await port->OpenPathsAsync(std::move(paths), asLog, encoding);
        co_return;
    }
    QPointer<MainWindow> self(this);
    const std::stop_token token = WindowToken();
    std::exception_ptr lastFailure;
    for (const QString& path : paths) {
        // An open tab of the same file and mode is selected instead.
        WorkTab* existing = nullptr;
        for (WorkTab* tab : TabsInVisualOrder())
            if (tab->Path == path && tab->OpenMode == logMode.value_or(FileOpenMode::Editor))
                existing = tab;
        if (existing) {
            Select(existing);
            continue;
        }
        try {
            std::optional<Editor::OpenedFileText> read;
            auto readFile = [&] { read = Editor::OpenedFileText::ReadAsync(path, encoding, token); };
            co_await Platform::RunOnPool(readFile);
            Editor::OpenedFileText& opened = *read;
            if (!self || m_isClosed)
                co_return;
            WorkTab* tab = AddTabTo(m_activeGroup, std::nullopt, false);
            tab->Path = path;
            tab->OpenMode = FileOpenMode::Editor;
            tab->Format = opened.Format;
            tab->Stamp = opened.Stamp;
            tab->AutoDetectEncoding = !encoding.has_value();
            tab->DiskEncoding = encoding;
            tab->Document = std::make_shared<TextEdit::TextDocument>(std::move(opened.Text));
            AttachEditor(tab);
            UpdateTab(tab);
            Select(tab);
        } catch (...) {
            // One unreadable file does not keep the others closed; the last failure is shown.
            if (!IsUserError(std::current_exception()))
                throw;
            lastFailure = std::current_exception();
        }
    }
    if (lastFailure)
        std::rethrow_exception(lastFailure);
}

void MainWindow::RemoveTab(WorkTab* tab, std::map<std::int64_t, std::unique_ptr<WorkTab>>* map)
{
    const bool ownMap = !map || map == &m_tabsById;
    auto& tabs = map ? *map : m_tabsById;
    std::unique_ptr<WorkTab> owned;
    if (auto found = tabs.find(tab->Id); found != tabs.end() && found->second.get() == tab) {
        owned = std::move(found->second);
        tabs.erase(found);
    }
    tab->Cancellation.request_stop();
    if (DocumentTabsPort* port = DocumentTabs())
        port->ReleaseTab(tab);
    DetachEditor(tab);
    Group* group = tab->Group;
    if (tab->Item && tab->Item->Strip())
        tab->Item->Strip()->Remove(tab->Item);
    owned.reset();
    if (ownMap && group == m_activeGroup && !m_isClosed) {
        if (WorkTab* next = SelectedIn(group)) {
            ActivateTab(next);
        } else if (!m_homeShown) {
            SetCaption(std::nullopt);
            FormatTextLabel->clear();
        }
    }
}

void MainWindow::Select(WorkTab* tab)
{
    if (m_homeShown)
        ShowGroups();
    m_activeGroup = tab->Group;
    if (tab->Group->Tabs->SelectedItem() != tab->Item)
        tab->Group->Tabs->SetSelectedItem(tab->Item); // activates through the selection handler
    else
        ActivateTab(tab);
}

void MainWindow::UpdateTab(WorkTab* tab)
{
    // A colour set by a session restore shows with the header's next refresh.
    if (tab->Item)
        tab->Item->SetTint(tab->Tint.value_or(QColor()));
    // An editor attached or a mode changed: the toolbar follows the active tab.
    if (ToolbarHost && ToolbarHost->isVisible() && tab == ActiveTab())
        ToolbarRefresh(tab);
    if (DocumentTabsPort* port = DocumentTabs()) {
        port->UpdateTab(tab);
        return;
    }
    const QString title = tab->Title();
    DocumentTabItem* header = tab->Header();
    header->SetTitle(title, tab->Path.value_or(title));
    header->SetLineCount(QString(), false);
    tab->RefreshHeaderMark();
    header->SetPinned(tab->IsPinned);
    QString name = title;
    if (tab->IsPinned)
        name += QStringLiteral(", закреплено");
    if (tab->Dirty)
        name += QStringLiteral(", изменено");
    tab->Item->setAccessibleName(name);
    if (!m_homeShown && SelectedIn(m_activeGroup) == tab)
        UpdateStatus(tab);
}

void MainWindow::UpdateStatus(WorkTab* tab)
{
    // The toolbar follows the tab the status line shows.
    if (ToolbarHost && ToolbarHost->isVisible() && tab == ActiveTab())
        ToolbarRefresh(tab);
    if (DocumentTabsPort* port = DocumentTabs()) {
        port->UpdateStatus(tab);
        return;
    }
    SetCaption(tab->Header()->Title());
    if (!tab->Editor) {
        FormatTextLabel->clear();
        return;
    }
    FormatTextLabel->setText(DisplayName(tab->Format.Encoding) + QStringLiteral(" · ") + EndingName(tab->Format.Ending));
}

QCoro::Task<bool> MainWindow::TryCloseTabAsync(WorkTab* tab)
{
    if (DocumentTabsPort* port = DocumentTabs()) {
        std::shared_ptr<DocumentTabsPort> keep = m_documentTabs;
        co_return co_await port->TryCloseTabAsync(tab);
    }
    QPointer<MainWindow> self(this);
    const std::int64_t id = tab->Id;
    if (tab->IsClosing)
        co_return false;
    if (tab->Log && tab->LogHasPendingEdit) {
        SetStatus(QStringLiteral("Завершите сохранение или отмените правки страницы перед закрытием."));
        co_return false;
    }
    if (tab->Dirty) {
        tab->IsClosing = true;
        // Unsaved text is only dropped when the user says so.
        auto* text = new QLabel(QStringLiteral("Вкладка «") + tab->Title() + QStringLiteral("» содержит несохранённый текст."));
        text->setWordWrap(true);
        auto* close = FocusButton(new QPushButton(QStringLiteral("Закрыть")), false);
        StyleClasses::Remove(close, QStringLiteral("focus-quiet"));
        StyleClasses::Add(close, QStringLiteral("focus-danger"));
        close->setObjectName(QStringLiteral("CloseUnsavedConfirm"));
        auto* cancel = FocusButton(new QPushButton(QStringLiteral("Отмена")), false);
        cancel->setObjectName(QStringLiteral("CloseUnsavedCancel"));
        auto* content = new QWidget();
        QVBoxLayout* panel = DialogPanel({text});
        panel->addWidget(Row({close, cancel}));
        content->setLayout(panel);
        QPointer<QDialog> dialog = Dialog(QStringLiteral("Закрыть без сохранения?"), content, 430, false, this);
        dialog->setObjectName(QStringLiteral("CloseUnsavedDialog"));
        connect(close, &QPushButton::clicked, dialog.data(), [dialog] { dialog->done(QDialog::Accepted); });
        connect(cancel, &QPushButton::clicked, dialog.data(), [dialog] { dialog->done(QDialog::Rejected); });
        dialog->setWindowModality(Qt::WindowModal);
        dialog->show();
        cancel->setFocus(Qt::OtherFocusReason);
        const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
        if (dialog)
            dialog->deleteLater();
        if (!self)
            co_return false;
        auto found = m_tabsById.find(id);
        if (found == m_tabsById.end() || found->second.get() != tab)
            co_return false;
        if (answer != QDialog::Accepted) {
            tab->IsClosing = false;
            co_return false;
        }
    }
    tab->IsClosing = true;
    RemoveTab(tab);
    co_return true;
}

void MainWindow::QueueEditorFocus(WorkTab* tab, QWidget* focused)
{
    if (!tab->Editor && !tab->Log)
        return;
    // A log tab's content passes the focus on to the text it shows.
    QueueTabFocus(tab, focused, [](WorkTab* target) -> QWidget* {
        return target->Editor ? static_cast<QWidget*>(target->Editor->TextArea()) : target->Log;
    });
}

void MainWindow::QueueTabFocus(WorkTab* tab, QWidget* focused, std::function<QWidget*(WorkTab*)> chooser)
{
    if (DocumentTabsPort* port = DocumentTabs()) {
        port->QueueTabFocus(tab, focused, std::move(chooser));
        return;
    }
    const std::int64_t id = tab->Id;
    QTimer::singleShot(0, this, [this, id, chooser = std::move(chooser)] {
        auto found = m_tabsById.find(id);
        if (found == m_tabsById.end() || m_homeShown || SelectedIn(m_activeGroup) != found->second.get())
            return;
        if (QWidget* target = chooser(found->second.get()))
            target->setFocus(Qt::OtherFocusReason);
    });
}

std::vector<MainWindow::WorkTab*> MainWindow::TabsInVisualOrder() const
{
    // Each header's tab found once through a table, not by a walk over every tab per header:
    // a workspace of a hundred tabs is asked for its order several times a switch.
    QHash<const TabItem*, WorkTab*> byItem;
    byItem.reserve(qsizetype(m_tabsById.size()));
    for (const auto& [id, tab] : m_tabsById)
        if (tab->Item && !byItem.contains(tab->Item.data()))
            byItem.insert(tab->Item.data(), tab.get());
    std::vector<WorkTab*> tabs;
    tabs.reserve(m_tabsById.size());
    for (Group* leaf : Groups())
        for (TabItem* item : leaf->Tabs->Items())
            if (WorkTab* tab = byItem.value(item))
                tabs.push_back(tab);
    return tabs;
}

QCoro::Task<> MainWindow::RenameTabAsync(WorkTab* tab)
{
    if (DocumentTabsPort* port = DocumentTabs()) {
        std::shared_ptr<DocumentTabsPort> keep = m_documentTabs;
        co_await port->RenameTabAsync(tab);
        co_return;
    }
    QPointer<MainWindow> self(this);
    const std::int64_t id = tab->Id;
    const std::optional<QString> answer =
        co_await PromptAsync(QStringLiteral("Переименовать вкладку"),
                             QStringLiteral("Название вкладки. Оставьте поле пустым для автоматического названия."),
                             tab->CustomTitle.value_or(QString()));
    if (!self || !answer)
        co_return;
    auto found = m_tabsById.find(id);
    if (found == m_tabsById.end())
        co_return;
    WorkTab* renamed = found->second.get();
    renamed->CustomTitle = answer->isEmpty() ? std::nullopt : answer;
    // A tab not loaded yet is saved from its record: the title goes there too.
    if (renamed->DeferredTab)
        renamed->DeferredTab->CustomTitle = renamed->CustomTitle;
    if (renamed->PagedDraftTab)
        renamed->PagedDraftTab->CustomTitle = renamed->CustomTitle;
    UpdateTab(renamed);
    // The new title goes into the checkpoint at once.
    co_await SaveSessionAsync();
}

QCoro::Task<> MainWindow::ToggleLogModeAsync(WorkTab* tab)
{
    if (const std::shared_ptr<DocumentTabsPort> tabs = m_documentTabs) {
        QCoro::Task<> toggle = tabs->ToggleLogModeAsync(tab);
        co_await std::move(toggle);
    }
}

bool MainWindow::TabAutoRefresh(WorkTab* tab) const
{
    if (tab->DeferredTab && tab->DeferredTab->Log)
        return tab->DeferredTab->Log->AutoRefresh;
    return tab->AutoRefresh;
}

void MainWindow::SetTabAutoRefresh(WorkTab* tab, bool on)
{
    tab->AutoRefresh = on;
    if (tab->DeferredTab && tab->DeferredTab->Log)
        tab->DeferredTab->Log->AutoRefresh = on;
    tab->RefreshHeaderMark();
    if (DocumentTabsPort* port = DocumentTabs())
        port->AutoRefreshChanged(tab);
}

QCoro::Task<> MainWindow::SaveAsync(bool saveAs)
{
    // Without the document tabs there is no file behind a tab to save.
    if (DocumentTabsPort* port = DocumentTabs()) {
        std::shared_ptr<DocumentTabsPort> keep = m_documentTabs;
        co_await port->SaveAsync(saveAs);
    }
}

QCoro::Task<> MainWindow::OpenDialogAsync(bool asLog, std::optional<TextEncodingKind> encoding)
{
    // Without the document tabs nothing could show an opened file.
    if (DocumentTabsPort* port = DocumentTabs()) {
        std::shared_ptr<DocumentTabsPort> keep = m_documentTabs;
        co_await port->OpenDialogAsync(asLog, encoding);
    }
}

QCoro::Task<> MainWindow::DecryptTabFileAsync()
{
    if (DocumentTabsPort* port = DocumentTabs()) {
        std::shared_ptr<DocumentTabsPort> keep = m_documentTabs;
        QCoro::Task<> decrypt = port->DecryptTabFileAsync();
        co_await std::move(decrypt);
    }
}

void MainWindow::ReloadActive(std::optional<TextEncodingKind> encoding)
{
    if (DocumentTabsPort* port = DocumentTabs())
        port->ReloadActive(encoding);
}

void MainWindow::CloseSearchPanel()
{
    if (DocumentTabsPort* port = DocumentTabs(); port && port->CloseSearchPanel())
        return;
    PanelHost->hide();
}

void MainWindow::RefreshSearchForActiveTab()
{
    if (DocumentTabsPort* port = DocumentTabs())
        port->RefreshSearchForActiveTab();
}

void MainWindow::ShowEditorLevelFilter(WorkTab* tab)
{
    if (DocumentTabsPort* port = DocumentTabs())
        port->ShowLevelFilter(tab);
}

void MainWindow::BuildSearchPanel() {}

} // namespace Velkaris::Demo
