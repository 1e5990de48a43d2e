// The page edit's state, apart from the editor that shows its text.

#include "logs/LogPageEdits.h"

#include "platform/Crypto.h"

#include <algorithm>
#include <utility>

namespace Velkaris::Demo::Logs {

// Leaves the dirty flag and the row baseline alone. TextSet sets both and needs the edit in place
// to count its rows.
void LogPageEdits::Open(const PageEdit& edit)
{
    m_edit = edit;
}

// A running save and the earlier run's saved edit outlive the close.
void LogPageEdits::Close() noexcept
{
    m_edit.reset();
    m_dirty = false;
    m_rowsAtSet = 0;
}

// Reports transitions, not edits: the first differing character gives true, further typing false,
// and a return to the original text true again.
bool LogPageEdits::TextChanged(const QString& text)
{
    if (!m_edit)
        return false;
    const bool dirty = !(text.size() == m_edit->Original.size() && text == m_edit->Original);
    if (dirty == m_dirty)
        return false;
    m_dirty = dirty;
    return true;
}

void LogPageEdits::TextSet(const QString& text)
{
    m_rowsAtSet = m_edit ? LogPageEditing::EditedRowCount(text, *m_edit) : 0;
    m_dirty = false;
}

std::optional<LineCount> LogPageEdits::DisplayLineCount(std::optional<LineCount> known, const QString& text) const
{
    if (!known || !m_edit)
        return known;
    // With 500 known lines, 80 rows when the text was set and 83 now, the result is 503.
    const std::int64_t rows = LogPageEditing::EditedRowCount(text, *m_edit);
    return LineCount(std::max<std::int64_t>(0, known->Value + rows - m_rowsAtSet));
}

std::optional<PendingPageEdit> LogPageEdits::CapturePending(const QString& text, std::int32_t caret) const
{
    if (!m_edit)
        return m_saved;
    if (text.size() == m_edit->Original.size() && text == m_edit->Original)
        return std::nullopt;
    PendingPageEdit pending;
    pending.From = m_edit->From.Value;
    pending.To = m_edit->To.Value;
    // The digest stands in for the original text; TakeSavedForOpenEdit compares it later.
    pending.OriginalSha256 = Digest(m_edit->Original);
    pending.Text = text;
    pending.Caret = caret;
    return pending;
}

std::optional<LogPageEdits::SavedReturn> LogPageEdits::TakeSavedForOpenEdit()
{
    if (!m_saved || !m_edit)
        return std::nullopt;
    // The saved edit is taken out before the comparison, so the caller holds it even when SamePage
    // is false.
    SavedReturn taken{*std::exchange(m_saved, std::nullopt), false};
    taken.SamePage = m_edit->From == FileOffset(taken.Edit.From) && m_edit->To == FileOffset(taken.Edit.To)
        && Digest(m_edit->Original) == taken.Edit.OriginalSha256;
    return taken;
}

// The caller shares ownership, so its source stays valid after EndSave. StopSave merely requests
// the stop; Saving remains true until EndSave.
std::shared_ptr<std::stop_source> LogPageEdits::BeginSave()
{
    m_save = std::make_shared<std::stop_source>();
    return m_save;
}

void LogPageEdits::StopSave()
{
    if (m_save)
        m_save->request_stop();
}

// Hashes the text as UTF-8 whatever the log's encoding, so it needn't match a hash of the file's
// bytes.
QString LogPageEdits::Digest(const QString& text)
{
    return Platform::ToHex(Platform::OwnSha256::Hash(text.toUtf8()), true);
}

} // namespace Velkaris::Demo::Logs
