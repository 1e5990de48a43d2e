#pragma once

#include "logs/LogPageEdits.h"
#include "logs/engine/LogUnits.h"
#include "textedit/document/Event.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <Qt>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace Velkaris::TextEdit {
class TextDocument;
class TextEditor;
}

namespace Velkaris::Demo::Editor {
class GroupedLineNumberMargin;
}

namespace Velkaris::Demo::Logs {

class LogFileProof;
class LogModel;
class LogPaging;

// The page edit of a log view: the header's page-mode controls ("Редактировать", "Сохранить",
// "Отменить"), the page editor over the page text (made on the first edit and kept), opening
// the shown page for an edit on the pool, saving it back into the file in place of the page's
// bytes, leaving it, and an earlier run's unsaved edit. It owns its widgets and its edit; the
// view that holds it is told through the host's calls.
class LogPageEditMode : public QObject
{
public:
    // Called for a draft copy's saved page: the staged file, its SHA-256 (upper-case hex),
    // the page's start, the caret offset, whether the focus was in the view, and a token.
    using DraftPageSaver =
        std::function<QCoro::Task<>(QString, QString, FileOffset, std::int32_t, bool, std::stop_token)>;
    static inline const QString EditHintStatus =
        QStringLiteral("Ctrl+S сохраняет изменения страницы. Перед переходом сохраните или отмените правки.");
    static inline const QString SaveOrDiscardStatus = QStringLiteral("Сохраните или отмените правки страницы.");

    // What the page edit reads of the view and tells it.
    struct Host
    {
        std::shared_ptr<LogModel> Model;
        // The file as the view last saw it: an edit is read and saved against its stamp.
        const LogFileProof* Proof = nullptr;
        // The shown page and the view's busy flag, which an edit's read holds.
        LogPaging* Paging = nullptr;
        // The view that holds the part: a save keeps the focus when it was inside.
        QWidget* View = nullptr;
        // Stops the reads and saves when the view ends.
        std::stop_token Lifetime;
        // A draft copy's page, the pages of a paged editor (always in edit), a console's output.
        bool DraftCopy = false;
        bool EditsPages = false;
        bool Console = false;
        // The page text the editor takes its look from.
        const TextEdit::TextEditor* PageText = nullptr;
        // Runs a task on its own, reporting what escapes it.
        std::function<void(QCoro::Task<>)> Launch;
        std::function<void(const QString&)> Status;
        // What the buttons show may have changed.
        std::function<void()> Changed;
        // The editor's text (and with it the line count), caret or selection changed.
        std::function<void()> TextChanged;
        std::function<void()> CaretMoved;
        std::function<void(int key, Qt::KeyboardModifiers modifiers, bool& handled)> KeyDown;
        // An edit begins: following the end stops.
        std::function<void()> Beginning;
        // The level filter covers the page text, and closing it.
        std::function<bool()> FilterShown;
        std::function<void()> CloseFilter;
        // The page text is shown (true) or hidden under the editor (false).
        std::function<void(bool shown)> ShowPageText;
        // The file's line of the shown page's first row, when known.
        std::function<std::optional<LineNumber>()> FirstLine;
        // Shows the page that starts at the offset again (the edit has ended).
        std::function<QCoro::Task<>(FileOffset)> ShowPageAt;
        // A save replaced the file: the view reopens it by path.
        std::function<void()> FileReplaced;
        // A save ended well: the index and the minimap take the new file.
        std::function<void()> Saved;
        // Gives the focus to the text on screen when no edit takes it.
        std::function<void()> FocusText;
    };

    explicit LogPageEditMode(Host host);
    ~LogPageEditMode() override;

    // Puts the page-mode controls into the header row, and the editor (once made) beside the
    // page text in `pageGrid`.
    void PlaceControls(QHBoxLayout* header);
    void SetPageGrid(QGridLayout* pageGrid) noexcept { m_pageGrid = pageGrid; }
    // The view ends: a running save stops, the edit closes and nothing is applied any more.
    void Shutdown();

    // "Редактировать": opens the shown page in the page editor; with an edit open, leaves it
    // (or asks to save or cancel first).
    QCoro::Task<> ToggleAsync();
    // Opens the shown page for an edit (read on the pool against the proof's stamp).
    QCoro::Task<> OpenLoadedPageAsync();
    // Writes the editor's text back into the file in place of the page's bytes.
    QCoro::Task<> SaveAsync();
    // Leaves the edit and shows the page at the edit's start again.
    QCoro::Task<> EndAsync();
    // "Отменить" / "Остановить сохранение".
    void CancelCommand();
    // The editor's text goes back to the page's.
    void Discard();
    // Closes the edit (the page it belongs to is being replaced) without a word.
    void Clear();
    // The file changed on disk under an open edit: the edit closes, and its unsaved text goes
    // to the page draft keeper (true when it did).
    bool ExitForExternalRefresh();
    // After the first page, read at a saved edit's start: opens that page for the edit, or
    // hands the saved text to the page draft keeper.
    QCoro::Task<> ResumeSavedAsync();

    void FocusEditor();
    void RestoreCaret(std::int32_t offset, bool focus);
    // A switch of mode holds the view busy and the editor disabled; false when it may not start.
    bool TryBeginModeSwitch();
    void EndModeSwitch();
    // Blocks the editor's input while the window closes (no editor yet: kept for it).
    void SetCloseInputBlocked(bool blocked);
    // The page-mode controls from the part's and the view's state.
    void RefreshControls();
    // The editor's wrapping, kept for an editor made later.
    void SetWordWrap(bool on);
    void SetFont(const QString& family, double size);

    bool IsOpen() const noexcept { return m_edits.IsOpen(); }
    const std::optional<PageEdit>& Current() const noexcept { return m_edits.Current(); }
    bool Pending() const noexcept { return m_edits.Pending(); }
    bool Saving() const noexcept { return m_edits.Saving(); }
    void StopSave() { m_edits.StopSave(); }
    // The earlier run's unsaved edit, until it goes back into the editor or to the keeper.
    const std::optional<PendingPageEdit>& Saved() const noexcept { return m_edits.Saved(); }
    void SetSaved(std::optional<PendingPageEdit> saved) { m_edits.SetSaved(std::move(saved)); }
    std::optional<PendingPageEdit> CapturePending() const;
    // The known line count moved by the rows the open edit gained or lost.
    std::optional<LineCount> DisplayLineCount(std::optional<LineCount> known) const;

    void SetDraftPageSaver(DraftPageSaver saver) { m_draftPageSaver = std::move(saver); }
    void SetDraftKeeper(std::function<void(const QString&)> keeper) { m_draftKeeper = std::move(keeper); }
    bool HasDraftKeeper() const noexcept { return static_cast<bool>(m_draftKeeper); }
    // Runs a clipboard operation of the editor (a paste); a clipboard that cannot be read
    // shows "Буфер обмена недоступен. " and why in the status line.
    void RunClipboard(std::function<QCoro::Task<>()> operation);

    // The editor once made (kept for the view's life), and while it shows.
    TextEdit::TextEditor* Editor() const noexcept;
    TextEdit::TextEditor* VisibleEditor() const;

private:
    void CreateEditor();
    void Begin(const PageEdit& edit, bool caretAtEnd);
    void SetText(const QString& text, int caret);
    void OnEditorTextChanged();
    // With an edit just begun over the saved one's page: its text goes back (dirty) when the
    // page's text is the one it was typed over, else to the page draft keeper.
    void ApplySaved();

    Host m_host;
    bool m_shutDown = false;
    bool m_wordWrap = false;
    LogPageEdits m_edits;
    bool m_closeInputBlocked = false;
    std::optional<bool> m_savedEditorEnabled;
    DraftPageSaver m_draftPageSaver;
    std::function<void(const QString&)> m_draftKeeper;

    QGridLayout* m_pageGrid = nullptr;
    QLabel* m_modeText = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPointer<TextEdit::TextEditor> m_editor;
    std::unique_ptr<TextEdit::TextDocument> m_document;
    Editor::GroupedLineNumberMargin* m_margin = nullptr;
    TextEdit::EventConnections m_connections;
    // Gives pasting back to the editor's own command; run by Shutdown.
    std::function<void()> m_pasteUnbind;
};

} // namespace Velkaris::Demo::Logs
