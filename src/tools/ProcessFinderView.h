#pragma once

#include "tools/PortOwners.h"
#include "tools/WindowFinder.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace Velkaris::Demo {

class MainWindow;

namespace Tools {

// Which processes use a local port, and ending one of them after an inline confirmation. All
// work runs on the pool through PortOwners; one operation at a time.
class PortOwnersView : public QWidget
{
    Q_OBJECT

public:
    explicit PortOwnersView(QWidget* parent = nullptr);
    ~PortOwnersView() override;

    static inline const QString PromptText = QStringLiteral("Укажите локальный порт от 1 до 65535.");
    static inline const QString BadPortText =
        QStringLiteral("Неверный номер порта. Укажите локальный порт от 1 до 65535.");

    // The row text of a match ("tail (PID 5)   ·   TCP 0.0.0.0:8080   ·   LISTENING").
    static QString RowText(const PortOwners::Match& match);
    // Decimal digits only, 1 to 65535, after trimming.
    static std::optional<int> ParsePort(const QString& text);

    QLineEdit* PortBox() const { return m_portBox; }
    QPushButton* StopButton() const { return m_stopButton; }
    QLabel* StatusLine() const { return m_status; }
    QWidget* Confirmation() const { return m_confirmation; }
    QLabel* Question() const { return m_question; }
    QPushButton* CancelButton() const { return m_cancel; }
    QListWidget* Results() const { return m_results; }
    bool IsBusy() const { return m_busy; }

    // Cancels whatever runs; nothing changes afterwards.
    void Dispose();

    // The lookups (tests replace them).
    std::function<QCoro::Task<std::vector<PortOwners::Match>>(int, std::stop_token)> Find;
    std::function<QCoro::Task<>(PortOwners::Match, std::stop_token)> Stop;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateActions();
    void SearchClicked();
    void AskStop();
    void CancelStop();
    void ConfirmStop();
    QCoro::Task<> RefreshAsync(int port, std::stop_token token, QString prefix);
    QCoro::Task<> RunAsync(QString status, std::function<QCoro::Task<>(std::stop_token)> action);

    std::shared_ptr<std::stop_source> m_lifetime = std::make_shared<std::stop_source>();
    std::vector<PortOwners::Match> m_matches;
    std::optional<PortOwners::Match> m_pendingStop;
    bool m_busy = false;
    QLineEdit* m_portBox = nullptr;
    QPushButton* m_searchButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QLabel* m_status = nullptr;
    QWidget* m_confirmation = nullptr;
    QLabel* m_question = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_confirm = nullptr;
    QListWidget* m_results = nullptr;
};

// The process finder: by local port (the port owners view) or by process id or part of a
// window title, with bringing a found window to the front.
class ProcessFinderView : public QWidget
{
    Q_OBJECT

public:
    explicit ProcessFinderView(QWidget* parent = nullptr);
    ~ProcessFinderView() override;

    static inline const QString ActivatedText = QStringLiteral("Окно выведено на передний план.");
    static inline const QString RefusedText = QStringLiteral("Система отклонила переключение либо окно было закрыто.");
    static inline const QString NoX11Text = QStringLiteral("Поиск окон доступен только в сеансе X11.");

    PortOwnersView* Ports() const { return m_ports; }
    QTabWidget* Tabs() const { return m_tabs; }
    QPushButton* FindButton() const { return m_findButton; }
    QLabel* StatusText() const { return m_status; }
    QListWidget* Windows() const { return m_windows; }

    // The keyboard focus into the selected tab's input.
    void FocusInput();
    void Dispose();
    void SearchWindows();
    void ActivateSelected();

    // The window finder (tests replace it).
    std::function<bool()> WindowsAvailable = WindowFinder::Available;
    std::function<std::vector<WindowFinder::WindowIdentity>()> ListWindows = WindowFinder::EnumerateVisibleWindows;
    std::function<bool(const WindowFinder::WindowIdentity&)> Activate = WindowFinder::ActivateWindow;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PortOwnersView* m_ports = nullptr;
    QTabWidget* m_tabs = nullptr;
    QLineEdit* m_titleBox = nullptr;
    QPushButton* m_findButton = nullptr;
    QPushButton* m_activateButton = nullptr;
    QLabel* m_status = nullptr;
    QListWidget* m_windows = nullptr;
    std::vector<WindowFinder::WindowIdentity> m_found;
};

// The window's "Поиск процессов" command: opens the process finder's tool tab or selects it,
// then puts the focus into its input.
ProcessFinderView* ShowProcessFinder(MainWindow& window);
// Puts "Поиск процессов" into the window's "Инструменты" menu (once per window).
void AddProcessFinderCommand(MainWindow& window);

} // namespace Tools
} // namespace Velkaris::Demo
