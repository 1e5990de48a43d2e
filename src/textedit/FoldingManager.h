#pragma once

// Folding: the foldable sections of one document and the views that show them collapsed.
//
// The manager keeps its sections in a segment collection connected to the document, so
// they move with every edit and a folded section stays folded while its text changes.
// For every text view it is added to (Install adds it to a text area's view together with
// a folding margin), it marks the lines hidden by folded sections in the view's height
// tree and lets the view show each folded section as a placeholder with its title (it
// answers the view's ICollapsedTextSource questions).
//
// Threads: UI thread only, like the document and its views.

#include "textedit/CollapsedText.h"
#include "textedit/FoldingSection.h"
#include "textedit/document/Event.h"
#include "textedit/document/TextSegment.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace Velkaris::TextEdit {

class FoldingMargin;
class TextArea;
class TextDocument;
class TextView;

class FoldingManager final : public ICollapsedTextSource, public std::enable_shared_from_this<FoldingManager>
{
public:
    explicit FoldingManager(TextDocument& document);
    ~FoldingManager() override;
    FoldingManager(const FoldingManager&) = delete;
    FoldingManager& operator=(const FoldingManager&) = delete;

    // Creates a manager for the text area's document and installs it: a folding margin
    // left of the text, the view's collapsing and placeholders, and the manager as the
    // view's service (FoldingManager and ICollapsedTextSource). A manager installed there
    // before is uninstalled. When the area gets another document the manager uninstalls
    // itself. Throws std::invalid_argument when the area has no document.
    static std::shared_ptr<FoldingManager> Install(TextArea& textArea);
    // Removes what Install added; the sections stay, but no view shows them folded.
    static void Uninstall(const std::shared_ptr<FoldingManager>& manager);

    // Null once the document was destroyed.
    TextDocument* Document() const noexcept;

    // ---- Sections ----
    // Throws std::invalid_argument for an empty or reversed range and std::out_of_range
    // for one beyond the document.
    std::shared_ptr<FoldingSection> CreateFolding(int startOffset, int endOffset);
    void Clear();
    // Every section, ordered by start offset.
    std::vector<std::shared_ptr<FoldingSection>> AllFoldings() const;
    int Count() const noexcept { return m_foldings.Count(); }
    // Sections with start <= offset <= end (the empty range at offset overlaps them).
    std::vector<std::shared_ptr<FoldingSection>> GetFoldingsContaining(int offset) const;
    // Sections starting in [startOffset, endOffset], ordered by start.
    std::vector<std::shared_ptr<FoldingSection>> GetFoldingsStartingIn(int startOffset, int endOffset) const;

    // Replaces the sections by `newFoldings` (ordered by Start; empty ones are skipped):
    // a section that starts where a new folding starts stays, with its folded state, and
    // takes the new end and name; a new folding without one becomes a new, unfolded
    // section; every other section is removed, except those starting at or after
    // `firstErrorOffset` (the first parse error; -1: none), which are kept as they are.
    // Throws std::invalid_argument for unordered input and std::out_of_range for a range
    // beyond the document, before changing anything.
    void UpdateFoldings(const std::vector<NewFolding>& newFoldings, int firstErrorOffset);

    // Sections were added, removed, folded, unfolded or renamed.
    Event<>& FoldingsChanged() { return m_changed; }

    // ---- Views ----
    // The manager marks the view's collapsed lines and shows placeholders there while the
    // view shows its document (Install does this for the text area's view).
    void AddToTextView(TextView& view);
    void RemoveFromTextView(TextView& view);

    // ---- ICollapsedTextSource ----
    std::optional<CollapsedText> GetNextCollapsed(const TextView& view, int offset, int lastOffset) const override;
    int GetCollapsedStart(const TextView& view, int offset) const override;
    std::optional<CollapsedText> GetCollapsedAround(const TextView& view, int offset) const override;
    void UpdateCollapsedLines(TextView& view, bool heightsReset) override;

private:
    friend class FoldingSection;
    struct ViewState;
    struct Installation;

    void OnSectionChanged(bool foldedChanged);
    void RefreshViews();
    bool Shows(const TextView& view) const;
    std::vector<std::pair<int, int>> CollapsedLineRanges() const;

    TextSegmentCollection<FoldingSection> m_foldings;
    TextDocument* m_document; // valid while m_foldings is connected
    int m_foldedCount = 0;    // lets views skip every look-up while nothing is folded
    std::vector<std::unique_ptr<ViewState>> m_views;
    std::unique_ptr<Installation> m_installation;
    Event<> m_changed;
};

} // namespace Velkaris::TextEdit
