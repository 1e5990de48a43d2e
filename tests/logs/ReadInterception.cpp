#include "ReadInterception.h"

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
thread_local std::function<void(std::size_t)>* t_beforeRead = nullptr;

ssize_t Forward(int fd, void* buffer, std::size_t count, off_t offset)
{
    if (t_beforeRead != nullptr) {
        // Not re-entered: whatever the action reads goes straight to the file.
        auto* action = t_beforeRead;
        t_beforeRead = nullptr;
        (*action)(count);
        t_beforeRead = action;
    }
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
}

namespace Velkaris::Testing {

BeforeEachRead::BeforeEachRead(std::function<void(std::size_t count)> action)
{
    t_beforeRead = new std::function<void(std::size_t)>(std::move(action));
}

BeforeEachRead::~BeforeEachRead()
{
    delete t_beforeRead;
    t_beforeRead = nullptr;
}

} // namespace Velkaris::Testing
