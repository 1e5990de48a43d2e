#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class QPushButton;
class QVBoxLayout;

namespace Velkaris::Demo {

class MainWindow;

namespace Logs {
class LogView;
}

namespace Tools {

class ConsoleCapture;
class ConsoleTextView;

// The content of a console tab: a console capture followed by the log view (the log mode,
// shown first) or by the light ConsoleTextView; "Режим лога" switches between the two over
// the same file. Closing the tab disposes the capture: the worker stops and the file goes.
class ConsoleTab : public QWidget
{
    Q_OBJECT

public:
    ConsoleTab(std::unique_ptr<ConsoleCapture> capture, double fontSize, QWidget* parent = nullptr);
    ~ConsoleTab() override;

    ConsoleCapture& Capture() const { return *m_capture; }
    bool InLogMode() const { return m_logView != nullptr; }
    Logs::LogView* LogView() const { return m_logView; }
    ConsoleTextView* TextView() const { return m_textView; }
    QPushButton* LogModeButton() const { return m_logModeButton; }
    // The text the views show once the capture ended; empty while it runs.
    QString EndMessage() const;

    void SetLogMode(bool on);

private:
    void ShowView(bool logMode);
    void OnCaptureCompleted();

    std::unique_ptr<ConsoleCapture> m_capture;
    double m_fontSize;
    QVBoxLayout* m_layout = nullptr;
    QPushButton* m_logModeButton = nullptr;
    Logs::LogView* m_logView = nullptr;
    ConsoleTextView* m_textView = nullptr;
};

// The window's "Подключиться к консоли…" command: asks for a process id, connects a capture
// to that process's terminal and opens a console tab titled "<name> (<pid>)". Runs through the
// window's command guard (its errors reach the status line).
QCoro::Task<> ConnectConsoleAsync(MainWindow& window);

} // namespace Tools
} // namespace Velkaris::Demo
