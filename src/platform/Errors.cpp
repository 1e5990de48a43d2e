#include "platform/Errors.h"

#include <cerrno>
#include <cstring>

namespace Velkaris::Demo::Platform {

Error::Error(ErrorKind kind, QString message, std::exception_ptr inner)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_inner(std::move(inner))
    , m_utf8(m_message.toStdString())
{
}

bool Error::IsInputOutput() const noexcept { return IsInputOutputKind(m_kind); }
bool Error::IsUserError() const noexcept { return IsUserErrorKind(m_kind); }

std::optional<ErrorKind> KindOf(const std::exception_ptr& error) noexcept
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.Kind();
    } catch (...) {
        return std::nullopt;
    }
}

QString MessageOf(const std::exception_ptr& error, const QString& otherwise)
{
    if (!error)
        return otherwise;
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.Message();
    } catch (...) {
        return otherwise;
    }
}

bool IsInputOutputKind(ErrorKind kind) noexcept
{
    switch (kind) {
    case ErrorKind::InputOutput:
    case ErrorKind::FileNotFound:
    case ErrorKind::DirectoryNotFound:
    case ErrorKind::EndOfStream:
    case ErrorKind::LockViolation:
        return true;
    default:
        return false;
    }
}

bool IsUserErrorKind(ErrorKind kind) noexcept
{
    switch (kind) {
    case ErrorKind::Cancelled:
    case ErrorKind::Security:
    case ErrorKind::NotSupported:
    case ErrorKind::Cryptographic:
        return false;
    default:
        return true;
    }
}

ErrorKind KindFromErrno(int err) noexcept
{
    switch (err) {
    case ENOENT:
        return ErrorKind::FileNotFound;
    case ENOTDIR:
        return ErrorKind::DirectoryNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return ErrorKind::AccessDenied;
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case EAGAIN:
        return ErrorKind::LockViolation;
    case ETIMEDOUT:
        return ErrorKind::TimeOut;
    default:
        return ErrorKind::InputOutput;
    }
}

Error ErrorFromErrno(int err, const QString& operation, const QString& path)
{
    QString message = operation;
    if (!path.isEmpty())
        message += QStringLiteral(" '") + path + u'\'';
    message += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
    Error error(KindFromErrno(err), message);
    error.WithErrno(err);
    return error;
}

void ThrowErrno(int err, const QString& operation, const QString& path)
{
    throw ErrorFromErrno(err, operation, path);
}

void ThrowCancelled()
{
    throw Error(ErrorKind::Cancelled, QStringLiteral("Операция отменена."));
}

void ThrowEndOfStream()
{
    throw Error(ErrorKind::EndOfStream, QStringLiteral("Unable to read beyond the end of the stream."));
}

void ThrowError(ErrorKind kind, const QString& message)
{
    throw Error(kind, message);
}

void ThrowArgument(ErrorKind kind, const QString& paramName, const QString& message)
{
    Error error(kind, message.isEmpty() ? QStringLiteral("Недопустимый аргумент: ") + paramName : message);
    error.WithParam(paramName);
    throw error;
}

} // namespace Velkaris::Demo::Platform
