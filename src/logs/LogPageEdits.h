#pragma once

#include "logs/LogPageEditing.h"
#include "logs/engine/LogUnits.h"
#include "storage/LogTabState.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace Velkaris::Demo::Logs {

// The page edit as the view keeps it: the edit that is open (the page's bytes and text as
// read), whether its text differs from the page's, the rows it had when its text was set, a
// running save, and an unsaved edit of an earlier run that waits for its page to come back.
// The editor that shows the text is the view's; the part is given its text where it needs it.
class LogPageEdits
{
public:
    bool IsOpen() const noexcept { return m_edit.has_value(); }
    const std::optional<PageEdit>& Current() const noexcept { return m_edit; }
    void Open(const PageEdit& edit);
    void Close() noexcept;

    // The editor's text became `text`: true when whether it differs from the page changed.
    bool TextChanged(const QString& text);
    // The editor was given `text` as the edit's new start: nothing differs any more, and the
    // line count moves from its rows on.
    void TextSet(const QString& text);
    bool Dirty() const noexcept { return m_dirty; }
    // Unsaved text, or a save that runs: the page may not be swapped for another.
    bool Pending() const noexcept { return Saving() || m_dirty; }

    // The file's line count as the edit changes it: the known count moved by the rows the
    // text gained or lost since it was set (never below 0); unchanged without an open edit.
    std::optional<LineCount> DisplayLineCount(std::optional<LineCount> known, const QString& text) const;

    // What a session keeps: the open edit whose `text` differs from the page's (with the
    // caret), else the earlier run's edit that has not gone back into an editor yet.
    std::optional<PendingPageEdit> CapturePending(const QString& text, std::int32_t caret) const;
    // The earlier run's unsaved edit.
    const std::optional<PendingPageEdit>& Saved() const noexcept { return m_saved; }
    void SetSaved(std::optional<PendingPageEdit> saved) { m_saved = std::move(saved); }
    std::optional<PendingPageEdit> TakeSaved() { return std::exchange(m_saved, std::nullopt); }
    // With an edit open: takes the earlier run's edit and tells whether it was typed over this
    // very page text (same bytes, same text by its digest); none while either is missing.
    struct SavedReturn
    {
        PendingPageEdit Edit;
        bool SamePage = false;
    };
    std::optional<SavedReturn> TakeSavedForOpenEdit();

    // A save of the open edit: stopped by the user or the view's end.
    bool Saving() const noexcept { return m_save != nullptr; }
    std::shared_ptr<std::stop_source> BeginSave();
    void EndSave() noexcept { m_save.reset(); }
    void StopSave();

    // The SHA-256 of a page's text as a session keeps it (upper-case hex of its UTF-8).
    static QString Digest(const QString& text);

private:
    std::optional<PageEdit> m_edit;
    bool m_dirty = false;
    std::int32_t m_rowsAtSet = 0;
    std::optional<PendingPageEdit> m_saved;
    std::shared_ptr<std::stop_source> m_save;
};

} // namespace Velkaris::Demo::Logs
