#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace Velkaris::Demo::Platform;

TEST(Errors, ErrnoMapsToKinds)
{
    const struct { int err; ErrorKind kind; } cases[] = {
        {ENOENT, ErrorKind::FileNotFound},
        {EACCES, ErrorKind::AccessDenied},
        {EPERM, ErrorKind::AccessDenied},
        {EWOULDBLOCK, ErrorKind::LockViolation},
        {EEXIST, ErrorKind::InputOutput},
        {EIO, ErrorKind::InputOutput},
    };
    for (const auto& c : cases) {
        const Error error = ErrorFromErrno(c.err, QStringLiteral("open"), QStringLiteral("/x"));
        EXPECT_EQ(error.Kind(), c.kind) << c.err;
        EXPECT_EQ(error.Errno(), c.err);
        EXPECT_TRUE(error.Message().contains(QStringLiteral("/x")));
    }
}

TEST(Errors, CancellationRaisesCancelledKind)
{
    std::stop_source source;
    EXPECT_NO_THROW(ThrowIfCancellationRequested(source.get_token()));
    source.request_stop();
    try {
        ThrowIfCancellationRequested(source.get_token());
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Cancelled);
        EXPECT_FALSE(error.IsUserError());
    }
}
