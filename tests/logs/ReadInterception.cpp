/*
 * Defines pread, pread64 and statx itself, so calls bound to these symbols can be counted and, for
 * reads, delayed before they go to the kernel. Each read is counted, then waits while another
 * thread holds reads, then runs its own thread's action, and only then reaches the file. The hold
 * is process-wide state under one mutex, while the action belongs to a single thread.
 */
#include "ReadInterception.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
thread_local std::function<void(std::size_t)>* t_beforeRead = nullptr;

std::atomic<std::size_t> g_reads{0};
std::atomic<std::size_t> g_statxCalls{0};
// Lets reads skip the mutex until the first hold in the process.
std::atomic<bool> g_holdActive{false};
std::mutex g_holdMutex;
std::condition_variable g_holdReleased;
bool g_holding = false;
int g_waiting = 0;
std::thread::id g_holdOwner;

void WaitWhileHeld()
{
    if (!g_holdActive.load())
        return;
    std::unique_lock lock(g_holdMutex);
    // The holding thread passes, so it can go on reading while the others wait.
    if (!g_holding || std::this_thread::get_id() == g_holdOwner)
        return;
    ++g_waiting;
    g_holdReleased.wait(lock, [] { return !g_holding; });
    --g_waiting;
}

ssize_t Forward(int fd, void* buffer, std::size_t count, off_t offset)
{
    // Counted before the wait, so a held read already shows in the total.
    g_reads.fetch_add(1);
    WaitWhileHeld();
    if (t_beforeRead != nullptr) {
        // Not re-entered: whatever the action reads goes straight to the file.
        auto* action = t_beforeRead;
        t_beforeRead = nullptr;
        (*action)(count);
        t_beforeRead = action;
    }
    // A direct system call, because calling pread here would come back into this function.
    return ssize_t(::syscall(SYS_pread64, fd, buffer, count, offset));
}
} // namespace

extern "C" {
ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset)
{
    return Forward(fd, buffer, count, offset);
}
ssize_t pread64(int fd, void* buffer, std::size_t count, off_t offset)
{
    return Forward(fd, buffer, count, offset);
}
int statx(int directory, const char* path, int flags, unsigned int mask, struct statx* result)
{
    g_statxCalls.fetch_add(1);
    return int(::syscall(SYS_statx, directory, path, flags, mask, result));
}
}

namespace Velkaris::Testing {

BeforeEachRead::BeforeEachRead(std::function<void(std::size_t count)> action)
{
    t_beforeRead = new std::function<void(std::size_t)>(std::move(action));
}

std::size_t ProcessReadCount()
{
    return g_reads.load();
}

std::size_t ProcessStatxCount()
{
    return g_statxCalls.load();
}

HoldOtherThreadsReads::HoldOtherThreadsReads()
{
    std::lock_guard lock(g_holdMutex);
    g_holding = true;
    g_holdOwner = std::this_thread::get_id();
    g_holdActive.store(true);
}

HoldOtherThreadsReads::~HoldOtherThreadsReads()
{
    Release();
}

int HoldOtherThreadsReads::Waiting() const
{
    std::lock_guard lock(g_holdMutex);
    return g_waiting;
}

// Woken threads leave one by one, so Waiting() may stay above zero briefly after this returns.
void HoldOtherThreadsReads::Release()
{
    {
        std::lock_guard lock(g_holdMutex);
        g_holding = false;
    }
    g_holdReleased.notify_all();
}

BeforeEachRead::~BeforeEachRead()
{
    delete t_beforeRead;
    t_beforeRead = nullptr;
}

} // namespace Velkaris::Testing
