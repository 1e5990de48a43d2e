#pragma once

#include "textedit/document/Event.h"
#include "tools/ProxyChecker.h"

#include <QCoroTask>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QPushButton;
class QSpinBox;
class QTimer;

namespace Velkaris::TextEdit {
class TextDocument;
class TextEditor;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo {

class ElidedLabel;

namespace Tools {

class ProxyResultModel;
struct ProxyResultQueue;

// The proxy checker's tool view: the list of proxies, the check's settings, start and stop,
// and the results as they arrive (filtered, sorted by delay, the working ones copied). The
// checker reports from pool threads into a queue; an 80 ms timer moves at most 512 results
// (or 6 ms worth) per tick into the list, so a burst never holds up the window.
class ProxyCheckerView : public QWidget
{
    Q_OBJECT

public:
    // What one start hands to the checker.
    struct CheckRequest
    {
        QString Text;
        ProxyProtocol Protocol = ProxyProtocol::Http;
        std::chrono::milliseconds Timeout {5'000};
        std::int32_t Parallelism = 8;
        bool LookUpRegion = false;
    };
    // Runs one check on a pool thread (blocking, like ProxyChecker::Check): the program's
    // runner checks against the endpoints; tests put in their own.
    using Runner = std::function<void(const CheckRequest&, const ProxyChecker::ResultCallback&, std::stop_token)>;

    explicit ProxyCheckerView(ProxyCheckEndpoints endpoints, QWidget* parent = nullptr);
    ~ProxyCheckerView() override;

    void SetRunner(Runner runner) { m_runner = std::move(runner); }
    // Stops a running check and the timer; idempotent. A running check still lets go of its
    // cancellation when it ends, but changes nothing shown.
    void Dispose();
    bool IsRunning() const { return m_running != nullptr; }

    // The user's commands.
    void Start();
    void Stop();
    void ToggleDelaySort();
    // One drain of the queue (what a timer tick does); the number of results taken.
    int DrainQueue();

    // What the view shows.
    QString StatusText() const;
    const std::vector<ProxyCheckResult>& Results() const { return m_results; }
    std::vector<ProxyCheckResult> VisibleResults() const;
    QString EmptyText() const;

    TextEdit::TextEditor* Input() const { return m_input; }
    QPushButton* StopButton() const { return m_stop; }
    QPushButton* CopyButton() const { return m_copy; }
    QTimer* DrainTimer() const { return m_timer; }

    // The most a drain takes, and how long it may run.
    static constexpr int DrainBatch = 512;
    static constexpr std::chrono::milliseconds DrainBudget {6};
    static constexpr std::chrono::milliseconds DrainInterval {80};

Q_SIGNALS:
    // A check ended (completed, stopped or interrupted) and its last results are shown.
    void CheckEnded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The commands of the copy and filter buttons.
    void CopyWorking();
    void SetFilter(int mode);
    QCoro::Task<> RunCheckAsync(CheckRequest request);
    void AddVisible(int index);
    void RebuildVisible();
    void RefreshCaptions();
    void RefreshProgress();
    void UpdateControls();
    bool Passes(const ProxyCheckResult& result) const;
    void SetStatusText(const QString& text);

    ProxyCheckEndpoints m_endpoints;
    Runner m_runner;
    std::unique_ptr<TextEdit::TextDocument> m_document;
    TextEdit::TextEditor* m_input = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_sort = nullptr;
    QPushButton* m_filters[3] = {};
    QComboBox* m_protocol = nullptr;
    QSpinBox* m_timeout = nullptr;
    QSpinBox* m_parallelism = nullptr;
    QCheckBox* m_region = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_empty = nullptr;
    ElidedLabel* m_status = nullptr;
    QTimer* m_timer = nullptr;
    ProxyResultModel* m_model = nullptr;

    std::shared_ptr<std::stop_source> m_running;
    std::shared_ptr<ProxyResultQueue> m_queue;
    std::vector<ProxyCheckResult> m_results;
    std::int32_t m_total = 0;
    std::int32_t m_working = 0;
    int m_filter = 0;
    int m_sortDirection = 0; // 0 none, 1 ascending, -1 descending
    bool m_disposed = false;
    bool m_focusedOnce = false;
    TextEdit::EventConnection m_textChanged;
};

} // namespace Tools
} // namespace Velkaris::Demo
