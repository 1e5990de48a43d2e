#pragma once

#include "storage/SessionRecords.h"

#include <QStringView>

#include <optional>

// How a saved tab is brought back: which encoding it is read with and where its
// selection goes. Pure functions of the record (and the restored text), shared by the
// window code that restores tabs.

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

} // namespace Velkaris::Demo
