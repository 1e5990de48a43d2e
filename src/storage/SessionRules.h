#pragma once

#include "storage/SessionRecords.h"

#include <QStringView>

#include <optional>

// How a saved session is brought back: which encoding a tab is read with, where its
// selection goes, and how the tab-group tree is read. Pure functions of the records,
// shared by the window code that restores sessions.

namespace Velkaris::Demo {

// Detection applies when AutoDetectEncoding holds true; without a value, unless the log
// state names an encoding or the tab's encoding is Windows-1251.
bool SavedAutoDetectEncoding(const SessionTab& tab);
// The encoding a document tab is read with: none (detect), else DiskEncoding when
// present, else Encoding.
std::optional<TextEncodingKind> SavedReadEncoding(const SessionTab& tab);
// The same for a log tab: none (detect), else the log state's encoding, else Encoding.
std::optional<TextEncodingKind> SavedLogReadEncoding(const SessionTab& tab);

// A UTF-8 byte offset of `text` as a text offset (UTF-16 units): characters are counted
// while their whole UTF-8 form fits into the bytes left, so an offset inside a character
// gives that character's start and one past the end gives the end. An unpaired surrogate
// counts as the three bytes of U+FFFD.
qsizetype Utf8IndexToUtf16(QStringView text, qint64 utf8Offset);

struct RestoredSelection
{
    qsizetype Start = 0;
    qsizetype Length = 0;
    bool CaretAtStart = false; // the selection was made backwards

    friend bool operator==(const RestoredSelection&, const RestoredSelection&) = default;
};

// The saved selection fitted to the restored text: cut at its end, never negative; with
// SelectionUsesUtf8 both ends are converted from UTF-8 byte offsets first.
RestoredSelection RestoreSelection(const SessionTab& tab, QStringView text);

// A split node is vertical exactly when Split is "Vertical" (case-sensitive).
bool IsVerticalSplit(const WorkspaceLayout& node);
// The node's ratio clamped to 0.1 .. 0.9.
double RestoredSplitRatio(const WorkspaceLayout& node);
// The GroupId of the first node in pre-order (node, First, Second) whose Tabs hold the id.
std::optional<std::int64_t> FindSavedGroup(const WorkspaceLayout& root, std::int64_t tabId);
// The ActiveTab of the first node in pre-order whose GroupId is the id (none when that
// node has none or no node has the id).
std::optional<std::int64_t> FindSavedSelection(const WorkspaceLayout& root, std::int64_t groupId);
// The largest GroupId of the tree, which the session's id counter must reach.
std::int64_t MaxGroupId(const WorkspaceLayout& root);

} // namespace Velkaris::Demo
