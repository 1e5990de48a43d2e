#pragma once

// The level filter of an ordinary editor tab: while some level is unticked in its panel, a
// read-only projection editor takes the tab editor's place, holding only the lines of the
// ticked levels, each numbered with its line in the full text; the projection follows every
// change of the text. The projection is computed on the pool over a snapshot of the
// document, and only the newest refresh is shown.

#include "logs/engine/LogLevels.h"
#include "textedit/document/Event.h"

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class QGridLayout;
class QLabel;
class QWidget;

namespace Velkaris::TextEdit {
class TextDocument;
class TextEditor;
class TextRope;
}

namespace Velkaris::Demo::Editor {
class GroupedLineNumberMargin;
class SearchHighlights;
}

namespace Velkaris::Demo::Logs {

class LogLevelFilterPanel;

class EditorLogFilter
{
public:
    // The projected text (lines joined by LF) and the 1-based numbers of its lines in the
    // full text.
    struct Projection
    {
        QString Text;
        std::vector<std::int64_t> SourceLines;
    };

    // `close` runs at most once, when the user asks to close the filter (the creator then
    // disposes of it); `changed` runs whenever what the user sees changes.
    EditorLogFilter(TextEdit::TextEditor& editor, QWidget* companion, std::function<void()> close,
                    std::function<void()> changed);
    ~EditorLogFilter();
    EditorLogFilter(const EditorLogFilter&) = delete;
    EditorLogFilter& operator=(const EditorLogFilter&) = delete;

    // The creator places both: the panel above the editor, the host over it.
    LogLevelFilterPanel* Panel() const;
    QWidget* Host() const;

    bool IsFiltering() const;
    // The projection while filtering, else the tab's editor.
    TextEdit::TextEditor* VisibleEditor() const;
    // Null while filtering with no projected line (or none yet).
    TextEdit::TextEditor* SearchEditor() const;
    QString StatusText() const;
    const std::optional<std::vector<std::int64_t>>& SourceLines() const noexcept { return m_sourceLines; }
    bool Refreshing() const noexcept { return m_cancel != nullptr; }
    Editor::GroupedLineNumberMargin* Margin() const noexcept { return m_margin; }

    void RequestClose();
    // Ends the filter and gives the tab's editor back as it was; a second call does nothing.
    void Dispose();

    static Projection FilterText(const QString& text, LogLevel mask, const std::stop_token& token);
    // The same over a document snapshot, read piece by piece: the text is never copied whole.
    static Projection FilterText(const TextEdit::TextRope& text, LogLevel mask, const std::stop_token& token);

private:
    void OnLevelsChanged();
    void CancelScan();
    QCoro::Task<> RefreshProjectionAsync(LogLevel mask);
    void EnsureProjection();
    void ReleaseProjection();
    void Changed();

    QPointer<TextEdit::TextEditor> m_editor;
    QPointer<QWidget> m_companion;
    std::function<void()> m_close;
    std::function<void()> m_changed;
    bool m_wasReadOnly = false;
    QPointer<LogLevelFilterPanel> m_panel;
    QPointer<QWidget> m_host;
    QGridLayout* m_hostGrid = nullptr;
    QPointer<QLabel> m_status;
    QPointer<TextEdit::TextEditor> m_projection;
    std::unique_ptr<TextEdit::TextDocument> m_projectionDocument;
    Editor::GroupedLineNumberMargin* m_margin = nullptr;
    std::shared_ptr<Editor::SearchHighlights> m_highlights;
    std::optional<std::vector<std::int64_t>> m_sourceLines;
    std::shared_ptr<std::stop_source> m_cancel;
    // A change came while a scan ran: that scan is stopped, and the next starts once it has
    // ended, so at most one scan (and one copy of its memory) is on the pool at a time.
    bool m_refreshPending = false;
    std::int64_t m_generation = 0;
    bool m_closeRequested = false;
    bool m_disposed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    TextEdit::EventConnections m_connections;
    TextEdit::EventConnection m_documentChanged;
};

} // namespace Velkaris::Demo::Logs
