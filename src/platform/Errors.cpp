/*
 * Turns failures into the program's Error type and sorts them into kinds. For a failed system
 * call, ErrorFromErrno takes the kind from KindFromErrno and builds a Russian sentence from
 * ActionOf, the path and CauseOf; ThrowErrno throws the result. KindOf and MessageOf go the other
 * way and read a stored exception back. The kind and the text come from separate switches over
 * errno, so a new errno value may need a case in both.
 */
#include "platform/Errors.h"

#include <cerrno>

namespace Velkaris::Demo::Platform {

// The text is converted to UTF-8 here because what() is noexcept and returns a pointer that must
// stay valid as long as the error. The conversion reads m_message, as the parameter has been moved
// from by then; this relies on m_message being declared before m_utf8.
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
    // An exception_ptr gives no access to what it holds, so it is rethrown and caught by type.
    // Nothing leaves the function, as the second handler takes whatever is not an Error.
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.Kind();
    } catch (...) {
        return std::nullopt;
    }
}

// Both an empty pointer and a foreign exception give the fallback text, so a caller need not check
// for either first.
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
    // AccessDenied is outside this family: a handler that is to cover refused access as well must
    // name it separately. A kind added to the enum stays outside until it is listed here.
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
    // Lists the exceptions to the rule, the reverse of IsInputOutputKind: a kind added to the enum
    // counts as a user error unless it is named here.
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
    // A read-only file system shares the kind of a permission failure, while CauseOf gives it a
    // text of its own.
    case EROFS:
        return ErrorKind::AccessDenied;
#if EAGAIN != EWOULDBLOCK
    // On Linux both names usually have one value, and two equal case labels would not compile.
    case EWOULDBLOCK:
#endif
    case EAGAIN:
        return ErrorKind::LockViolation;
    case ETIMEDOUT:
        return ErrorKind::TimeOut;
    default:
        // Errors without a kind of their own end here. ENOSPC, for example, becomes InputOutput
        // and is told apart only by Errno() and the text from CauseOf.
        return ErrorKind::InputOutput;
    }
}

namespace {

// The failed step as the user reads it: "Не удалось <action> «path»". Keys are the names
// callers give their system calls; an unknown one is not shown.
QString ActionOf(const QString& operation)
{
    // The actions are verb phrases that must read on from "Не удалось" and take the quoted path
    // after them.
    static const struct
    {
        const char* Key;
        const char16_t* Action;
    } actions[] = {
        {"open", u"открыть"},
        {"open folder", u"открыть папку"},
        {"opendir", u"открыть папку"},
        {"list", u"прочитать содержимое папки"},
        {"read", u"прочитать"},
        {"pread", u"прочитать"},
        {"write", u"записать"},
        {"create", u"создать"},
        {"mkdir", u"создать папку"},
        {"create folder", u"создать папку"},
        {"remove", u"удалить"},
        {"delete", u"удалить"},
        {"move", u"переместить"},
        {"exchange", u"заменить"},
        {"link", u"создать ссылку"},
        {"copy_file_range", u"скопировать"},
        {"lock", u"заблокировать"},
        {"open lock", u"открыть файл блокировки"},
        {"stat", u"получить сведения о"},
        {"fstat", u"получить сведения о"},
        {"chmod", u"изменить права"},
        {"set the mode of", u"изменить права"},
        {"readlink", u"прочитать ссылку"},
        {"read the link", u"прочитать ссылку"},
        {"follow the link", u"перейти по ссылке"},
        {"seek", u"перейти к позиции в"},
        {"fdatasync", u"сохранить на диск"},
        {"fsync folder", u"сохранить на диск папку"},
        {"close", u"закрыть"},
        {"inotify_add_watch", u"следить за"},
        {"inotify_init1", u"начать слежение за файлами"},
        {"chown", u"изменить владельца"},
        {"listxattr", u"скопировать атрибуты"},
        {"getxattr", u"скопировать атрибуты"},
        {"setxattr", u"скопировать атрибуты"},
        // The file primitives' own names, as injected faults report them.
        {"CreateNew", u"создать"},
        {"WriteAll", u"записать"},
        {"FlushToDisk", u"сохранить на диск"},
        {"SyncFolder", u"сохранить на диск папку"},
        {"HardLink", u"создать ссылку"},
        {"LockFile", u"заблокировать"},
        {"ByteRangeLock", u"заблокировать"},
        {"MoveNoReplace", u"переместить"},
        {"MoveReplace", u"переместить"},
        {"RemoveFile", u"удалить"},
        {"TryExchange", u"заменить"},
        {"open the launch pipe folder", u"открыть папку канала запуска"},
        {"create the launch pipe", u"создать канал запуска"},
        {"create the launch pipe socket", u"создать канал запуска"},
        {"remove the old launch pipe", u"удалить старый канал запуска"},
        {"connect to the launch pipe", u"подключиться к уже запущенной программе"},
        {"write to the launch pipe", u"передать запрос уже запущенной программе"},
        {"read from the launch pipe", u"прочитать запрос запуска"},
        {"read the launch pipe peer", u"проверить отправителя запроса запуска"},
        {"accept on the launch pipe", u"принять запрос запуска"},
        {"open the update parent process", u"дождаться завершения программы перед обновлением"},
    };
    // Keys are compared exactly, including case. A caller that uses a new operation name gets the
    // general phrase below until the name is added to the table.
    for (const auto& entry : actions)
        if (operation == QLatin1String(entry.Key))
            return QString::fromUtf16(entry.Action);
    return QStringLiteral("выполнить системную операцию");
}

// What happened and what the user can do about it.
QString CauseOf(int err)
{
    // Each text completes the sentence after the colon, so it starts in lower case and brings its
    // own full stop.
    switch (err) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("на диске нет места. Освободите место и повторите.");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет доступа. Проверьте права на файл и папку.");
    case EROFS:
        return QStringLiteral("файловая система доступна только для чтения. Выберите другое место.");
    case ENOENT:
        return QStringLiteral("файл или папка не найдены.");
    case ENOTDIR:
        return QStringLiteral("часть пути не является папкой.");
    case EISDIR:
        return QStringLiteral("это папка, а не файл.");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя или путь. Выберите путь короче.");
    case EEXIST:
        return QStringLiteral("такой файл уже есть.");
    case ENOTEMPTY:
        return QStringLiteral("папка не пуста.");
    case ELOOP:
        return QStringLiteral("слишком много символических ссылок подряд.");
    case EXDEV:
        return QStringLiteral("файлы на разных дисках.");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("файл занят другой программой. Повторите позже.");
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case EAGAIN:
        return QStringLiteral("файл занят другим процессом. Повторите позже.");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("открыто слишком много файлов. Закройте ненужные вкладки и повторите.");
    case ENOMEM:
        return QStringLiteral("не хватает памяти.");
    case EFBIG:
        return QStringLiteral("файл слишком велик для этой файловой системы.");
    case ETIMEDOUT:
        return QStringLiteral("время ожидания истекло. Повторите позже.");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода. Проверьте диск.");
    default:
        // The number is shown only here, where no text explains the error.
        return QStringLiteral("системная ошибка (код %1).").arg(err);
    }
}

} // namespace

// ENOENT with "open" and "/a/b" gives the kind FileNotFound and the text "Не удалось открыть
// «/a/b»: файл или папка не найдены." Without a path the quoted part is left out, and the colon
// follows the action directly.
Error ErrorFromErrno(int err, const QString& operation, const QString& path)
{
    QString message = QStringLiteral("Не удалось ") + ActionOf(operation);
    if (!path.isEmpty())
        message += QStringLiteral(" «") + path + QStringLiteral("»");
    message += QStringLiteral(": ") + CauseOf(err);
    Error error(KindFromErrno(err), message);
    error.WithErrno(err);
    return error;
}

void ThrowErrno(int err, const QString& operation, const QString& path)
{
    // The errno value comes in as an argument, so callers must read or save it before another call
    // can change it.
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
    // A message given by the caller replaces the standard text completely. The parameter's name
    // then remains available only through ParamName().
    Error error(kind, message.isEmpty() ? QStringLiteral("Недопустимый аргумент: ") + paramName : message);
    error.WithParam(paramName);
    throw error;
}

} // namespace Velkaris::Demo::Platform
