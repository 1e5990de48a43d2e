#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <stop_token>
#include <string>

namespace Velkaris::Demo::Platform {

// What went wrong, independent of where. Catch lists decide by kind, never by message.
enum class ErrorKind {
    InputOutput,
    FileNotFound,
    DirectoryNotFound,
    EndOfStream,
    LockViolation,
    AccessDenied,
    InvalidData,
    Json,
    InvalidOperation,
    Format,
    Argument,
    ArgumentNull,
    ArgumentOutOfRange,
    KeyNotFound,
    Overflow,
    Security,
    NotSupported,
    OperatingSystem,
    TimeOut,
    Cryptographic,
    Cancelled,
    HttpRequest,
};

// The one exception type of the program: a kind, the user-facing message, and optionally
// the error that caused it. Messages are shown to the user as they are.
class Error : public std::exception
{
public:
    Error(ErrorKind kind, QString message, std::exception_ptr inner = {});

    ErrorKind Kind() const noexcept { return m_kind; }
    const QString& Message() const noexcept { return m_message; }
    const std::exception_ptr& Inner() const noexcept { return m_inner; }
    // For argument errors: the name of the parameter, when one was given.
    const QString& ParamName() const noexcept { return m_paramName; }
    // For operating-system errors: the errno value, 0 when not from a system call.
    int Errno() const noexcept { return m_errno; }

    Error& WithParam(QString name) { m_paramName = std::move(name); return *this; }
    Error& WithErrno(int value) { m_errno = value; return *this; }

    const char* what() const noexcept override { return m_utf8.c_str(); }

    // The input/output family: file-not-found, folder-not-found, end-of-stream and lock
    // violations are input/output errors too, as callers that catch "any I/O error" expect.
    bool IsInputOutput() const noexcept;
    // The errors a main-window command shows in its status bar (see IsUserErrorKind).
    bool IsUserError() const noexcept;

private:
    ErrorKind m_kind;
    QString m_message;
    std::exception_ptr m_inner;
    QString m_paramName;
    int m_errno = 0;
    std::string m_utf8;
};

bool IsInputOutputKind(ErrorKind kind) noexcept;
bool IsUserErrorKind(ErrorKind kind) noexcept;
// The kind of a caught error when it is the program's own, none for any other exception.
std::optional<ErrorKind> KindOf(const std::exception_ptr& error) noexcept;
// The user's message of a failure: an Error's own, else `otherwise` (a runtime's or a
// library's text is never shown).
QString MessageOf(const std::exception_ptr& error, const QString& otherwise);

// The error for a failed system call: the kind follows errno (ENOENT -> file not found,
// EACCES/EPERM -> access denied, EWOULDBLOCK/EAGAIN on a lock -> lock violation, others
// input/output); the message names the operation and the path.
[[noreturn]] void ThrowErrno(int err, const QString& operation, const QString& path = {});
Error ErrorFromErrno(int err, const QString& operation, const QString& path = {});
ErrorKind KindFromErrno(int err) noexcept;

// Cancellation: every cancellable operation takes a std::stop_token and calls this at its
// checkpoints.
[[noreturn]] void ThrowCancelled();
inline void ThrowIfCancellationRequested(const std::stop_token& token)
{
    if (token.stop_requested())
        ThrowCancelled();
}

// Convenience raisers for the kinds most code uses.
[[noreturn]] void ThrowError(ErrorKind kind, const QString& message);
[[noreturn]] void ThrowArgument(ErrorKind kind, const QString& paramName, const QString& message = {});
// A read that needed more bytes than the stream holds.
[[noreturn]] void ThrowEndOfStream();

} // namespace Velkaris::Demo::Platform
