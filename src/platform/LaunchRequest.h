#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

namespace Velkaris::Demo {

// What one start of the program asks of the editor: the files named on its command line,
// the folder they are relative to, and whether the window comes to the front. It travels
// from a second start to the running instance inside a LaunchEnvelope.
struct LaunchRequest
{
    // Limits a request must keep to travel and be accepted.
    static constexpr int MaxPaths = 512;
    static constexpr std::size_t MaxPathUtf8Bytes = 32'768;

    // The current folder of the process that was started; absent only in a damaged envelope.
    std::optional<QString> WorkingDirectory;
    // That process's arguments, unchanged and in order; absent only in a damaged envelope.
    std::optional<QStringList> Paths;
    bool Activate = false;

    LaunchRequest() = default;
    LaunchRequest(std::optional<QString> workingDirectory, std::optional<QStringList> paths, bool activate)
        : WorkingDirectory(std::move(workingDirectory)), Paths(std::move(paths)), Activate(activate)
    {
    }

    // Raises an invalid-data error naming the first limit the request breaks.
    void Validate() const;

    // Every entry of Paths as a full path: an entry that starts with "/" is kept as it is,
    // any other is resolved against WorkingDirectory with "." and ".." folded. Computed at
    // every call; never stored, compared or sent.
    QStringList AbsolutePaths() const;

    // "LaunchRequest { WorkingDirectory = ..., Paths = [...], Activate = ..., AbsolutePaths = [...] }"
    QString ToString() const;

    friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};

// Bytes of the text in UTF-8, an unpaired surrogate counted as the three bytes of the
// replacement character it is encoded as.
std::size_t Utf8Length(const QString& text) noexcept;

} // namespace Velkaris::Demo
