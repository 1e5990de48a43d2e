#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <stop_token>

class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace Velkaris::Demo {

class DocumentTabs;
class MainWindow;

// The window's modeless "Сравнение списков" dialog: two pasted lists of lines, compared on the
// pool into the lines both share and the lines only one side has. One per window; closing it
// cancels a running comparison without a word.
class ListComparisonDialog final : public QWidget
{
    Q_OBJECT

public:
    static inline const QString Title = QStringLiteral("Сравнение списков");

    // The menu command: opens the dialog, or brings the open one to the front. Returns the
    // dialog's content when it opened one.
    static ListComparisonDialog* Show(DocumentTabs& tabs);

    ~ListComparisonDialog() override;

    QDialog* Dialog() const { return m_dialog; }
    bool IsRunning() const { return static_cast<bool>(m_run); }
    // "Сравнить": runs the comparison through the window's command guard.
    QCoro::Task<> CompareAsync();
    // The text of the selected result tab (the first when none is selected).
    QString SelectedResult() const;

    QPlainTextEdit* LeftBox = nullptr;
    QPlainTextEdit* RightBox = nullptr;
    QPushButton* CompareButton = nullptr;
    QTabWidget* ResultTabs = nullptr;
    QPlainTextEdit* CommonBox = nullptr;
    QPlainTextEdit* LeftOnlyBox = nullptr;
    QPlainTextEdit* RightOnlyBox = nullptr;
    QPushButton* CopyButton = nullptr;
    QPushButton* OpenButton = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ListComparisonDialog(DocumentTabs& tabs);
    void SetRunning(bool running);
    void SetResultsEnabled(bool enabled);
    void OpenResult();

    DocumentTabs& m_tabs;
    QPointer<MainWindow> m_window;
    QPointer<QDialog> m_dialog;
    QPointer<QObject> m_dialogObject; // the same dialog, for the event filter's comparisons
    std::shared_ptr<std::stop_source> m_run;
};

} // namespace Velkaris::Demo
