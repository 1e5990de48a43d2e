#pragma once

#include "tabs/PasswordDialog.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace Velkaris::Demo {

class DocumentTabs;

// Opening ".vke" files of one window: every way of opening one (the decrypt command, the open
// pipeline, a deferred tab, a closed-tab entry) asks for the password and shows the text in
// the read-only viewer. Such a file never becomes a tab, and its text never reaches the
// profile.
class EncryptedFiles
{
public:
    static inline const QString PickerTitle = QStringLiteral("Расшифровать файл Velkaris");
    static inline const QString RecentFailurePrefix =
        QStringLiteral("Не удалось убрать зашифрованный файл из недавних. ");

    explicit EncryptedFiles(DocumentTabs& tabs);

    // "Расшифровать файл…": the open picker, then the chosen file.
    QCoro::Task<> DecryptTabFileAsync();
    // Opens one encrypted file in this window, one at a time; a window that is closing gives up.
    QCoro::Task<> DecryptTabPathAsync(QString path);
    // Reads, asks until the password fits (or the dialog is cancelled), decrypts and shows.
    QCoro::Task<> OpenEncryptedContainerAsync(QString path, std::stop_token token);

    // Replace the picker and the viewer (tests answer them); none: the real ones.
    std::function<QCoro::Task<std::optional<QString>>()> Picker;
    std::function<QCoro::Task<>(QWidget* owner, QString text)> Viewer;

private:
    QCoro::Task<std::optional<QString>> PickAsync();

    DocumentTabs& m_tabs;
};

} // namespace Velkaris::Demo
