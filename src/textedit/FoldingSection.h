#pragma once

// A foldable range of a document and the records that describe new ones.

#include "textedit/document/TextSegment.h"

#include <QString>

namespace Velkaris::TextEdit {

class FoldingManager;

// A section the folding manager keeps: it moves with the text like every segment. While
// folded, the view shows its Title in place of its text, and the lines after its first
// line up to its last line take no height.
class FoldingSection final : public TextSegment
{
public:
    FoldingSection(int startOffset, int length) : TextSegment(startOffset, length) {}
    ~FoldingSection() override;

    bool IsFolded() const noexcept { return m_folded; }
    // Folds or unfolds the section; the views of its manager follow at once.
    void SetIsFolded(bool folded);
    // What the placeholder shows while the section is folded ("..." when empty).
    const QString& Title() const noexcept { return m_title; }
    void SetTitle(const QString& title);
    // The hidden text, or an empty string once the manager or its document is gone.
    QString TextContent() const;
    // The manager the section belongs to, or null once it was removed.
    FoldingManager* Manager() const noexcept { return m_manager; }

private:
    friend class FoldingManager;
    FoldingManager* m_manager = nullptr;
    bool m_folded = false;
    QString m_title;
};

// A folding to create or keep (FoldingManager::UpdateFoldings): [Start, End) and the name
// its placeholder shows.
struct NewFolding
{
    int Start = 0;
    int End = 0;
    QString Name;

    friend bool operator==(const NewFolding&, const NewFolding&) = default;
};

} // namespace Velkaris::TextEdit
