#pragma once

#include "window/MainWindow.h"
#include "window/TabContent.h"
#include "window/TabSearchContent.h"
#include "window/TabTextAppearance.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace Velkaris::Demo {

namespace Logs {
class LogView;
}

namespace Tools {

class ConsoleCapture;
class ConsoleTextView;

// The content of a console tab: a console capture followed by the log view (the log mode,
// shown first) or by the light ConsoleTextView; "Режим лога" switches between the two over
// the same file. Closing the tab disposes the capture: the worker stops and the file goes.
// The window's search reaches whichever view shows (TabSearchContent).
class ConsoleTab : public QWidget, public TabTextAppearance, public TabSearchContent
{
    Q_OBJECT

public:
    ConsoleTab(std::unique_ptr<ConsoleCapture> capture, double fontSize, QWidget* parent = nullptr);
    ~ConsoleTab() override;

    ConsoleCapture& Capture() const { return *m_capture; }
    bool InLogMode() const { return m_logView != nullptr; }
    Logs::LogView* LogView() const { return m_logView; }
    ConsoleTextView* TextView() const { return m_textView; }

    void SetLogMode(bool on);
    // The window's text look: both views take the family and size; the log view keeps a wrap
    // mode of its own unless the window's wrap changed, the light text view follows it.
    void ApplyTabTextAppearance(const QString& family, double size, bool wordWrap, bool wrapChanged) override;

    TextEdit::TextEditor* SearchEditor() const override;
    std::shared_ptr<TextEdit::TextDocument> SearchDocument() const override;
    std::int64_t SearchRevision() const override;
    bool SearchShowsEndOnly() const override;
    QWidget* SearchLogView() const override;
    void SetSearchContentChanged(std::function<void()> handler) override;

private:
    // The text the views show once the capture ended; empty while it runs.
    QString EndMessage() const;
    void ShowView(bool logMode);
    void OnCaptureCompleted();

    std::unique_ptr<ConsoleCapture> m_capture;
    double m_fontSize;
    QString m_fontFamily;
    bool m_wordWrap = false;
    QVBoxLayout* m_layout = nullptr;
    QPushButton* m_logModeButton = nullptr;
    Logs::LogView* m_logView = nullptr;
    ConsoleTextView* m_textView = nullptr;
    std::function<void()> m_searchContentChanged;
};

// What the window asks of a console tab: it is never part of a session, takes the window's
// text appearance and switches its own log mode ("Режим лога"). The capture belongs to the
// tab's ConsoleTab view, which goes with the tab.
class ConsoleTabContent final : public TabContent
{
public:
    explicit ConsoleTabContent(ConsoleCapture& capture) : Capture(&capture) {}

    ConsoleCapture* Capture;

    bool SwitchesOwnLogMode() const override { return true; }
    bool TakesTextAppearance() const override { return true; }
    bool KeptInSession() const override { return false; }
    // A console stays in its window.
    std::unique_ptr<TabContent> MovedCopy(bool) const override { return nullptr; }
};

// The window's "Подключиться к консоли…" command: asks for a process name or id, connects a
// capture to that process's terminal and opens a console tab titled "<name> (<pid>)". Runs
// through the window's command guard (its errors reach the status line).
QCoro::Task<> ConnectConsoleAsync(MainWindow& window);

// Opens and selects a console tab for a connected capture in the window's active group: the
// log view first, titled as the capture, left out of sessions and layouts.
MainWindow::WorkTab* AddConsoleTab(MainWindow& window, std::unique_ptr<ConsoleCapture> capture);

// Switches the tab's console between its log view and its text view; false when the tab is
// no console tab. The program hands it to the document tabs' "Режим лога".
bool ToggleConsoleTabLogMode(MainWindow::WorkTab* tab);

// What the console command makes of a typed answer.
namespace ConsoleAnswer {

inline const QString NotFoundText = QStringLiteral("Процесс с этим именем не найден.");
inline const QString NotListedText = QStringLiteral("Введите PID одного из найденных процессов.");
inline const QString NotConsoleText = QStringLiteral("Укажите PID консольной программы.");

// The process ids of running processes of that name (the executable's file name, else the
// kernel's short name).
using ProcessLookup = std::function<std::vector<std::int32_t>(const QString& name)>;
std::vector<std::int32_t> ProcessesNamed(const QString& name);

// A typed answer: decimal digits that fit a 32-bit id are that id; anything else is a name
// (a trailing ".exe" in any case dropped) whose processes are looked up. One process gives
// its id; several give the sorted ids to choose from; none is the "not found" error.
struct Reading
{
    std::optional<std::int32_t> Pid;
    QString Name;
    std::vector<std::int32_t> Candidates;
};
Reading Read(const QString& answer, const ProcessLookup& lookup);
// "Укажите PID процесса <name>. Найдены <the first 12 ids>[…]."
QString ChoiceText(const QString& name, const std::vector<std::int32_t>& ids);
// The chosen id: digits only, one of the listed ones; else the "not listed" error.
std::int32_t Choose(const QString& answer, const std::vector<std::int32_t>& ids);
// Refuses an id below 1 and the program's own.
void CheckPid(std::int32_t pid, std::int32_t own);

} // namespace ConsoleAnswer

} // namespace Tools
} // namespace Velkaris::Demo
