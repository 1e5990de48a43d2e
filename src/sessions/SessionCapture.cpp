/*
 * Turns a live window into plain session records and condenses a session state into one 64-bit
 * fingerprint. CaptureTab and CaptureLayout copy what the tabs and the group tree show at that
 * moment, leaving out transient tabs from the layout. CaptureWorkspaceView takes a light snapshot
 * of the window that operator== can compare with a later one. CheckpointFingerprint feeds the
 * finished records, together with the revisions of the live tabs, through StreamHash, so the order
 * and the length prefixes of what is added are part of the result.
 */
#include "sessions/SessionCapture.h"

#include "editor/MultiCaretEditing.h"
#include "platform/JsonRecord.h"
#include "storage/StorageService.h"
#include "tabs/DocumentContent.h"
#include "tabs/LogView.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WindowWidgets.h"

#include <QHash>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

namespace Velkaris::Demo::SessionCapture {

namespace {

bool SameDouble(double a, double b)
{
    // NaN differs from itself, so without the second test a view state holding one would never
    // equal its own copy.
    return a == b || (std::isnan(a) && std::isnan(b));
}

double Finite(double value)
{
    // JSON has no number for NaN or infinity, and these values end up in JSON records.
    return std::isfinite(value) ? value : 0.0;
}

QByteArray EndingBytes(const Editor::SharedLineEndings& endings)
{
    // The buffer is left uninitialized and sized by size(), so ForEach has to visit exactly that
    // many endings. Each kind takes one byte, in line order.
    QByteArray bytes(qsizetype(endings.size()), Qt::Uninitialized);
    char* out = bytes.data();
    endings.ForEach([&out](LineEndingKind kind) { *out++ = char(kind); });
    return bytes;
}

// A 64-bit hash over a byte stream: every 8-byte word is mixed in by multiplication and
// rotation, and the end runs a full avalanche over the state and the length, so a change
// of any byte reaches every bit of the result.
class StreamHash
{
public:
    // Bytes collect in m_word until eight are there, so the result does not depend on how the
    // input is cut: adding 5 bytes and then 6 mixes one word after the third byte of the second
    // call and leaves 3 waiting. Callers must add lengths themselves where boundaries matter.
    void Add(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        m_length += size;
        while (size > 0) {
            const std::size_t take = std::min<std::size_t>(size, 8 - m_fill);
            std::memcpy(m_word + m_fill, bytes, take);
            m_fill += take;
            bytes += take;
            size -= take;
            if (m_fill == 8) {
                std::uint64_t word;
                // The word is read in the machine's byte order, so hashes are comparable only
                // between machines that share it.
                std::memcpy(&word, m_word, 8);
                MixWord(word);
                m_fill = 0;
            }
        }
    }
    // Widens to eight bytes whatever the caller's type, so equal numbers add equal bytes.
    void AddInt(std::int64_t value) { Add(&value, sizeof value); }
    void AddDouble(double value)
    {
        // One bit pattern per value: every NaN alike, and 0 and -0 alike.
        std::uint64_t bits = 0;
        if (std::isnan(value))
            bits = 0x7ff8000000000000ull;
        else if (value != 0)
            bits = std::bit_cast<std::uint64_t>(value);
        Add(&bits, sizeof bits);
    }
    void AddBool(bool value) { AddInt(value ? 1 : 0); }
    template <typename T>
    void AddOptionalInt(const std::optional<T>& value)
    {
        // The flag keeps an absent value apart from zero: absent adds 0, while a present zero adds
        // 1 and then 0.
        AddBool(value.has_value());
        if (value)
            AddInt(std::int64_t(*value));
    }
    void AddText(const std::optional<QString>& text)
    {
        // A null string counts as absent, an empty one as present with length 0. The length in
        // front keeps "ab", "c" apart from "a", "bc".
        AddBool(text.has_value() && !text->isNull());
        if (text && !text->isNull()) {
            AddInt(text->size());
            Add(text->constData(), std::size_t(text->size()) * sizeof(QChar));
        }
    }
    // Mixes in the leftover bytes and changes m_state by doing so; a second call would give
    // another value, so it ends the stream.
    std::uint64_t Finish()
    {
        std::uint64_t tail = 0;
        // Only m_fill bytes are copied, because the rest of m_word still holds bytes of an earlier
        // word.
        std::memcpy(&tail, m_word, m_fill);
        MixWord(tail ^ (std::uint64_t(m_fill) << 56));
        std::uint64_t h = m_state ^ m_length;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 33;
        return h;
    }

private:
    // Both multipliers are odd and rotation loses no bits, so from one state two different words
    // always lead to different states. Rotating the state before the next word makes the order of
    // words count.
    void MixWord(std::uint64_t word)
    {
        word *= 0x87c37b91114253d5ull;
        word = std::rotl(word, 31);
        word *= 0x4cf5ad432745937full;
        m_state ^= word;
        m_state = std::rotl(m_state, 27) * 5 + 0x52dce729;
    }

    std::uint64_t m_state = 0x9e3779b97f4a7c15ull;
    std::uint64_t m_length = 0;
    unsigned char m_word[8] = {};
    // Bytes waiting in m_word; between calls it is 0 to 7.
    std::size_t m_fill = 0;
};

// Walks the tree in preorder. A null node adds nothing, so the caller hashes whether the node
// exists first; with those flags a lone First child and a lone Second child give different
// streams.
void AddLayout(StreamHash& hash, const WorkspaceLayout* node)
{
    if (!node)
        return;
    hash.AddInt(node->GroupId);
    hash.AddOptionalInt(node->ActiveTab);
    hash.AddText(node->Split);
    hash.AddDouble(node->Ratio);
    hash.AddBool(node->Tabs.HasValue());
    if (node->Tabs) {
        hash.AddInt(std::int64_t(node->Tabs->size()));
        for (std::int64_t id : *node->Tabs)
            hash.AddInt(id);
    }
    hash.AddBool(bool(node->First));
    AddLayout(hash, node->First.get());
    hash.AddBool(bool(node->Second));
    AddLayout(hash, node->Second.get());
}

// A tab's canonical bytes are its record in the profile's compact JSON form (fixed member
// order), without the per-line ending map.
void AddTab(StreamHash& hash, Platform::JsonWriter& writer, const SessionTab& tab)
{
    static const auto& info = JsonTypeInfoFor(std::type_identity<SessionTab>{});
    // Works on a copy, so the caller's record keeps its ending map and its scroll values.
    SessionTab plain = tab;
    plain.LineEndingMap = {};
    plain.ScrollX = Finite(plain.ScrollX);
    plain.ScrollY = Finite(plain.ScrollY);
    writer.BeginArray();
    info.Write(writer, plain);
    writer.EndArray();
    const QByteArray bytes = writer.Take();
    // The length separates neighbouring records in the stream.
    hash.AddInt(bytes.size());
    hash.Add(bytes.constData(), std::size_t(bytes.size()));
}

// State for a tab that opens as a log view but has none yet: fields not set here, such as the
// offset, keep their defaults.
Logs::LogTabState FreshLogState(const MainWindow::WorkTab& tab, bool windowWordWrap)
{
    Logs::LogTabState state;
    state.Encoding = TabFormat(tab).Encoding;
    state.WordWrap = windowWordWrap;
    state.AutoRefresh = TabFollowsDisk(tab);
    state.EditPages = tab.Content && tab.Content->OpensPageEditor();
    return state;
}

} // namespace

bool operator==(const WorkspaceViewState& a, const WorkspaceViewState& b)
{
    // Tabs and Storage are addresses, so they are equal when both states refer to the same object;
    // a tab added to the same map does not show here. Doubles go through SameDouble for the NaN
    // case.
    return a.Tabs == b.Tabs && a.Root == b.Root && a.Active == b.Active && a.Home == b.Home &&
           SameDouble(a.Width, b.Width) && SameDouble(a.Height, b.Height) && a.Maximized == b.Maximized &&
           a.WordWrap == b.WordWrap && SameDouble(a.FontSize, b.FontSize) && a.Storage == b.Storage &&
           a.ClosedTabs == b.ClosedTabs;
}

bool IsTransient(const MainWindow::WorkTab& tab)
{
    // A tab without content is kept unless it is special.
    return tab.IsSpecial || (tab.Content && !tab.Content->KeptInSession());
}

// Lists the tabs as they appear on screen: the First side of a split before the Second, and each
// strip in item order. An index from item to tab spares a search through the map for each item.
std::vector<MainWindow::WorkTab*> TabsInVisualOrder(const MainWindow::Group* root, const TabMap& tabs)
{
    std::vector<MainWindow::WorkTab*> ordered;
    if (!root)
        return ordered;
    QHash<const TabItem*, MainWindow::WorkTab*> byItem;
    byItem.reserve(qsizetype(tabs.size()));
    for (const auto& [id, tab] : tabs)
        if (tab->Item)
            byItem.insert(tab->Item.data(), tab.get());
    ordered.reserve(tabs.size());
    std::function<void(const MainWindow::Group*)> walk = [&](const MainWindow::Group* node) {
        if (!node)
            return;
        // One child is enough to count as a split here; the missing one returns at once from walk.
        if (node->IsSplit && (node->First || node->Second)) {
            walk(node->First.get());
            walk(node->Second.get());
            return;
        }
        if (!node->Tabs)
            return;
        for (const TabItem* item : node->Tabs->Items())
            if (MainWindow::WorkTab* tab = byItem.value(item))
                ordered.push_back(tab);
    };
    walk(root);
    return ordered;
}

// Reads only properties of the window and none of its open tabs, so it costs little whatever their
// number or size.
WorkspaceViewState CaptureWorkspaceView(MainWindow& window)
{
    WorkspaceViewState view;
    view.Tabs = &window.TabsById();
    view.Root = window.RootGroup();
    view.Active = window.ActiveGroup();
    view.Home = window.HomeShown();
    view.Width = window.width();
    view.Height = window.height();
    view.Maximized = window.isMaximized();
    view.WordWrap = window.WordWrap();
    view.FontSize = window.FontSize();
    view.Storage = &window.SessionStorage();
    view.ClosedTabs = window.ClosedTabs();
    return view;
}

// Takes the record from one of three sources, in this order: the stored record of a deferred tab,
// the record of a paged draft brought up to date from its view, or the live editor or log view.
// Deferred comes first because such a tab has given up its editor and view, so nothing else could
// supply its caret or scroll.
SessionTab CaptureTab(const MainWindow::WorkTab& tab, bool windowWordWrap)
{
    const std::optional<QString> color = MainWindow::TabColorHex(tab);
    if (tab.DeferredTab) {
        // The colour is the one field refreshed on a deferred tab; when it is unchanged the stored
        // record is returned as it is.
        if (tab.DeferredTab->TabColor == color)
            return *tab.DeferredTab;
        return Platform::With(*tab.DeferredTab, [&](SessionTab& t) { t.TabColor = color; });
    }
    if (const std::optional<SessionTab>& pagedDraft = TabPagedDraft(tab)) {
        SessionTab copy = Platform::With(*pagedDraft, [&](SessionTab& t) { t.TabColor = color; });
        if (auto view = TabLogView(tab)) {
            // Without a current offset the stored one stays, whereas an unknown line count below
            // clears the stored count.
            if (const std::optional<Logs::FileOffset> offset = view->CurrentOffset())
                copy.DraftOffset = offset->Value;
            const std::optional<Logs::LineCount> lines = view->KnownLineCount();
            copy.LineCount = lines ? std::optional(lines->Value) : std::nullopt;
            // An unsaved page edit survives a crash in the checkpoint, as a log's does.
            copy.DraftPageEdit = view->CapturePendingPageEdit();
        }
        return copy;
    }

    SessionTab saved;
    saved.Id = tab.Id;
    saved.Path = tab.Path;
    const Editor::EditorFileFormat format = TabFormat(tab);
    saved.Encoding = format.Encoding;
    if (tab.Editor) {
        TextEdit::TextArea* area = tab.Editor->TextArea();
        // With several carets only the primary range is kept.
        const Editor::CaretRange primary = Editor::MultiCaretEditing::Primary(*area);
        saved.SelectionStart = primary.Start();
        saved.SelectionLength = primary.Length();
        // The caret stands at one end of the selection. For start 10 and length 5, a caret at 10
        // lies before 15 and gives true, a caret at 15 gives false; an empty selection gives false
        // too.
        saved.Reversed = saved.SelectionStart + saved.SelectionLength > area->Caret().Offset();
        const QPointF offset = tab.Editor->ScrollViewer()->Offset();
        saved.ScrollX = Finite(offset.x());
        saved.ScrollY = Finite(offset.y());
        if (const TextEdit::TextDocument* document = tab.Editor->Document())
            saved.LineCount = document->LineCount();
        saved.DraftLogMode = false;
    }
    // Stays empty for a tab that neither has a log view nor opens as one, which leaves LogOffset
    // unset as well.
    std::optional<Logs::LogTabState> log;
    if (auto view = TabLogView(tab)) {
        log = view->CaptureState();
        // An unsaved page edit survives a crash in the checkpoint.
        log->PageEdit = view->CapturePendingPageEdit();
    } else if (tab.Content && tab.Content->OpensAsView())
        log = FreshLogState(tab, windowWordWrap);
    // Read before the move below, which empties log.
    if (log)
        saved.LogOffset = log->Offset;
    saved.Log = std::move(log);
    // 0 stands for a tab that was never activated.
    saved.LastWorkedMs = tab.LastActivated.isValid() ? tab.LastActivated.toMSecsSinceEpoch() : 0;
    saved.LineEnding = format.Ending;
    // The map is stored only for mixed endings; otherwise LineEnding describes the whole text.
    if (format.MixedEndings)
        saved.LineEndingMap = EndingBytes(*format.MixedEndings);
    const FileContent& file = TabFile(tab);
    saved.Stamp = file.Stamp;
    // Set only when the override differs from the encoding in use, so an unset DiskEncoding means
    // there is nothing to tell apart.
    if (file.EncodingOverride && *file.EncodingOverride != saved.Encoding)
        saved.DiskEncoding = file.EncodingOverride;
    saved.AutoDetectEncoding = file.AutoDetectEncoding;
    saved.JsonValidationDisabled = TabJsonCheck(tab).ValidationDisabled;
    saved.CustomTitle = tab.CustomTitle;
    saved.TabColor = color;
    saved.IsPinned = tab.IsPinned;
    if (!tab.Path)
        saved.UntitledName = tab.UntitledName;
    saved.AutoRefresh = TabFollowsDisk(tab);
    return saved;
}

// Copies the group tree recursively. Inner nodes carry a direction, a ratio and two children;
// leaves carry tab ids and the selected tab.
WorkspaceLayout CaptureLayout(const MainWindow::Group& group, const TabMap& tabs)
{
    WorkspaceLayout node;
    node.GroupId = group.Id;
    // A split needs both children here. With one missing, the group is written as a leaf from its
    // own strip, and its child is not visited.
    if (group.IsSplit && group.First && group.Second) {
        node.Split = group.Orientation == 1 ? QStringLiteral("Vertical") : QStringLiteral("Horizontal");
        node.Ratio = group.Ratio;
        node.First = std::make_shared<const WorkspaceLayout>(CaptureLayout(*group.First, tabs));
        node.Second = std::make_shared<const WorkspaceLayout>(CaptureLayout(*group.Second, tabs));
        return node;
    }
    // A leaf gets a fixed ratio, so one left over in the group cannot alter the fingerprint.
    node.Ratio = 0.5;
    std::vector<std::int64_t> ids;
    if (group.Tabs) {
        QHash<const TabItem*, const MainWindow::WorkTab*> byItem;
        // Indexes only the tabs whose item sits on this strip, so those of other groups cannot
        // enter the leaf.
        for (const auto& [id, tab] : tabs)
            if (tab->Item && tab->Item->Strip() == group.Tabs)
                byItem.insert(tab->Item.data(), tab.get());
        for (const TabItem* item : group.Tabs->Items()) {
            const MainWindow::WorkTab* tab = byItem.value(item);
            if (tab && !IsTransient(*tab))
                ids.push_back(tab->Id);
        }
        const MainWindow::WorkTab* selected = byItem.value(group.Tabs->SelectedItem());
        // A transient tab is missing from ids, so naming it as active would point to nothing;
        // ActiveTab stays unset instead.
        if (selected && !IsTransient(*selected))
            node.ActiveTab = selected->Id;
    }
    // Set even when the strip is missing or empty, so a leaf always has a list.
    node.Tabs = std::move(ids);
    return node;
}

// The span must run parallel to state.Tabs: entry i is the live tab behind record i. A span that
// is too short, or a null entry, is allowed and is hashed as revision -1 and not dirty.
std::uint64_t CheckpointFingerprint(const SessionState& state, std::span<MainWindow::WorkTab* const> tabs)
{
    StreamHash hash;
    hash.AddInt(state.Active);
    hash.AddOptionalInt(state.ActiveGroupId);
    hash.AddDouble(state.WindowWidth);
    hash.AddDouble(state.WindowHeight);
    hash.AddBool(state.Maximized);
    hash.AddBool(state.Wrap);
    hash.AddDouble(state.FontSize);
    hash.AddBool(state.DetachedDrafts.HasValue());
    if (state.DetachedDrafts) {
        hash.AddInt(std::int64_t(state.DetachedDrafts->size()));
        // Pairs are hashed in the container's order, so the same pairs in another order give
        // another fingerprint.
        for (const auto& [source, destination] : *state.DetachedDrafts) {
            hash.AddInt(source);
            hash.AddOptionalInt(destination);
        }
    }
    hash.AddBool(state.Layout.has_value());
    if (state.Layout)
        AddLayout(hash, &*state.Layout);
    // One writer serves each record in turn.
    Platform::JsonWriter writer(1024, Platform::JsonWriter::Layout::Compact);
    const std::size_t count = state.Tabs ? state.Tabs->size() : 0;
    hash.AddInt(std::int64_t(count));
    for (std::size_t i = 0; i < count; ++i) {
        AddTab(hash, writer, (*state.Tabs)[i]);
        const MainWindow::WorkTab* live = i < tabs.size() ? tabs[i] : nullptr;
        // The record does not hold an editor's text, so the live revision stands in for it, and
        // the text itself is never read.
        hash.AddInt(live ? TabRevision(*live) : -1);
        hash.AddBool(live && live->Dirty);
    }
    // Closed tabs have no live counterpart, so their records alone are hashed. The count in front
    // marks where this list begins: a record that moves from open to closed changes both counts.
    const std::size_t closed = state.ClosedTabs ? state.ClosedTabs->size() : 0;
    hash.AddInt(std::int64_t(closed));
    for (std::size_t i = 0; i < closed; ++i)
        AddTab(hash, writer, (*state.ClosedTabs)[i]);
    return hash.Finish();
}

} // namespace Velkaris::Demo::SessionCapture
