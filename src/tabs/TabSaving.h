#pragma once

#include "documents/FileStamp.h"
#include "window/MainWindow.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace Velkaris::TextEdit {
class TextEditor;
}

namespace Velkaris::Demo {

class DocumentTabs;
class VersionHistory;

// Saving a tab: the staged write of the document files under the expected stamp, the file
// kept in the version store as it was before and as written, and every view of the saved
// document brought up to date afterwards.
class TabSaving
{
public:
    explicit TabSaving(DocumentTabs& tabs) : m_tabs(tabs) {}

    static inline const QString PickerTitle = QStringLiteral("Сохранить документ");
    static inline const QString UntitledFileName = QStringLiteral("текст.txt");
    static inline const QString OpenElsewhereMessage = QStringLiteral("Этот файл уже открыт в другой вкладке.");
    static inline const QString Utf8QuestionTitle = QStringLiteral("Кодировка файла");
    static inline const QString Utf8QuestionText = QStringLiteral("Сохранить файл в UTF-8?");

    // Saves the active tab; saveAs asks for the file. Errors reach the caller (the guard).
    QCoro::Task<> SaveAsync(bool saveAs);
    // The save proper, with the tab's Saving flag already set.
    QCoro::Task<> SaveEditorAsync(TabRef tab, TextEdit::TextEditor* editor, bool saveAs);
    // The profile's version store with the limits of the current settings.
    VersionHistory VersionStore() const;
    // Stores the file as a version; none when stored or skipped, else the message of a
    // user-class failure (any other failure propagates).
    QCoro::Task<std::optional<QString>> CaptureVersionAsync(QString path, std::optional<TextEncodingKind> encoding,
                                                           FileStamp stamp);

    // Replaces the save picker (tests answer it): the suggested file name in, the picked
    // local path out, none when cancelled. None shows Qt's file dialog.
    std::function<QCoro::Task<std::optional<QString>>(QString)> Picker;
    // Runs on the UI thread between taking the text and writing it (tests type there).
    std::function<QCoro::Task<>()> BeforeWrite;
    // Replaces the version store (tests make it fail); runs on a pool thread.
    std::function<VersionHistory()> StoreFactory;
    // Replaces the question asked when the file's encoding cannot hold the text but UTF-8
    // can (tests answer it): the refusal's message in, true to save in UTF-8 out.
    std::function<QCoro::Task<bool>(QString message)> Utf8Question;

private:
    QCoro::Task<std::optional<QString>> PickAsync(QString suggested);
    // Whether to write UTF-8 instead of an encoding that cannot hold the text.
    QCoro::Task<bool> AskUtf8Async(QString message);
    // Any tab, in any window, other than this one, showing the file.
    bool OpenInOtherTab(const MainWindow::WorkTab* tab, const QString& path) const;

    DocumentTabs& m_tabs;
};

} // namespace Velkaris::Demo
