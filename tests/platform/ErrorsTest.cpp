/*
 * Checks how errno values become errors: the kind that code can branch on, and the Russian
 * sentence the user sees. The sentence is put together from the operation's name, the path and the
 * errno, and the tables pair these with the expected results. Cancellation uses the same Error
 * type with a kind of its own.
 */
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cerrno>

using namespace Velkaris::Demo::Platform;

TEST(Errors, ErrnoMapsToKinds)
{
    // Both permission codes share one kind, while EEXIST and EIO come out as the general
    // input-output kind. The original errno stays readable in each case.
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

// A failed system call reads as the user's sentence: the step that failed, the path, what
// happened and what to do, in Russian; none of the system's own English text.
TEST(Errors, SystemFailuresSayWhatFailedAndWhatToDoInRussian)
{
    const struct
    {
        int err;
        const char* operation;
        // Only the beginning of the message is compared, so an entry may stop early. The last one
        // stops before the code's number, and its unknown operation and errno show the general
        // wording.
        const char16_t* says;
    } cases[] = {
        {ENOSPC, "write", u"Не удалось записать «/x»: на диске нет места. Освободите место и повторите."},
        {EDQUOT, "WriteAll", u"Не удалось записать «/x»: на диске нет места."},
        {EACCES, "open", u"Не удалось открыть «/x»: нет доступа. Проверьте права"},
        {EROFS, "open lock", u"Не удалось открыть файл блокировки «/x»: файловая система доступна только для чтения."},
        {ENOENT, "stat", u"Не удалось получить сведения о «/x»: файл или папка не найдены."},
        {ENOTDIR, "move", u"Не удалось переместить «/x»: часть пути не является папкой."},
        {ENAMETOOLONG, "create", u"Не удалось создать «/x»: слишком длинное имя или путь."},
        {EIO, "read", u"Не удалось прочитать «/x»: ошибка ввода-вывода. Проверьте диск."},
        {EXDEV, "copy_file_range", u"Не удалось скопировать «/x»: файлы на разных дисках."},
        {EPROTO, "an unknown step", u"Не удалось выполнить системную операцию «/x»: системная ошибка (код "},
    };
    // Three Latin letters in a row count as English. The path has only one, so it passes, while an
    // operation name such as WriteAll left in the message would be caught.
    const QRegularExpression english(QStringLiteral("[A-Za-z]{3,}"));
    for (const auto& c : cases) {
        const Error error = ErrorFromErrno(c.err, QString::fromLatin1(c.operation), QStringLiteral("/x"));
        EXPECT_TRUE(error.Message().startsWith(QString::fromUtf16(c.says))) << error.Message().toStdString();
        EXPECT_FALSE(english.match(error.Message()).hasMatch()) << error.Message().toStdString();
    }
}

TEST(Errors, CancellationRaisesCancelledKind)
{
    std::stop_source source;
    // The same token is tried before and after the stop request, so the error is shown to come
    // from the request alone.
    EXPECT_NO_THROW(ThrowIfCancellationRequested(source.get_token()));
    source.request_stop();
    try {
        ThrowIfCancellationRequested(source.get_token());
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Cancelled);
        // A cancellation is not classed as a user error, unlike what its shared type might
        // suggest.
        EXPECT_FALSE(error.IsUserError());
    }
}
