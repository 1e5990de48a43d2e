#pragma once

// What the save tests share: stamps of files as they are, what a folder holds besides the
// documents, and a save with the usual arguments.
#include "common/TestSupport.h"
#include "documents/DocumentFiles.h"
#include "platform/Crypto.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QStringList>

#include <cerrno>
#include <optional>
#include <stop_token>

namespace Velkaris::Testing {

inline Demo::FileStamp StampOf(const QString& path)
{
    const QByteArray bytes = ReadFileBytes(path);
    Demo::FileStamp stamp;
    stamp.Length = bytes.size();
    stamp.LastWriteUtc = Demo::Platform::LastWriteTicks(path);
    stamp.Sha256 = Demo::Platform::Sha256Hex(bytes);
    return stamp;
}

inline QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// What a folder holds besides the documents: staged files, backups and save locks (the last
// one of each kind found, by full path).
struct Leftovers
{
    int staged = 0;
    int backups = 0;
    int locks = 0;
    QString stagedPath;
    QString backup;
};

inline Leftovers LeftoversIn(const QString& folder)
{
    Leftovers found;
    for (const QString& name : Entries(folder)) {
        if (name.endsWith(QStringLiteral(".pending"))) {
            ++found.staged;
            found.stagedPath = folder + u'/' + name;
        } else if (name.startsWith(QStringLiteral(".velkaris-replaced-")) && name.endsWith(QStringLiteral(".bak"))) {
            ++found.backups;
            found.backup = folder + u'/' + name;
        } else if (name.startsWith(QStringLiteral(".velkaris-save-")) && name.endsWith(QStringLiteral(".lock"))) {
            ++found.locks;
        }
    }
    return found;
}

inline Demo::FileStamp Save(const QString& path, const QString& text, const std::optional<Demo::FileStamp>& expected,
                            Demo::TextEncodingKind encoding = Demo::TextEncodingKind::Utf8,
                            const Demo::LineEndingMap& map = {}, const std::stop_token& token = {})
{
    return Demo::DocumentFiles::Save(path, text, encoding, Demo::LineEndingKind::Lf, expected, map, token);
}

// The file systems a save meets: with hard links (and exchanging names), without hard links
// but exchanging names (FAT on a recent kernel, some FUSE mounts), and with neither.
enum class FileSystemKind { Links, NoLinks, NoLinksNoExchange };

inline const char* NameOf(FileSystemKind kind)
{
    switch (kind) {
    case FileSystemKind::Links: return "links";
    case FileSystemKind::NoLinks: return "no links";
    case FileSystemKind::NoLinksNoExchange: return "no links, no exchange";
    }
    return "?";
}

// Makes this thread's file primitives behave as on such a file system (until Faults::Clear).
inline void Emulate(FileSystemKind kind, int linkErrno = EPERM)
{
    if (kind != FileSystemKind::Links)
        Demo::Platform::Faults::FailEvery("HardLink", linkErrno);
    if (kind == FileSystemKind::NoLinksNoExchange)
        Demo::Platform::Faults::FailEvery("TryExchange", EINVAL);
}

} // namespace Velkaris::Testing
