/*
 * Turns saved session records into the values needed to restore them, without changing the
 * records. The encoding functions first settle whether to detect and only then choose a stored
 * encoding. Selections are fitted to the text actually loaded, which may be shorter than the saved
 * one. The group functions walk the layout tree recursively.
 */
#include "storage/SessionRules.h"

#include <algorithm>

namespace Velkaris::Demo {

bool SavedAutoDetectEncoding(const SessionTab& tab)
{
    // This tests for presence, so a stored false also returns here and the fallback below is not
    // consulted.
    if (tab.AutoDetectEncoding)
        return *tab.AutoDetectEncoding;
    const bool logNamesEncoding = tab.Log && tab.Log->Encoding;
    return !logNamesEncoding && tab.Encoding != TextEncodingKind::Windows1251;
}

std::optional<TextEncodingKind> SavedReadEncoding(const SessionTab& tab)
{
    if (SavedAutoDetectEncoding(tab))
        return std::nullopt;
    // An encoding named by the log state can turn detection off, yet it is not the one returned
    // here.
    return tab.DiskEncoding ? *tab.DiskEncoding : tab.Encoding;
}

std::optional<TextEncodingKind> SavedLogReadEncoding(const SessionTab& tab)
{
    if (SavedAutoDetectEncoding(tab))
        return std::nullopt;
    if (tab.Log && tab.Log->Encoding)
        return *tab.Log->Encoding;
    return tab.Encoding;
}

qsizetype Utf8IndexToUtf16(QStringView text, qint64 utf8Offset)
{
    qint64 remaining = utf8Offset;
    qsizetype index = 0;
    while (index < text.size()) {
        const char16_t unit = text[index].unicode();
        qsizetype units = 1;
        // Three bytes cover the remaining single units, including a surrogate without its partner.
        qint64 bytes = 3;
        if (unit < 0x80) {
            bytes = 1;
        } else if (unit < 0x800) {
            bytes = 2;
        } else if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < text.size() && text[index + 1].isLowSurrogate()) {
            units = 2;
            bytes = 4;
        }
        // For "aя" and then an emoji (1, 2 and 4 bytes), offset 3 gives index 2, offset 5 also
        // gives 2, and offset 7 gives 4. A negative offset stops at index 0.
        if (bytes > remaining)
            break;
        remaining -= bytes;
        index += units;
    }
    return index;
}

RestoredSelection RestoreSelection(const SessionTab& tab, QStringView text)
{
    const qsizetype length = text.size();
    RestoredSelection result;
    result.CaretAtStart = tab.Reversed;
    if (tab.SelectionUsesUtf8) {
        result.Start = Utf8IndexToUtf16(text, tab.SelectionStart);
        // Widening before the addition keeps the sum of two 32-bit values from overflowing.
        const qsizetype end = Utf8IndexToUtf16(text, qint64(tab.SelectionStart) + tab.SelectionLength);
        result.Length = std::max<qsizetype>(end - result.Start, 0);
        return result;
    }
    result.Start = std::clamp<qsizetype>(tab.SelectionStart, 0, length);
    // Start is already within the text, so the upper bound cannot be negative: with 10 units,
    // start 8 and length 5 give length 2.
    result.Length = std::clamp<qsizetype>(tab.SelectionLength, 0, length - result.Start);
    return result;
}

bool IsVerticalSplit(const WorkspaceLayout& node)
{
    return node.Split == QStringLiteral("Vertical");
}

double RestoredSplitRatio(const WorkspaceLayout& node)
{
    return std::clamp(node.Ratio, 0.1, 0.9);
}

namespace {

// Pre-order walk: node, First, Second; stops at the first node `match` accepts.
template <class Match>
const WorkspaceLayout* FindNode(const WorkspaceLayout& node, const Match& match)
{
    if (match(node))
        return &node;
    // The list copies the shared pointers, but the nodes stay owned by the tree, so a found
    // pointer is valid as long as the root is.
    for (const auto& child : {node.First, node.Second}) {
        if (child) {
            if (const WorkspaceLayout* found = FindNode(*child, match))
                return found;
        }
    }
    return nullptr;
}

} // namespace

std::optional<std::int64_t> FindSavedGroup(const WorkspaceLayout& root, std::int64_t tabId)
{
    // Tabs may be null, hence the check before the search.
    const WorkspaceLayout* node = FindNode(root, [tabId](const WorkspaceLayout& n) {
        return n.Tabs && std::find(n.Tabs->begin(), n.Tabs->end(), tabId) != n.Tabs->end();
    });
    return node ? std::optional(node->GroupId) : std::nullopt;
}

std::optional<std::int64_t> FindSavedSelection(const WorkspaceLayout& root, std::int64_t groupId)
{
    const WorkspaceLayout* node = FindNode(root, [groupId](const WorkspaceLayout& n) { return n.GroupId == groupId; });
    return node ? node->ActiveTab : std::nullopt;
}

std::int64_t MaxGroupId(const WorkspaceLayout& root)
{
    // Split nodes count as well as leaves: a root 7 over leaves 3 and 5 gives 7.
    std::int64_t result = root.GroupId;
    for (const auto& child : {root.First, root.Second}) {
        if (child)
            result = std::max(result, MaxGroupId(*child));
    }
    return result;
}

} // namespace Velkaris::Demo
