/*
 * Stands in for the document-tab and session operations that the window hands to its ports, so
 * window tests can run real editors with no saving, searching or restoring behind them. Opening a
 * path and adding an untitled tab take the same route: a tab in the active group, a document, an
 * attached editor, a refreshed header. An edit then marks the tab dirty, and a dirty tab asks
 * before it closes. Many other operations just append their name to a shared PortCalls list, which
 * tests read back in order. InstallFakePorts has to run before the windows it should serve are
 * made.
 */
#include "FakePorts.h"

#include "FakeTabContent.h"

#include "platform/Errors.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/AsyncSlot.h"
#include "window/DocumentTabItem.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QCloseEvent>
#include <QCoroSignal>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace Velkaris::Testing {

using Demo::MainWindow;
using WorkTab = MainWindow::WorkTab;
using Demo::TabRef;

// --- Document tabs ---------------------------------------------------------------------------

FakeDocumentTabs::FakeDocumentTabs(MainWindow& window, std::shared_ptr<PortCalls> calls)
    : m_window(window), m_portCalls(std::move(calls))
{
}

// Opens the paths one after another and ignores the log and encoding arguments. A tab gets its
// Path before the next path is looked up, so a path listed twice opens one tab and then selects
// it.
QCoro::Task<> FakeDocumentTabs::OpenPathsAsync(QStringList paths, std::optional<bool>,
                                               std::optional<Demo::TextEncodingKind>)
{
    Record(QStringLiteral("OpenPathsAsync"));
    // For paths a, b and c with b unreadable, a and c get their tabs and the error comes once,
    // after the loop. Two unreadable files still raise a single error.
    bool unreadable = false;
    for (const QString& path : paths) {
        // A tab of the same file is selected instead.
        WorkTab* existing = nullptr;
        // Paths are compared as plain strings, so two spellings of one file count as different
        // files. A tab without a path never matches.
        for (WorkTab* tab : m_window.TabsInVisualOrder())
            if (tab->Path == path)
                existing = tab;
        if (existing) {
            m_window.Select(existing);
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            unreadable = true;
            continue;
        }
        WorkTab* tab = m_window.AddTabTo(m_window.ActiveGroup(), std::nullopt, false);
        tab->Path = path;
        tab->Document = std::make_shared<TextEdit::TextDocument>(QString::fromUtf8(file.readAll()));
        m_window.AttachEditor(tab);
        m_window.UpdateTab(tab);
        m_window.Select(tab);
    }
    // The others open; then the failure reaches the command guard.
    if (unreadable)
        Demo::Platform::ThrowError(Demo::Platform::ErrorKind::FileNotFound, QStringLiteral("Файл не найден."));
    co_return;
}

// Builds a fresh editor around the document and makes the tab an owner of that document. With
// reset the tab starts as unchanged; without it the Dirty flag stays as it was.
void FakeDocumentTabs::AttachEditor(WorkTab* tab, std::shared_ptr<TextEdit::TextDocument> document, bool reset)
{
    auto* editor = new TextEdit::TextEditor();
    editor->setObjectName(QStringLiteral("TabEditor"));
    // The editor gets a raw pointer, so the tab has to hold the document for as long as the editor
    // uses it. This call must also come before the move into tab->Document, which leaves the
    // parameter empty.
    editor->SetDocument(document.get());
    editor->SetWordWrap(m_window.WordWrap());
    editor->SetFontSize(m_window.FontSize());
    tab->Document = std::move(document);
    tab->Editor = editor;
    tab->Item->SetContent(editor);
    if (reset)
        tab->Dirty = false;
    // Any edit makes the tab unsaved.
    MainWindow* window = &m_window;
    // The handler keeps the id and looks the tab up on every change, so an edit signalled after
    // the tab has left the window finds nothing instead of a dangling pointer.
    const std::int64_t id = tab->Id;
    // Subscribed after SetDocument, so loading the text does not count as an edit. Once the tab is
    // dirty the handler returns early, and the header is refreshed on the first edit only. The
    // shared_ptr lets the disposer below be copied, which std::function requires.
    auto connection = std::make_shared<TextEdit::EventConnection>(editor->TextChanged().Add([window, id] {
        const auto found = window->TabsById().find(id);
        if (found == window->TabsById().end() || found->second->Dirty)
            return;
        found->second->Dirty = true;
        window->UpdateTab(found->second.get());
    }));
    FakeContentOf(*tab).Disposers.push_back([connection] { connection->Disconnect(); });
}

// Cuts the editor's wiring to the tab and hands back the document for further use. The tab's
// Editor and Document fields are left set; a tab without an editor yields null, even if it has a
// document.
std::shared_ptr<TextEdit::TextDocument> FakeDocumentTabs::DetachEditor(WorkTab* tab)
{
    std::vector<std::function<void()>> disposers;
    // Swapping the list out first leaves the content with no disposers, so a later ReleaseWiring
    // or second detach does not run them again.
    if (auto* content = dynamic_cast<FakeTabContent*>(tab->Content.get()))
        disposers.swap(content->Disposers);
    for (auto& dispose : disposers)
        if (dispose)
            dispose();
    return tab->Editor ? tab->Document : nullptr;
}

void FakeDocumentTabs::ReleaseTab(WorkTab*)
{
    Record(QStringLiteral("ReleaseTab"));
}

// Adds a tab that has a name but no path. Text passed in counts as unsaved work, so such a tab
// asks before closing, while an empty one closes at once.
WorkTab* FakeDocumentTabs::AddUntitledTab(const QString& text, bool select)
{
    Record(QStringLiteral("AddUntitledTab"));
    WorkTab* tab = m_window.AddTabTo(m_window.ActiveGroup(), std::nullopt, false);
    ++m_untitled;
    // The first tab has the bare title, the second gets the title followed by 2, the third by 3.
    // The counter never goes down, so closing a tab does not free its number.
    tab->UntitledName = m_untitled == 1 ? MainWindow::UntitledTitle
                                        : MainWindow::UntitledTitle + u' ' + QString::number(m_untitled);
    tab->Document = std::make_shared<TextEdit::TextDocument>(text);
    m_window.AttachEditor(tab);
    // Set after the editor is attached, because attaching with reset clears the flag.
    tab->Dirty = !text.isEmpty();
    m_window.UpdateTab(tab);
    if (select) {
        m_window.Select(tab);
        m_window.QueueEditorFocus(tab, nullptr);
    }
    return tab;
}

void FakeDocumentTabs::UpdateTab(WorkTab* tab)
{
    const QString title = tab->Title();
    Demo::DocumentTabItem* header = tab->Header();
    // An untitled tab has no path, so its title fills the second argument too.
    header->SetTitle(title, tab->Path.value_or(title));
    tab->RefreshHeaderMark();
    header->SetPinned(tab->IsPinned);
    // The caption belongs to the tab on show, so a background tab, or one hidden behind the home
    // page, must not change it.
    if (!m_window.HomeShown() && m_window.ActiveTab() == tab)
        UpdateStatus(tab);
}

// Reads the title back from the header, so the header has to be up to date first, as it is when
// UpdateTab calls this.
void FakeDocumentTabs::UpdateStatus(WorkTab* tab)
{
    m_window.SetCaption(tab->Header()->Title());
}

// Returns true only when the tab was removed. A tab that is gone or already closing gives false,
// and so does a cancelled question.
QCoro::Task<bool> FakeDocumentTabs::TryCloseTabAsync(TabRef ref)
{
    Record(QStringLiteral("TryCloseTabAsync"));
    WorkTab* tab = ref.Get();
    if (!tab || tab->IsClosing())
        co_return false;
    // Set before the wait below, so the content reports itself as closing for as long as the
    // question is open.
    FakeContentOf(*tab).Closing = true;
    if (tab->Dirty) {
        // A changed tab asks first; tests answer through the buttons' names.
        QPointer<MainWindow> window(&m_window);
        QPointer<QDialog> question = new QDialog(&m_window);
        question->setObjectName(QStringLiteral("CloseUnsavedDialog"));
        question->setWindowTitle(QStringLiteral("Закрыть без сохранения?"));
        auto* layout = new QHBoxLayout(question);
        auto* close = new QPushButton(QStringLiteral("Закрыть"), question);
        close->setObjectName(QStringLiteral("CloseUnsavedConfirm"));
        auto* cancel = new QPushButton(QStringLiteral("Отмена"), question);
        cancel->setObjectName(QStringLiteral("CloseUnsavedCancel"));
        layout->addWidget(close);
        layout->addWidget(cancel);
        QObject::connect(close, &QPushButton::clicked, question.data(), [question] { question->done(QDialog::Accepted); });
        QObject::connect(cancel, &QPushButton::clicked, question.data(), [question] { question->done(QDialog::Rejected); });
        question->setWindowModality(Qt::WindowModal);
        // Shown without a nested event loop: the coroutine suspends until the dialog finishes, and
        // the test goes on to press a button.
        question->show();
        cancel->setFocus(Qt::OtherFocusReason);
        const int answer = co_await qCoro(question.data(), &QDialog::finished);
        if (question)
            question->deleteLater();
        // The tab, or the whole window, may have gone while the question was open. The tab is
        // therefore fetched again, and the window pointer is tested before it is used.
        tab = ref.Get();
        if (!window || !tab || !window->Owns(*tab))
            co_return false;
        if (answer != QDialog::Accepted) {
            // Without this the tab would go on reporting that it is closing after the user chose
            // to keep it.
            FakeContentOf(*tab).Closing = false;
            co_return false;
        }
    }
    m_window.RemoveTab(tab);
    co_return true;
}

void FakeDocumentTabs::QueueTabFocus(WorkTab* tab, QWidget*, std::function<QWidget*(WorkTab*)> chooser)
{
    QPointer<MainWindow> window(&m_window);
    const std::int64_t id = tab->Id;
    // Runs on a later pass of the event loop, and not at all if the window is destroyed first. By
    // then another tab or the home page may be on show, so the tab must still exist and be active
    // before it takes the focus.
    QTimer::singleShot(0, &m_window, [window, id, chooser = std::move(chooser)] {
        const auto found = window->TabsById().find(id);
        if (found == window->TabsById().end() || window->HomeShown() || window->ActiveTab() != found->second.get())
            return;
        if (QWidget* target = chooser(found->second.get()))
            target->setFocus(Qt::OtherFocusReason);
    });
}

QCoro::Task<> FakeDocumentTabs::RenameTabAsync(TabRef)
{
    Record(QStringLiteral("RenameTabAsync"));
    co_return;
}

QCoro::Task<> FakeDocumentTabs::SaveAsync(bool saveAs)
{
    Record(saveAs ? QStringLiteral("SaveAsync as") : QStringLiteral("SaveAsync"));
    co_return;
}

QCoro::Task<> FakeDocumentTabs::OpenDialogAsync(bool asLog, std::optional<Demo::TextEncodingKind> encoding)
{
    // The options become suffixes in a fixed order: a log opened with an encoding is recorded as
    // "OpenDialogAsync log encoding".
    QString name = QStringLiteral("OpenDialogAsync");
    if (asLog)
        name += QStringLiteral(" log");
    if (encoding)
        name += QStringLiteral(" encoding");
    Record(name);
    co_return;
}

void FakeDocumentTabs::ReloadActive(std::optional<Demo::TextEncodingKind>)
{
    Record(QStringLiteral("ReloadActive"));
}

void FakeDocumentTabs::AutoRefreshChanged(WorkTab* tab, bool on)
{
    // FakeContentOf casts by reference and would throw std::bad_cast on content of another type,
    // so such content is left alone and the call is only recorded.
    if (!tab->Content || dynamic_cast<FakeTabContent*>(tab->Content.get()))
        FakeContentOf(*tab).AutoRefresh = on;
    Record(QStringLiteral("AutoRefreshChanged"));
}

QCoro::Task<> FakeDocumentTabs::ToggleLogModeAsync(TabRef)
{
    Record(QStringLiteral("ToggleLogModeAsync"));
    co_return;
}

QCoro::Task<> FakeDocumentTabs::DecryptTabFileAsync()
{
    Record(QStringLiteral("DecryptTabFileAsync"));
    co_return;
}

void FakeDocumentTabs::OpenSearchPanel(bool replace)
{
    Record(replace ? QStringLiteral("OpenSearchPanel replace") : QStringLiteral("OpenSearchPanel"));
}

QCoro::Task<> FakeDocumentTabs::NavigateSearchAsync(bool backward)
{
    Record(backward ? QStringLiteral("NavigateSearchAsync backward") : QStringLiteral("NavigateSearchAsync"));
    co_return;
}

bool FakeDocumentTabs::CloseSearchPanel()
{
    // The false result tells the caller that no panel was closed.
    Record(QStringLiteral("CloseSearchPanel"));
    return false;
}

bool FakeDocumentTabs::CloseLogSearch(WorkTab*)
{
    return false;
}

QCoro::Task<> FakeDocumentTabs::GoToLineAsync()
{
    Record(QStringLiteral("GoToLineAsync"));
    co_return;
}

QCoro::Task<> FakeDocumentTabs::FormatJsonAsync()
{
    Record(QStringLiteral("FormatJsonAsync"));
    co_return;
}

void FakeDocumentTabs::RefreshSearchForActiveTab() {}

void FakeDocumentTabs::ShowLevelFilter(WorkTab*)
{
    Record(QStringLiteral("ShowLevelFilter"));
}

void FakeDocumentTabs::ApplyTabTextAppearance(WorkTab*, const QString&, double, bool, bool) {}

// --- Sessions --------------------------------------------------------------------------------

FakeSessions::FakeSessions(MainWindow& window, std::shared_ptr<PortCalls> calls)
    : m_window(window), m_portCalls(std::move(calls))
{
}

void FakeSessions::InitializeWindowSizeTracking() {}

QCoro::Task<> FakeSessions::SaveSessionAsync()
{
    // Recorded before the wait, so a save still queued at the gate already shows in the calls.
    Record(QStringLiteral("SaveSessionAsync"));
    // A save still waits its turn behind one that runs, as checkpoints do.
    const std::shared_ptr<MainWindow::WorkspaceSession> session = m_window.Session();
    // The slot is a reference into the session, so the local shared_ptr keeps the session alive
    // across the wait even if the window lets go of it.
    Demo::AsyncSlot& slot = session->SessionSaveGate();
    co_await slot.WaitAsync(m_window.WindowToken());
    slot.Release();
}

void FakeSessions::OnWindowClosing(QCloseEvent* event)
{
    Record(QStringLiteral("OnWindowClosing"));
    // Contents already closed are not closed a second time; the event is accepted either way.
    if (!m_window.IsClosed())
        m_window.CloseWorkspaceContents();
    event->accept();
}

void FakeSessions::PopulateWorkspaceMenu() {}

QCoro::Task<> FakeSessions::OpenWorkspaceWindowAsync(QString)
{
    Record(QStringLiteral("OpenWorkspaceWindowAsync"));
    co_return;
}

QCoro::Task<> FakeSessions::RestoreSessionAsync()
{
    Record(QStringLiteral("RestoreSessionAsync"));
    co_return;
}

QCoro::Task<> FakeSessions::ActivateDeferredCoreAsync(TabRef, bool, bool)
{
    co_return;
}

void FakeSessions::EnsureIdleUnloadTimer() {}

QCoro::Task<> FakeSessions::RememberClosedAsync(TabRef, bool, bool)
{
    Record(QStringLiteral("RememberClosedAsync"));
    co_return;
}

QCoro::Task<std::optional<QString>> FakeSessions::RecordRecentAsync(TabRef)
{
    co_return std::nullopt;
}

void FakeSessions::RefreshHistoryMenusLocal() {}

QCoro::Task<> FakeSessions::RestoreLastClosedAsync()
{
    Record(QStringLiteral("RestoreLastClosedAsync"));
    co_return;
}

QCoro::Task<> FakeSessions::PreserveDetachedDraftsOnCloseAsync(std::vector<const Demo::StorageService*>)
{
    Record(QStringLiteral("PreserveDetachedDraftsOnCloseAsync"));
    co_return;
}

std::optional<Demo::SessionTab> FakeSessions::CaptureTabRecord(const WorkTab&) const
{
    return std::nullopt;
}

void FakeSessions::AttachPagedDraftEditor(WorkTab*, const Demo::SessionTab&, const QString&, std::optional<std::int64_t>,
                                          bool)
{
    Record(QStringLiteral("AttachPagedDraftEditor"));
}

QCoro::Task<> FakeSessions::FillHomeAsync()
{
    co_return;
}

QCoro::Task<> FakeSessions::ArchiveClosedDraftsAsync()
{
    Record(QStringLiteral("ArchiveClosedDraftsAsync"));
    co_return;
}

QCoro::Task<> FakeSessions::ForgetRecentFileAsync(QString)
{
    Record(QStringLiteral("ForgetRecentFileAsync"));
    co_return;
}

QCoro::Task<> FakeSessions::EncryptActiveTabAsync()
{
    Record(QStringLiteral("EncryptActiveTabAsync"));
    co_return;
}

QCoro::Task<> FakeSessions::SaveCurrentDraftCopyAsync(TabRef)
{
    Record(QStringLiteral("SaveCurrentDraftCopyAsync"));
    co_return;
}

// --- Installing ------------------------------------------------------------------------------

void InstallFakePorts(const std::shared_ptr<PortCalls>& calls)
{
    // Both factories capture the same list, so calls to either fake, from any window, land in one
    // sequence.
    MainWindow::SetDocumentTabsFactory(
        [calls](MainWindow& window) { return std::make_shared<FakeDocumentTabs>(window, calls); });
    MainWindow::SetSessionsFactory([calls](MainWindow& window) { return std::make_shared<FakeSessions>(window, calls); });
}

void RemovePorts()
{
    // The factories are static state of MainWindow and outlive a single test, so they stay in
    // place until cleared here.
    MainWindow::SetDocumentTabsFactory(nullptr);
    MainWindow::SetSessionsFactory(nullptr);
}

} // namespace Velkaris::Testing
