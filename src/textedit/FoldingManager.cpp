/*
 * Keeps the foldable sections of a document and turns the folded ones into hidden line ranges and
 * placeholders. A change to a section or to the set of sections refreshes the views only when
 * folded sections are affected, and then raises the change event. A refresh computes the hidden
 * ranges anew and passes them to a view's height tree if they differ from those last applied. In
 * the other direction, views query the same sections through the ICollapsedTextSource methods. All
 * of this relies on m_foldedCount matching the number of folded sections in the collection,
 * because zero ends these look-ups at once.
 */
#include "textedit/FoldingManager.h"

#include "textedit/FoldingMargin.h"
#include "textedit/TextArea.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QPainter>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace Velkaris::TextEdit {

namespace {

// Draws a frame around every fold placeholder of the view's visual lines, under the text.
class PlaceholderRenderer final : public IBackgroundRenderer
{
public:
    KnownLayer Layer() const override { return KnownLayer::Text; }

    void Draw(TextView& view, QPainter& painter) override
    {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(QColor(128, 128, 128), 1));
        painter.setBrush(Qt::NoBrush);
        const QPointF scroll = view.ScrollOffset();
        for (const auto& line : view.VisualLines()) {
            for (const VisualLineElement& element : line->Elements()) {
                if (!element.IsFoldPlaceholder)
                    continue;
                const TextLine row = line->GetTextLine(element.VisualColumn);
                for (const QRectF& bounds : row.GetTextBounds(element.VisualColumn, element.VisualLength)) {
                    // The text bounds do not include the visual line's position, so its top is
                    // added, and the scroll offset is taken off to get view coordinates.
                    const QRectF rect = bounds.translated(-scroll.x(), line->VisualTop() - scroll.y());
                    // Shrinks the frame so that its right and bottom edges stay inside the bounds:
                    // 40 by 20 becomes 39 by 18.
                    painter.drawRect(rect.adjusted(0, 0.5, -1, -1.5));
                }
            }
        }
    }
};

} // namespace

// ---- FoldingSection ----

FoldingSection::~FoldingSection() = default;

void FoldingSection::SetIsFolded(bool folded)
{
    if (folded == m_folded)
        return;
    m_folded = folded;
    if (m_manager) {
        // The count has to change before the notification: CollapsedLineRanges returns nothing
        // while it is 0, so the first fold would otherwise hide no lines.
        m_manager->m_foldedCount += folded ? 1 : -1;
        m_manager->OnSectionChanged(true);
    }
}

void FoldingSection::SetTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    // The title shows only on a folded section's placeholder, so the views are refreshed only in
    // that case; listeners are told either way.
    if (m_manager)
        m_manager->OnSectionChanged(m_folded);
}

QString FoldingSection::TextContent() const
{
    TextDocument* document = m_manager ? m_manager->Document() : nullptr;
    // Gives an empty string for a section without a manager, after the document's destruction, or
    // when the end lies behind the text.
    if (!document || EndOffset() > document->TextLength())
        return {};
    return document->GetText(StartOffset(), Length());
}

// ---- FoldingManager ----

struct FoldingManager::ViewState
{
    // Becomes null when the view is destroyed, so every use has to check it.
    QPointer<TextView> View;
    std::shared_ptr<PlaceholderRenderer> Renderer;
    std::vector<std::pair<int, int>> Applied; // the collapsed line ranges last marked
};

struct FoldingManager::Installation
{
    QPointer<TextArea> Area;
    QPointer<FoldingMargin> Margin;
    EventConnection DocumentChanged;
};

FoldingManager::FoldingManager(TextDocument& document) : m_foldings(document), m_document(&document)
{
}

// An installed manager lives in its view's services, so it ends here without Uninstall
// only while that view is being destroyed: the view still answers, the text area (which
// owns the margin) is left alone.
FoldingManager::~FoldingManager()
{
    // Both branches shrink m_views: RemoveFromTextView erases the view's entry, and pop_back drops
    // an entry whose view is gone.
    while (!m_views.empty()) {
        if (TextView* view = m_views.back()->View)
            RemoveFromTextView(*view);
        else
            m_views.pop_back();
    }
    // Callers may still hold sections. Without the back pointer, folding or renaming one later
    // just stores the value instead of reaching a dead manager.
    for (const auto& section : m_foldings.Segments())
        section->m_manager = nullptr;
}

TextDocument* FoldingManager::Document() const noexcept
{
    // The collection's connection tells whether the document still exists; m_document itself is
    // not reset.
    return m_foldings.IsConnected() ? m_document : nullptr;
}

std::shared_ptr<FoldingManager> FoldingManager::Install(TextArea& textArea)
{
    TextDocument* document = textArea.Document();
    if (!document)
        throw std::invalid_argument("FoldingManager::Install: the text area has no document");
    TextView& view = *textArea.TextView();
    // Has to come first: uninstalling clears the collapsed lines its manager had set in this view,
    // which must not hit those of the new one.
    if (auto previous = view.Services().GetService<FoldingManager>())
        Uninstall(previous);
    auto manager = std::make_shared<FoldingManager>(*document);
    manager->m_installation = std::make_unique<Installation>();
    Installation& installation = *manager->m_installation;
    installation.Area = &textArea;
    view.Services().AddService<FoldingManager>(manager);
    view.Services().AddService<ICollapsedTextSource>(manager);
    manager->AddToTextView(view);
    installation.Margin = new FoldingMargin(manager);
    textArea.AddLeftMargin(installation.Margin);
    // The manager belongs to one document: another document in the area ends it.
    const std::weak_ptr<FoldingManager> weak = manager;
    // The handler holds a weak pointer because the manager owns this connection through its
    // installation; a shared one would form a cycle and keep the manager alive.
    installation.DocumentChanged = textArea.DocumentChanged().Add([weak] {
        // The locked pointer keeps the manager alive while Uninstall removes the services that
        // hold it.
        if (auto self = weak.lock()) {
            if (!self->m_installation || !self->m_installation->Area || self->m_installation->Area->Document() != self->Document())
                Uninstall(self);
        }
    });
    return manager;
}

void FoldingManager::Uninstall(const std::shared_ptr<FoldingManager>& manager)
{
    if (!manager || !manager->m_installation)
        return;
    // Taking the installation out first makes any further call, even one arriving during this one,
    // return at the check above.
    const std::unique_ptr<Installation> installation = std::move(manager->m_installation);
    installation->DocumentChanged.Disconnect();
    if (installation->Area) {
        if (installation->Margin)
            installation->Area->RemoveLeftMargin(installation->Margin);
    }
    // If the margin is already deleted, the QPointer yields null and the delete does nothing.
    delete installation->Margin.data();
    while (!manager->m_views.empty()) {
        TextView* view = manager->m_views.back()->View;
        if (!view) {
            manager->m_views.pop_back();
            continue;
        }
        // Another manager may have taken over a service by now, so each is removed only if it
        // still refers to this manager.
        if (view->Services().GetService<FoldingManager>() == manager)
            view->Services().RemoveService<FoldingManager>();
        if (view->Services().GetService<ICollapsedTextSource>() == manager)
            view->Services().RemoveService<ICollapsedTextSource>();
        manager->RemoveFromTextView(*view);
    }
}

void FoldingManager::AddToTextView(TextView& view)
{
    // A second entry for the same view would frame each placeholder twice.
    for (const auto& state : m_views) {
        if (state->View == &view)
            return;
    }
    auto state = std::make_unique<ViewState>();
    state->View = &view;
    state->Renderer = std::make_shared<PlaceholderRenderer>();
    view.BackgroundRenderers().Add(state->Renderer);
    m_views.push_back(std::move(state));
    // Needs the entry added above, since Shows and UpdateCollapsedLines look the view up in
    // m_views. Sections that are already folded take effect here.
    UpdateCollapsedLines(view, true);
    view.Redraw();
}

void FoldingManager::RemoveFromTextView(TextView& view)
{
    const auto it = std::find_if(m_views.begin(), m_views.end(), [&](const auto& state) { return state->View == &view; });
    if (it == m_views.end())
        return;
    // Keeps the entry alive past the erase, as the renderer and the applied ranges are still
    // needed below.
    const std::unique_ptr<ViewState> state = std::move(*it);
    m_views.erase(it);
    view.BackgroundRenderers().Remove(state->Renderer.get());
    // Clears the height tree only if this manager had marked lines in it.
    if (!state->Applied.empty() && view.Heights().LineCount() > 0)
        view.Heights().SetCollapsedSections({});
    view.Redraw();
}

bool FoldingManager::Shows(const TextView& view) const
{
    // A registered view that now shows another document is not served, because the sections'
    // offsets mean nothing there.
    if (!Document() || view.Document() != m_document)
        return false;
    return std::any_of(m_views.begin(), m_views.end(), [&](const auto& state) { return state->View == &view; });
}

// ---- Sections ----

std::shared_ptr<FoldingSection> FoldingManager::CreateFolding(int startOffset, int endOffset)
{
    if (startOffset < 0 || endOffset <= startOffset)
        throw std::invalid_argument("FoldingManager::CreateFolding: the range is empty or reversed");
    // Without a document there is no upper limit to check against.
    if (Document() && endOffset > m_document->TextLength())
        throw std::out_of_range("FoldingManager::CreateFolding: the range lies beyond the document");
    auto section = std::make_shared<FoldingSection>(startOffset, endOffset - startOffset);
    m_foldings.Add(section);
    section->m_manager = this;
    OnSectionChanged(false);
    return section;
}

void FoldingManager::Clear()
{
    if (m_foldings.IsEmpty())
        return;
    bool folded = false;
    for (const auto& section : m_foldings.Segments()) {
        // Noted before the sections go, so that the views are refreshed only if hidden lines have
        // to reappear.
        folded = folded || section->IsFolded();
        section->m_manager = nullptr;
    }
    m_foldings.Clear();
    m_foldedCount = 0;
    OnSectionChanged(folded);
}

std::vector<std::shared_ptr<FoldingSection>> FoldingManager::AllFoldings() const
{
    return m_foldings.Segments();
}

std::vector<std::shared_ptr<FoldingSection>> FoldingManager::GetFoldingsContaining(int offset) const
{
    return m_foldings.FindSegmentsContaining(offset);
}

std::vector<std::shared_ptr<FoldingSection>> FoldingManager::GetFoldingsStartingIn(int startOffset, int endOffset) const
{
    std::vector<std::shared_ptr<FoldingSection>> found;
    int from = startOffset;
    while (from <= endOffset) {
        // The look-up includes `from` itself. With sections starting at 5, 5 and 9 and the range 5
        // to 8, it finds 5, both sections there are added, and the search from 6 meets 9 and
        // stops.
        const auto next = m_foldings.FindFirstSegmentWithStartAfter(from);
        if (!next || next->StartOffset() > endOffset)
            break;
        for (auto& section : m_foldings.FindSegmentsStartingAt(next->StartOffset()))
            found.push_back(std::move(section));
        // Adding 1 to the largest int would overflow.
        if (next->StartOffset() == std::numeric_limits<int>::max())
            break;
        from = next->StartOffset() + 1;
    }
    return found;
}

void FoldingManager::UpdateFoldings(const std::vector<NewFolding>& newFoldings, int firstErrorOffset)
{
    // Checked first, so that bad input changes nothing.
    const int length = Document() ? m_document->TextLength() : std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < newFoldings.size(); ++i) {
        const NewFolding& folding = newFoldings[i];
        if (i > 0 && folding.Start < newFoldings[i - 1].Start)
            throw std::invalid_argument("FoldingManager::UpdateFoldings: the new foldings are not ordered by start");
        // An empty or reversed folding is skipped later, so its end is not checked; its start
        // still has to be in order and not negative.
        if (folding.Start < 0 || (folding.End > folding.Start && folding.End > length))
            throw std::out_of_range("FoldingManager::UpdateFoldings: a folding lies beyond the document");
    }
    if (firstErrorOffset < 0)
        firstErrorOffset = std::numeric_limits<int>::max();

    // A copy, because the collection changes during the walk; it also keeps removed sections alive
    // until the end.
    const std::vector<std::shared_ptr<FoldingSection>> old = m_foldings.Segments();
    std::size_t next = 0; // the first old section not yet kept or removed
    bool refresh = false;
    bool changed = false;
    // Adjusts the count directly instead of unfolding the section, which would refresh the views
    // and raise the event for each removal.
    auto remove = [&](const std::shared_ptr<FoldingSection>& section) {
        refresh = refresh || section->IsFolded();
        m_foldedCount -= section->IsFolded() ? 1 : 0;
        changed = true;
        section->m_manager = nullptr;
        m_foldings.Remove(*section);
    };
    for (const NewFolding& folding : newFoldings) {
        if (folding.End <= folding.Start)
            continue;
        // Both lists are ordered by start, so one pass merges them. With old starts 0, 10, 20 and
        // new starts 10, 30, the section at 0 goes, 10 is kept, 20 goes and 30 is created.
        while (next < old.size() && old[next]->StartOffset() < folding.Start)
            remove(old[next++]);
        std::shared_ptr<FoldingSection> section;
        if (next < old.size() && old[next]->StartOffset() == folding.Start) {
            // Advancing here uses each old section once, so several foldings with the same start
            // pair off in order.
            section = old[next++];
            if (section->EndOffset() != folding.End) {
                section->SetEndOffset(folding.End);
                refresh = refresh || section->IsFolded();
                changed = true;
            }
        } else {
            section = std::make_shared<FoldingSection>(folding.Start, folding.End - folding.Start);
            m_foldings.Add(section);
            section->m_manager = this;
            changed = true;
        }
        if (section->m_title != folding.Name) {
            // Written directly, since SetTitle would notify for every section; one refresh and one
            // event at the end cover the whole update.
            section->m_title = folding.Name;
            refresh = refresh || section->IsFolded();
            changed = true;
        }
    }
    // Old sections left over behind the last new folding go only if they start before the error:
    // with leftovers at 50 and 80 and an error at 60, 50 is removed and 80 stays.
    for (; next < old.size() && old[next]->StartOffset() < firstErrorOffset; ++next)
        remove(old[next]);
    if (refresh)
        RefreshViews();
    if (changed)
        m_changed.Raise();
}

void FoldingManager::OnSectionChanged(bool foldedChanged)
{
    // The views are brought up to date before listeners run, so a listener finds them in the new
    // state.
    if (foldedChanged)
        RefreshViews();
    m_changed.Raise();
}

void FoldingManager::RefreshViews()
{
    for (const auto& state : m_views) {
        if (TextView* view = state->View; view && Shows(*view)) {
            UpdateCollapsedLines(*view, false);
            // Redraws even if the hidden lines are the same: a new title, or a fold within a
            // single line, changes the placeholder only.
            view->Redraw();
        }
    }
}

// ---- Collapsing ----

// The line ranges hidden by folded sections, taken the way the view shows them: from the
// start, the outermost folded section, then the next one starting behind its end.
std::vector<std::pair<int, int>> FoldingManager::CollapsedLineRanges() const
{
    std::vector<std::pair<int, int>> ranges;
    if (!Document() || m_foldedCount == 0)
        return ranges;
    int position = 0;
    std::shared_ptr<FoldingSection> pending; // the longest folded section at the current start
    auto accept = [&] {
        if (!pending)
            return;
        const int firstLine = m_document->GetLineByOffset(pending->StartOffset()).LineNumber();
        const int lastLine = m_document->GetLineByOffset(pending->EndOffset()).LineNumber();
        if (lastLine > firstLine)
            ranges.emplace_back(firstLine + 1, lastLine);
        // Moves on even if no line was hidden, as sections inside this one are covered by its
        // placeholder.
        position = pending->EndOffset();
        pending.reset();
    };
    for (const auto& section : m_foldings.Segments()) {
        if (!section->IsFolded() || section->Length() == 0 || section->EndOffset() > m_document->TextLength())
            continue;
        // Has to run before the position check, since accepting moves the position. For folded
        // sections 0-50, 0-80, 20-60 and 80-90, the start 20 accepts 0-80, then 20-60 is skipped
        // as covered, and 80-90 is taken because it starts right at the end.
        if (pending && section->StartOffset() != pending->StartOffset())
            accept();
        if (section->StartOffset() < position)
            continue;
        if (!pending || section->EndOffset() > pending->EndOffset())
            pending = section;
    }
    // The last candidate has no successor to trigger its acceptance.
    accept();
    return ranges;
}

void FoldingManager::UpdateCollapsedLines(TextView& view, bool heightsReset)
{
    if (!Shows(view))
        return;
    const auto it = std::find_if(m_views.begin(), m_views.end(), [&](const auto& state) { return state->View == &view; });
    std::vector<std::pair<int, int>> ranges = CollapsedLineRanges();
    // After a reset, Applied no longer tells what the height tree holds, so equal ranges are set
    // again; that is left out only if there is nothing to mark and nothing was marked.
    if (!heightsReset && ranges == (*it)->Applied)
        return;
    if (heightsReset && ranges.empty() && (*it)->Applied.empty())
        return;
    view.Heights().SetCollapsedSections(ranges);
    (*it)->Applied = std::move(ranges);
}

std::optional<CollapsedText> FoldingManager::GetNextCollapsed(const TextView& view, int offset, int lastOffset) const
{
    if (m_foldedCount == 0 || !Shows(view))
        return std::nullopt;
    int from = offset;
    while (from <= lastOffset) {
        const auto next = m_foldings.FindFirstSegmentWithStartAfter(from);
        if (!next || next->StartOffset() > lastOffset)
            return std::nullopt;
        // Of several folded sections with the same start the longest wins, as in
        // CollapsedLineRanges, so that placeholder and hidden lines agree.
        std::shared_ptr<FoldingSection> best;
        for (const auto& section : m_foldings.FindSegmentsStartingAt(next->StartOffset())) {
            if (section->IsFolded() && section->Length() > 0 && (!best || section->EndOffset() > best->EndOffset()))
                best = section;
        }
        if (best)
            return CollapsedText{best->StartOffset(), best->EndOffset(), best->Title()};
        // Only unfolded or empty sections start here, so the search goes on at the next start, up
        // to and including lastOffset.
        from = next->StartOffset() + 1;
    }
    return std::nullopt;
}

int FoldingManager::GetCollapsedStart(const TextView& view, int offset) const
{
    if (m_foldedCount == 0 || !Shows(view))
        return -1;
    int start = -1;
    for (const auto& section : m_foldings.FindSegmentsContaining(offset)) {
        // The end counts as inside, the start does not: for a folded section 10-20, offset 20
        // gives 10, while offset 10 gives -1. With several matches the smallest start is returned.
        if (section->IsFolded() && section->StartOffset() < offset && (start < 0 || section->StartOffset() < start))
            start = section->StartOffset();
    }
    return start;
}

std::optional<CollapsedText> FoldingManager::GetCollapsedAround(const TextView& view, int offset) const
{
    if (m_foldedCount == 0 || !Shows(view))
        return std::nullopt;
    std::shared_ptr<FoldingSection> outermost;
    for (const auto& section : m_foldings.FindSegmentsContaining(offset)) {
        // Both edges are excluded here, unlike in GetCollapsedStart: at offset 10 or 20 a folded
        // section 10-20 does not count as around it.
        if (!section->IsFolded() || section->StartOffset() >= offset || section->EndOffset() <= offset)
            continue;
        // The outermost section has the smallest start and, among equal starts, the largest end.
        if (!outermost || section->StartOffset() < outermost->StartOffset()
            || (section->StartOffset() == outermost->StartOffset() && section->EndOffset() > outermost->EndOffset()))
            outermost = section;
    }
    if (!outermost)
        return std::nullopt;
    return CollapsedText{outermost->StartOffset(), outermost->EndOffset(), outermost->Title()};
}

int SkipCollapsedText(const TextView& view, int offset, bool forward)
{
    const auto source = view.GetService<ICollapsedTextSource>();
    if (!source)
        return offset;
    // A section ending inside another folded one: keep going until the offset is shown.
    for (int guard = 0; guard < 64; ++guard) {
        const auto around = source->GetCollapsedAround(view, offset);
        if (!around)
            break;
        // With folded sections 10-30 and 20-40, going forward from 25 leads to 30, which lies
        // inside the second, and then to 40, which is shown. Going backward, 25 leads to 10 at
        // once.
        offset = forward ? around->EndOffset : around->StartOffset;
    }
    return offset;
}

} // namespace Velkaris::TextEdit
