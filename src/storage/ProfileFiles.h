#pragma once

#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/JsonRecord.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stop_token>

// Whole-file reads and atomic writes of profile files, and their JSON forms. Every store of
// the profile reads and writes through these; StorageService offers the same under its own
// name for callers outside the stores.

namespace Velkaris::Demo::ProfileFiles {

// An absent text, or one of white space only (how the profile's optional names and
// references are judged empty).
inline bool IsBlank(const std::optional<QString>& text)
{
    return !text || text->trimmed().isEmpty();
}

// Replaces the target's content atomically through a pending file beside it (see
// Platform::AtomicWriteFile): any failure or cancellation leaves the old target whole
// and no ".pending" file.
inline void AtomicWrite(const QString& target, const QByteArray& bytes, const std::stop_token& token)
{
    Platform::AtomicWriteFile(target, bytes, token);
}

// Serialises a record with its description and stores it atomically. A serialiser error
// (NaN, too deep) writes nothing.
template <class R>
void WriteJson(const QString& target, const R& value, const Platform::JsonTypeInfo<R>& description,
               const std::stop_token& token)
{
    AtomicWrite(target, Platform::SerializeJson(value, description), token);
}
// The same for roots that are not records (lists of records, lists of strings).
template <class T>
void WriteJson(const QString& target, const T& value, const std::stop_token& token)
{
    AtomicWrite(target, Platform::SerializeJson(value), token);
}

// Reads a whole profile file (regular files only; a missing one is the file-not-found
// error), checking the token between reads.
inline QByteArray ReadAllBytes(const QString& path, const std::stop_token& token)
{
    return Platform::ReadWholeFile(path, token);
}

// Reads one JSON document with a record's description: no value for a root `null`; a
// document that breaks the profile's JSON rules is a JSON error naming the path.
template <class R>
std::optional<R> ReadJson(const QString& path, const Platform::JsonTypeInfo<R>& description,
                          const std::stop_token& token)
{
    return Platform::DeserializeJson(ReadAllBytes(path, token), description);
}
// The same for roots that are not records.
template <class T>
std::optional<T> ReadJson(const QString& path, const std::stop_token& token)
{
    return Platform::DeserializeJson<T>(ReadAllBytes(path, token));
}

// Whether a read failure means the file's content is damaged (it does not read as what the
// store keeps), not that it could not be read.
inline bool IsDamage(const Platform::Error& error)
{
    return error.Kind() == Platform::ErrorKind::Json || error.Kind() == Platform::ErrorKind::InvalidData;
}

// Keeps a damaged profile file before anything replaces it: a copy of its bytes beside it,
// named after it with ".damaged-" and the UTC ticks in 16 lower-case hex digits (as the
// session keeps a damaged chain), written whole and flushed. Returns the copy's path.
QString KeepDamagedCopy(const QString& path, const std::stop_token& token);

} // namespace Velkaris::Demo::ProfileFiles
