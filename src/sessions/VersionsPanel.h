#pragma once

#include "documents/VersionDiff.h"
#include "storage/VersionHistory.h"
#include "window/MainWindow.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDialog>
class QTextEdit;

namespace Velkaris::Demo {

class WindowSessions;

// "Версии файла": the stored versions of the active editor tab's file, previewed, compared
// with the current text and put back into the editor as one undoable edit; and the copy of
// a draft file into a file the user picks.
class VersionsPanel
{
public:
    explicit VersionsPanel(WindowSessions& owner) : m_owner(owner) {}
    VersionsPanel(const VersionsPanel&) = delete;
    VersionsPanel& operator=(const VersionsPanel&) = delete;

    static inline const QString DialogTitle = QStringLiteral("Версии файла");
    static inline const QString MenuText = QStringLiteral("Версии файла…");
    static inline const QString DiffCheckText = QStringLiteral("Подсветить отличия от текущего текста");
    static inline const QString RestoreText = QStringLiteral("Восстановить в редакторе");
    static inline const QString LimitsText = QStringLiteral("Лимиты…");
    static inline const QString HexPrefix = QStringLiteral("Кодировка снимка неизвестна. Первые байты в HEX:\n\n");
    static inline const QString UnknownEncodingMessage =
        QStringLiteral("Кодировка старой версии неизвестна. Выберите другую версию.");
    static inline const QString NoStampMessage = QStringLiteral("Перечитайте исходный файл перед восстановлением.");
    static inline const QString ChangedOnDiskMessage =
        QStringLiteral("Исходный файл изменился на диске. Откройте его заново.");
    static inline const QString ChangedDuringMessage = QStringLiteral("Файл или текст изменились во время восстановления.");
    static inline const QString RestoredStatus =
        QStringLiteral("Версия восстановлена в редакторе. Ctrl+S сохранит её на диск.");
    static inline const QString CopyPickerTitle = QStringLiteral("Сохранить копию черновика");
    static inline const QString CopyFileName = QStringLiteral("черновик.txt");
    static inline const QString TargetChangedMessage =
        QStringLiteral("Файл изменился на диске после выбора. Копия не сохранена.");
    static inline const QString TargetAppearedMessage =
        QStringLiteral("Файл появился на диске после выбора. Копия не сохранена.");

    // "date time · N байт · encoding" (and " · Tarn" for the old edition's versions).
    static QString VersionRowText(const VersionSnapshot& snapshot);
    // The first bytes (at most 256) of a version of unknown encoding, upper-case hex.
    static QString HexPreview(const QByteArray& bytes);
    // The diff's lines as shown: prefix, right-aligned number, " │ ", text.
    static std::vector<QString> FormatDiffLines(const std::vector<VersionDiffLine>& lines);
    // Fills the read-only text with the coloured line diff of the two texts.
    static void RenderVersionDiff(QTextEdit* target, const QString& currentText, const QString& versionText);

    // The modal dialog for the active tab; nothing for a tab without a file or an editor.
    QCoro::Task<> ShowVersionsAsync();
    // Copies the draft file into a picked file through a temporary file beside it.
    QCoro::Task<> SaveDraftCopyAsync(QString draftPath);

    QDialog* Dialog() const { return m_dialog; }

    // The version store of a dialog (tests give their own); none: the document tabs' store.
    std::function<VersionHistory()> StoreFactory;
    // Answers the copy's save picker (tests); none shows the file dialog.
    std::function<QCoro::Task<std::optional<QString>>()> CopyPicker;
    // Runs between the pick and the write of a copy (tests change the target there).
    std::function<void(const QString&)> BeforeCopyWrite;

private:
    struct State;
    QCoro::Task<> LoadPreviewAsync(std::shared_ptr<State> state);
    QCoro::Task<> RestoreVersionAsync(std::shared_ptr<State> state);
    QCoro::Task<std::optional<QString>> PickCopyTargetAsync();

    WindowSessions& m_owner;
    QPointer<QDialog> m_dialog;
};

} // namespace Velkaris::Demo
