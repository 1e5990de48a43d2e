#pragma once

#include "storage/LogTabState.h"
#include "window/MainWindow.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace Velkaris::Demo {

class DocumentTabs;
class LogView;

// Log and paged-editor tabs: puts a log view into a tab.
class LogMode
{
public:
    explicit LogMode(DocumentTabs& tabs) : m_tabs(tabs) {}

    // Shows the file (or a console capture) in a new log view of the tab, replacing its
    // editor or previous view. Errors of opening the file reach the caller, which
    // removes the tab like after a failed load.
    void AttachLog(MainWindow::WorkTab* tab, const QString& path, std::optional<TextEncodingKind> encoding,
                   std::optional<Logs::LogTabState> state, std::optional<QString> title,
                   std::optional<std::int64_t> startOffset, bool preserve, QObject* console);
    // Closes the tab's log view, if any, and runs what is left on its clean-up list, which
    // belonged to that view.
    static void CloseLogView(MainWindow::WorkTab* tab);
    // Copies what the window's menus, toolbar and drag read of a log view into the tab: the
    // paged-editor mode, a pending page edit, the level filter's availability, the length.
    static void ReadViewState(MainWindow::WorkTab* tab, const LogView& view);

    static inline const QString TextChangedMessage =
        QStringLiteral("Текст изменился во время переключения. Повторите команду.");

    // "Режим лога": a saved file's editor becomes a log view of the file; an untitled or
    // changed text is written as a draft and shown read-only as a log; a log view returns to
    // the editor (a file of at most 52,428,800 bytes, or a draft), else switches between the
    // read-only view and the paged editor; a console tab switches its two views. The new
    // mode is written to the session at once.
    QCoro::Task<> ToggleLogModeAsync(TabRef tab);
    // Shows a stored draft in the tab's log view, read-only unless the record edits pages
    // (what the sessions work does, for windows without it).
    void AttachPagedDraft(MainWindow::WorkTab* tab, const SessionTab& saved, const QString& draftPath);
    // The same with the page editor's caret put back (and focused) once the page shows.
    void AttachPagedDraftAt(MainWindow::WorkTab* tab, const SessionTab& saved, const QString& draftPath,
                            std::optional<std::int32_t> caret, bool focus);
    // Lets the tab's paged draft save its pages: a saved page's file becomes the tab's draft
    // and the tab shows it again at that page.
    void InstallDraftPageSaver(MainWindow::WorkTab* tab);

    static inline const QString DraftGoneMessage = QStringLiteral("Черновик недоступен.");
    static inline const QString SessionUnavailableMessage =
        QStringLiteral("Сеанс недоступен. Сохраните правки в отдельный файл.");
    static inline const QString DraftPageSavedMessage = QStringLiteral("Страница черновика сохранена.");

    // Switches a console tab between its log view and its text view (the system tools install
    // it: the console tab is theirs). False when the tab is not a console tab.
    using ConsoleToggle = std::function<bool(MainWindow& window, MainWindow::WorkTab* tab)>;
    static void SetConsoleToggle(ConsoleToggle toggle);

    // Runs after the draft of a switched text was written (tests type there).
    std::function<QCoro::Task<>()> AfterDraftWrite;

private:
    DocumentTabs& m_tabs;
};

} // namespace Velkaris::Demo
