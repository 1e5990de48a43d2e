#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <stop_token>

namespace Velkaris::Demo::Platform {

// One in-process slot per folder for the whole process: operations of this process on the
// files of one folder (a version store, a draft archive) take turns through it instead of
// interleaving. It says nothing to other processes; their side is a file lock of the caller.
//
// Slots are keyed by the folder's canonical path, so two spellings of one folder (a symbolic
// link, "..", a doubled slash) share one slot. A hold is not tied to a thread: it may be
// released on another thread than the one that took it.
class FolderSlot
{
public:
    // The key of a folder's slot: its canonical path, or the cleaned absolute path while it
    // does not exist. Resolve it once (it costs a path walk) and keep it.
    static QString KeyOf(const QString& folder);

    // Waits until the slot is free and takes it; with a limit, gives up when it stays taken
    // that long (Held() is false then). Cancellation raises the cancelled error.
    FolderSlot(const QString& key, const std::stop_token& token,
               std::optional<std::chrono::milliseconds> limit = std::nullopt);
    ~FolderSlot();
    FolderSlot(FolderSlot&& other) noexcept;
    FolderSlot& operator=(FolderSlot&& other) noexcept;
    FolderSlot(const FolderSlot&) = delete;
    FolderSlot& operator=(const FolderSlot&) = delete;

    // How many threads are waiting for the folder's slot now; tests wait for a waiter
    // instead of guessing how long it takes to start waiting.
    static int Waiting(const QString& key);

    bool Held() const { return m_held; }
    // Gives the slot back now (no effect when not held).
    void Release() noexcept;

private:
    QString m_key;
    bool m_held = false;
};

} // namespace Velkaris::Demo::Platform
