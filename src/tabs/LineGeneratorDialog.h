#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace Velkaris::Demo {

class DocumentTabs;
class MainWindow;

// The window's modeless "Генератор строк" dialog: lines from a template, generated on the pool
// into a new untitled tab or into a file. One per window; one run at a time; a close during a
// run cancels the run instead, and a close of the owner window lets the run end first.
class LineGeneratorDialog final : public QWidget
{
    Q_OBJECT

public:
    static inline const QString Title = QStringLiteral("Генератор строк");
    static inline const QString InitialTemplate = QStringLiteral("{int_from_1} {guid} {rand_string_8}");
    static inline const QString CountMessage = QStringLiteral("Укажите целое количество строк.");
    static inline const QString CancelledMessage = QStringLiteral("Генерация отменена.");
    static inline const QString MemoryMessage =
        QStringLiteral("Недостаточно памяти для открытия результата во вкладке. Выберите «В файл…».");
    static inline const QString PickerTitle = QStringLiteral("Сохранить сгенерированные строки");
    static inline const QString SuggestedFileName = QStringLiteral("строки.txt");
    // A result longer than this never goes into a tab: past it the program keeps drafts page
    // by page, and on Linux an allocation far beyond what memory holds ends the process (and
    // every window's unsaved work) instead of failing.
    static constexpr std::int64_t TabTextLimit = 8'388'608;

    // The menu command: opens the dialog, or brings the open one to the front. Returns the
    // dialog's content when it opened one.
    static LineGeneratorDialog* Show(DocumentTabs& tabs);
    // The count as typed: a 64-bit integer with white space around and a leading sign.
    static std::optional<std::int64_t> ParseCount(const QString& text);

    ~LineGeneratorDialog() override;

    QDialog* Dialog() const { return m_dialog; }
    bool IsRunning() const { return static_cast<bool>(m_run); }
    // The two action buttons: into a new tab, into a file. Each starts a run unawaited.
    void Generate(bool toFile);
    // "Отменить": cancels the running generation; nothing when idle.
    void CancelRun();

    QPlainTextEdit* TemplateBox = nullptr;
    QLineEdit* CountBox = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* StatusText = nullptr;
    QPushButton* ToTabButton = nullptr;
    QPushButton* ToFileButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // Replaces the save picker (tests answer it): the suggested name in, the picked local
    // path out, none when cancelled. None shows Qt's file dialog.
    std::function<QCoro::Task<std::optional<QString>>(QString)> Picker;
    // Runs on the UI thread after the target's stamp was taken, before the file is written
    // (tests change the file there).
    std::function<QCoro::Task<>()> BeforeWrite;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit LineGeneratorDialog(DocumentTabs& tabs);
    QCoro::Task<> GenerateAsync(bool toFile);
    QCoro::Task<std::optional<QString>> PickAsync();
    void SetStatus(const QString& text);
    void SetButtonsEnabled(bool enabled);

    DocumentTabs& m_tabs;
    QPointer<MainWindow> m_window;
    QPointer<QDialog> m_dialog;
    QPointer<QObject> m_dialogObject; // the same dialog, for the event filter's comparisons
    std::shared_ptr<std::stop_source> m_run;
    bool m_closeWhenDone = false;
};

} // namespace Velkaris::Demo
