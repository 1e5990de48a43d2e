/*
 * Lets callers take turns on a string key: one process-wide set holds the keys in use, guarded by
 * one mutex and one condition variable. A FolderSlot enters its key on construction, blocking
 * while another holds it, and removes it on release or destruction. Moving passes the hold on, so
 * one object at a time answers for the key.
 */
#include "platform/FolderSlots.h"

#include "platform/Errors.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <condition_variable>
#include <mutex>
#include <utility>

namespace Velkaris::Demo::Platform {

namespace {

// The folders whose slot is taken; entries go when released, so the set stays small.
class TakenFolders
{
public:
    static TakenFolders& Instance()
    {
        static TakenFolders folders;
        return folders;
    }

    bool Take(const QString& key, const std::stop_token& token, std::optional<std::chrono::milliseconds> limit)
    {
        std::unique_lock lock(m_mutex);
        const auto free = [&] { return !m_taken.contains(key); };
        ++m_waiting[key];
        // A free key is taken even if the token is already stopped; a stop ends the wait only
        // while the key is still taken.
        const bool taken = limit ? m_freed.wait_for(lock, token, *limit, free) : m_freed.wait(lock, token, free);
        if (--m_waiting[key] == 0)
            m_waiting.remove(key);
        if (!taken) {
            // The wait failed by a stop or by the limit: a stop raises here, a timeout returns
            // false.
            ThrowIfCancellationRequested(token);
            return false;
        }
        m_taken.insert(key);
        return true;
    }

    int Waiting(const QString& key)
    {
        std::lock_guard lock(m_mutex);
        return m_waiting.value(key);
    }

    void Release(const QString& key)
    {
        {
            std::lock_guard lock(m_mutex);
            m_taken.remove(key);
        }
        // Waiters for all keys share this condition variable; waking just one could pick a waiter
        // for another key and leave the right one asleep.
        m_freed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_freed;
    QSet<QString> m_taken;
    QHash<QString, int> m_waiting; // changed under the mutex: only callers blocked in the wait show
};

} // namespace

QString FolderSlot::KeyOf(const QString& folder)
{
    const QFileInfo info(folder);
    QString key = info.canonicalFilePath();
    if (key.isEmpty())
        key = QDir::cleanPath(info.absoluteFilePath());
    return key;
}

int FolderSlot::Waiting(const QString& key)
{
    return TakenFolders::Instance().Waiting(key);
}

FolderSlot::FolderSlot(const QString& key, const std::stop_token& token, std::optional<std::chrono::milliseconds> limit)
    : m_key(key)
{
    m_held = TakenFolders::Instance().Take(m_key, token, limit);
}

FolderSlot::~FolderSlot()
{
    Release();
}

FolderSlot::FolderSlot(FolderSlot&& other) noexcept
    : m_key(std::move(other.m_key)), m_held(std::exchange(other.m_held, false))
{
}

FolderSlot& FolderSlot::operator=(FolderSlot&& other) noexcept
{
    if (this != &other) {
        // The slot held so far goes back first, while m_key still names it.
        Release();
        m_key = std::move(other.m_key);
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

void FolderSlot::Release() noexcept
{
    if (std::exchange(m_held, false))
        TakenFolders::Instance().Release(m_key);
}

} // namespace Velkaris::Demo::Platform
