#pragma once

#include "window/MainWindow.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace Velkaris::TextEdit {
class TextDocument;
class TextEditor;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo {

class DocumentTabs;

// Checks a document that is or may be JSON a short time after each edit and shows the first
// error in the bar above the editor. A new edit cancels the running check; a tab can switch
// the check off.
class JsonCheck
{
public:
    // How long after the last edit a check starts.
    static constexpr std::chrono::milliseconds Delay{270};
    // The content test looks at this many characters of a document without a JSON name.
    static constexpr int PrefixLength = 64;
    // The JSON Lines test of a log file looks at this many characters of its first two lines.
    static constexpr int LogLinePrefixLength = 256;

    explicit JsonCheck(DocumentTabs& tabs) : m_tabs(tabs) {}

    // Cancels the running check, hides the bar and starts a new check when the tab's text
    // should be checked. `text` gives the text when the caller already has it.
    void ScheduleJsonValidation(MainWindow::WorkTab* tab, std::shared_ptr<const QString> text = nullptr);
    static bool ShouldCheckJson(const TextEdit::TextDocument& document, const std::optional<QString>& path);
    static bool MightBeJsonLogLinesPrefix(const TextEdit::TextDocument& document);

    // The bar's two buttons.
    void GoToError(MainWindow::WorkTab* tab);
    void DisableCheck(MainWindow::WorkTab* tab);

    // Told where the error is underlined (none: nowhere any more).
    std::function<void(MainWindow::WorkTab*, std::optional<qsizetype>)> MarkError;

private:
    // Underlines the error in the editor (none: removes it) and tells MarkError.
    void MarkErrorAt(MainWindow::WorkTab* tab, std::optional<qsizetype> offset);
    QCoro::Task<> ValidateJsonAsync(TabRef tab, TextEdit::TextEditor* editor,
                                    std::shared_ptr<std::stop_source> source, std::shared_ptr<const QString> text);

    DocumentTabs& m_tabs;
};

} // namespace Velkaris::Demo
