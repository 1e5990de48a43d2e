/*
 * Registers the program as a handler for the supported file types by writing three per-user files:
 * a desktop entry, a MIME package and mimeapps.list. One table of associations feeds the texts of
 * all three, and RegisterCurrentUser writes them in an order that leaves the entry's stamp to the
 * end. The entry doubles as the store for the user's chosen extensions and for the stamp that lets
 * a start-up skip work already done. Writes go through UpdateXdgFile, which resolves links, locks
 * the folder and replaces the file by a move. The overloads without places take them from the
 * environment and forward.
 */
#include "startup/FileAssociations.h"

#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <utility>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velkaris::Demo {

using Platform::ErrorKind;

namespace {

const QString DesktopFileName = QStringLiteral("velkaris.desktop");
// Keys of our own inside the desktop entry. This one holds the RegistrationStamp text; its absence
// means the registration is not current.
const QString StampKey = QStringLiteral("X-Velkaris-OpenWithRegistration");
// Holds the chosen extensions, as in ".log;.txt;". A missing key and an empty value differ: the
// first gives DefaultSelection, the second an empty selection.
const QString ChoiceKey = QStringLiteral("X-Velkaris-FileAssociations");
const QString DesktopGroup = QStringLiteral("[Desktop Entry]");
const QString AddedGroup = QStringLiteral("[Added Associations]");
const QString DefaultGroup = QStringLiteral("[Default Applications]");

// The lines of a mimeapps.list group: its header's index (-1 when absent) and the index
// where the next group starts (the line count when none follows).
std::pair<qsizetype, qsizetype> MimeAppsGroupLines(const QStringList& lines, const QString& group)
{
    qsizetype start = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines[i].trimmed();
        if (!trimmed.startsWith(u'['))
            continue;
        // Any header after the wanted one ends the group, even a repeat of the same name, so
        // entries under a second copy of the group are not considered.
        if (start >= 0)
            return {start, i};
        if (trimmed == group)
            start = i;
    }
    return {start, lines.size()};
}

// The values of the "[Desktop Entry]" group of a desktop entry file; empty when the file is
// missing or unreadable (a damaged registration is simply written again).
QHash<QString, QString> ReadDesktopEntry(const QString& path)
{
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    bool inGroup = false;
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(u'[')) {
            // Headers of other groups, such as desktop actions, switch reading off, so their Exec
            // lines cannot replace the main one.
            inGroup = line == DesktopGroup;
            continue;
        }
        // The first equals sign splits the line, so a value may contain more of them. Lines
        // without one, or with nothing before it, are skipped.
        const qsizetype equals = line.indexOf(u'=');
        if (!inGroup || line.startsWith(u'#') || equals <= 0)
            continue;
        // When a key is repeated in the group, the last value wins.
        values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return values;
}

// Undoes the escapes of a desktop entry string value in one pass from left to right. A lone
// backslash at the very end has nothing to escape and is kept.
QString UnescapeString(const QString& value)
{
    QString result;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            result += value[i];
            continue;
        }
        const QChar next = value[++i];
        if (next == u's')
            result += u' ';
        else if (next == u'n')
            result += u'\n';
        else if (next == u't')
            result += u'\t';
        else if (next == u'r')
            result += u'\r';
        else
            result += next; // "\\" and "\;"
    }
    return result;
}

// Counterpart of UnescapeString, which gives back the input exactly. It walks the input and not
// the result, so the backslashes it adds are not escaped again. Spaces and semicolons pass through
// unchanged.
QString EscapeString(const QString& value)
{
    QString result;
    for (const QChar c : value) {
        if (c == u'\\')
            result += QStringLiteral("\\\\");
        else if (c == u'\n')
            result += QStringLiteral("\\n");
        else if (c == u'\t')
            result += QStringLiteral("\\t");
        else if (c == u'\r')
            result += QStringLiteral("\\r");
        else
            result += c;
    }
    return result;
}

// Matches stored items against the table regardless of case and inserts the table's own spelling,
// so " .LOG" becomes ".log". Items the table does not know are dropped, and an empty value gives
// an empty selection.
FileAssociations::Selection ParseChoice(const QString& value)
{
    FileAssociations::Selection selection;
    for (const QString& item : value.split(u';', Qt::SkipEmptyParts)) {
        for (const QString& extension : FileAssociations::SupportedExtensions())
            if (extension.compare(item.trimmed(), Qt::CaseInsensitive) == 0)
                selection.insert(extension);
    }
    return selection;
}

// A link chain longer than this is a loop, as the kernel counts it.
constexpr int MaxLinkHops = 40;
// The mode of a file we create; one that exists keeps its own.
constexpr mode_t NewFileMode = 0644;

// The added slash keeps /home/user2 from counting as inside /home/user. Both paths must already be
// in the same canonical form, since this compares text only.
bool IsInside(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + u'/'));
}

// Where a write of the XDG file at `path` lands: the file itself, or, when it is a symbolic
// link, the file at the end of its chain (followed once, here), which must stay inside the
// user's folders. Nothing when the link leaves them; that is reported on `places.Errors`.
std::optional<QString> ResolveWriteTarget(const FileAssociations::Places& places, const QString& path)
{
    QString current = QDir::cleanPath(path);
    bool followed = false;
    for (int hop = 0;; ++hop) {
        // The counter equals the number of links followed so far: a chain of 40 still resolves,
        // and following a 41st raises ELOOP.
        if (hop > MaxLinkHops)
            Platform::ThrowErrno(ELOOP, QStringLiteral("follow the link"), path);
        struct stat info {};
        // lstat looks at the link itself and not at what it points to, which lets the loop walk
        // the chain one step at a time.
        if (::lstat(Platform::PathBytes(current).constData(), &info) != 0) {
            // A name that does not exist yet is a valid end of the chain: the file will be created
            // there.
            if (errno == ENOENT)
                break;
            Platform::ThrowErrno(errno, QStringLiteral("read"), current);
        }
        // Folders, pipes and devices are refused, because the later move would put a regular file
        // in their place.
        if (!S_ISLNK(info.st_mode)) {
            if (!S_ISREG(info.st_mode))
                Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("«") + current + QStringLiteral("» — не обычный файл."));
            break;
        }
        // readlink neither ends the text with a zero nor reports truncation. The spare byte makes
        // a full buffer mean "did not fit", and the minimum of 256 covers file systems that report
        // a size of 0 for links.
        QByteArray link(std::max<qsizetype>(qsizetype(info.st_size) + 1, 256), Qt::Uninitialized);
        const ssize_t length = ::readlink(Platform::PathBytes(current).constData(), link.data(), std::size_t(link.size()));
        if (length < 0)
            Platform::ThrowErrno(errno, QStringLiteral("read the link"), current);
        if (length >= link.size())
            Platform::ThrowErrno(ENAMETOOLONG, QStringLiteral("read the link"), current);
        const QString next = QFile::decodeName(link.left(length));
        // A relative link starts at the folder that holds it: /home/u/.config/mimeapps.list
        // pointing to ../dots/m.list gives /home/u/dots/m.list.
        current = QDir::cleanPath(next.startsWith(u'/') ? next : QFileInfo(current).path() + u'/' + next);
        followed = true;
    }
    // Without a link the path is the caller's own, and the check against the user's folders below
    // does not apply.
    if (!followed)
        return current;

    // Both sides are made canonical, so a home folder that is itself reached through a link still
    // matches. The result is empty for a folder that does not exist, and a link into such a folder
    // therefore counts as leaving the user's folders.
    const auto canonical = [](const QString& folder) { return QFileInfo(folder).canonicalFilePath(); };
    const QString folder = canonical(QFileInfo(current).path());
    const QString target = folder.isEmpty() ? QString() : folder + u'/' + QFileInfo(current).fileName();
    for (const QString& root : {places.Home, places.ConfigHome, places.DataHome}) {
        if (!target.isEmpty() && !root.isEmpty() && IsInside(target, canonical(root)))
            return target;
    }
    // With no stream set the skip is silent; callers still get nothing back and leave the file
    // alone.
    if (places.Errors) {
        const QByteArray line = "Velkaris: " + QFile::encodeName(path) + " links to " + QFile::encodeName(current)
            + ", outside the home and configuration folders; it was left unchanged.\n";
        std::fwrite(line.constData(), 1, std::size_t(line.size()), places.Errors);
        std::fflush(places.Errors);
    }
    return std::nullopt;
}

// Rewrites an XDG file with what `update` makes of its current content (nothing when it
// does not exist). Through a symbolic link the file it names is written (ResolveWriteTarget),
// so the link stays; the new content goes to a file beside the target that takes the
// target's mode and is then moved over it. Other writers of ours wait on an advisory lock
// of the target's folder for the whole read and write. Returns false when the file was left
// alone.
bool UpdateXdgFile(const FileAssociations::Places& places, const QString& path,
                   const std::function<QByteArray(const std::optional<QByteArray>&)>& update)
{
    const std::optional<QString> target = ResolveWriteTarget(places, path);
    if (!target)
        return false;
    const QString folder = QFileInfo(*target).path();
    // The folder has to exist before it can be opened for the lock; on a fresh account it may not.
    Platform::CreateFolders(folder);
    // The lock is on the folder because the file is replaced by a move: a lock on the old file
    // would not hold back a writer that opens the new one.
    const Platform::UniqueFd folderLock(::open(Platform::PathBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderLock.IsOpen())
        Platform::ThrowErrno(errno, QStringLiteral("open"), folder);
    // A signal can interrupt the wait, in which case it simply starts again; other failures are
    // raised.
    while (::flock(folderLock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            Platform::ThrowErrno(errno, QStringLiteral("lock"), folder);
    }

    std::optional<QByteArray> existing;
    mode_t mode = NewFileMode;
    {
        // The links were resolved above, so a link found here has appeared since. O_NOFOLLOW makes
        // the open fail instead of following it.
        const Platform::UniqueFd file(::open(Platform::PathBytes(*target).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (file.IsOpen()) {
            struct stat info {};
            if (::fstat(file.Get(), &info) != 0)
                Platform::ThrowErrno(errno, QStringLiteral("read"), *target);
            // Keeps the permission bits, including set-id and sticky, and drops the file type bits
            // that fchmod does not take.
            mode = info.st_mode & 07777;
            QFile reader;
            // The descriptor belongs to the UniqueFd; without DontCloseHandle it would be closed
            // twice.
            if (!reader.open(file.Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
                Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("Не удалось прочитать «") + *target + QStringLiteral("»."));
            // An empty file gives an empty array here, while a missing one leaves `existing`
            // without a value, so `update` can tell them apart.
            existing = reader.readAll();
        } else if (errno != ENOENT) {
            Platform::ThrowErrno(errno, QStringLiteral("read"), *target);
        }
    }

    // Runs under the lock, so `update` must not call UpdateXdgFile for a file in the same folder:
    // flock treats the second descriptor as a rival and the call would wait forever.
    const QByteArray bytes = update(existing);
    const QString pending = Platform::PendingFileName(*target);
    try {
        // Starts private to the user and gets its final mode from fchmod, which, unlike the mode
        // given at creation, is not narrowed by the umask.
        Platform::UniqueFd fd = Platform::CreateNew(pending, 0600);
        if (::fchmod(fd.Get(), mode) != 0)
            Platform::ThrowErrno(errno, QStringLiteral("set the mode of"), pending);
        Platform::WriteAll(fd.Get(), bytes);
        // The content is flushed before the move, so that the target's name does not come to stand
        // for data that never reached the disk.
        Platform::FlushToDisk(fd.Get());
        fd.Close();
        Platform::MoveReplace(pending, *target);
    } catch (...) {
        // Up to the move the target is untouched, so a failed write costs only the pending file.
        Platform::TryRemoveFile(pending);
        throw;
    }
    // The new name is recorded in the folder, not in the file, so the folder is synced separately
    // after the move.
    Platform::SyncFolder(folder);
    return true;
}

// Replaces the whole content whatever was there, keeping just the mode. A file left alone because
// of its link is not an error for the caller.
void WriteXdgFile(const FileAssociations::Places& places, const QString& path, const QByteArray& bytes)
{
    UpdateXdgFile(places, path, [&bytes](const std::optional<QByteArray>&) { return bytes; });
}

// The programs that show the desktop's default-applications settings, the session's own
// desktop first.
struct SettingsProgram
{
    // A bare name, looked up on the PATH just before it is started.
    QString Program;
    QStringList Arguments;
};

std::vector<SettingsProgram> DefaultAppsSettingsPrograms()
{
    const std::vector<SettingsProgram> gnome{{QStringLiteral("gnome-control-center"), {QStringLiteral("default-apps")}}};
    const QStringList chooser{QStringLiteral("kcm_componentchooser")};
    const std::vector<SettingsProgram> kde{{QStringLiteral("systemsettings"), chooser},
                                           {QStringLiteral("systemsettings5"), chooser},
                                           {QStringLiteral("kcmshell6"), chooser},
                                           {QStringLiteral("kcmshell5"), chooser}};
    // The variable is a list separated by colons, such as "ubuntu:GNOME", so it is split and not
    // compared whole. Unset or unknown desktops get the GNOME program first.
    const bool onKde = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':').contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
    std::vector<SettingsProgram> programs = onKde ? kde : gnome;
    const std::vector<SettingsProgram>& others = onKde ? gnome : kde;
    // The other desktop's programs follow as a fallback: under KDE the four KDE candidates come
    // first and gnome-control-center last.
    programs.insert(programs.end(), others.begin(), others.end());
    return programs;
}

// The shell-side caches of desktop entries and MIME types are rebuilt by their own tools
// when they are installed; nothing waits for them.
void RefreshDesktopDatabases(const FileAssociations::Places& places)
{
    const QString mimeTool = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
    // A missing tool is skipped without an error. It is given the mime folder itself, the one that
    // contains the packages folder, and not a single package.
    if (!mimeTool.isEmpty())
        QProcess::startDetached(mimeTool, {places.DataHome + QStringLiteral("/mime")});
    const QString desktopTool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    // Rebuilds the cache that maps MIME types to desktop entries, from the MimeType lines in this
    // folder.
    if (!desktopTool.isEmpty())
        QProcess::startDetached(desktopTool, {places.DataHome + QStringLiteral("/applications")});
}

} // namespace

// Takes each folder variable only when it holds an absolute path. Otherwise, with HOME set to
// /home/u, data goes to /home/u/.local/share and configuration to /home/u/.config. A HOME that is
// not absolute leaves Home empty, and ResolveWriteTarget skips empty roots.
FileAssociations::Places FileAssociations::Places::FromEnvironment()
{
    const QString home = qEnvironmentVariable("HOME");
    Places places;
    places.Home = home.startsWith(u'/') ? QDir::cleanPath(home) : QString();
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    places.DataHome = data.startsWith(u'/') ? QDir::cleanPath(data) : QDir::cleanPath(home + QStringLiteral("/.local/share"));
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    places.ConfigHome = config.startsWith(u'/') ? QDir::cleanPath(config) : QDir::cleanPath(home + QStringLiteral("/.config"));
    return places;
}

const std::vector<FileAssociations::Association>& FileAssociations::Associations()
{
    // Each row gives an extension, a description, a MIME type and whether MimePackageText declares
    // that type. Types must be unique, because UpdatedMimeAppsList keys its wanted states by type
    // and a second row would overwrite the first. Row order is the order of the written lists and
    // of the stamp.
    static const std::vector<Association> table{
        {QStringLiteral(".log"), QStringLiteral("Velkaris log file"), QStringLiteral("text/x-log"), true},
        {QStringLiteral(".txt"), QStringLiteral("Velkaris text file"), QStringLiteral("text/plain"), false},
        {QStringLiteral(".json"), QStringLiteral("Velkaris JSON file"), QStringLiteral("application/json"), false},
        {QStringLiteral(".xml"), QStringLiteral("Velkaris XML file"), QStringLiteral("application/xml"), false},
        {QStringLiteral(".jsonl"), QStringLiteral("Velkaris JSON Lines file"), QStringLiteral("application/jsonl"), true},
        {QStringLiteral(".ndjson"), QStringLiteral("Velkaris NDJSON file"), QStringLiteral("application/x-ndjson"), true},
        {QStringLiteral(".cfg"), QStringLiteral("Velkaris configuration file"), QStringLiteral("text/x-velkaris-config"), true},
        {QStringLiteral(".ini"), QStringLiteral("Velkaris INI file"), QStringLiteral("text/x-velkaris-ini"), true},
        {QStringLiteral(".csv"), QStringLiteral("Velkaris CSV file"), QStringLiteral("text/csv"), false},
        {QStringLiteral(".md"), QStringLiteral("Velkaris Markdown file"), QStringLiteral("text/markdown"), false},
    };
    return table;
}

const QStringList& FileAssociations::SupportedExtensions()
{
    // Built once from the table on first use, so an extension added there also reaches the stamp,
    // the choice and the parser.
    static const QStringList extensions = [] {
        QStringList list;
        for (const Association& row : Associations())
            list.append(row.Extension);
        return list;
    }();
    return extensions;
}

// Applies when the desktop entry holds no choice at all, as on a first registration.
FileAssociations::Selection FileAssociations::DefaultSelection()
{
    return {QStringLiteral(".log"), QStringLiteral(".txt"), QStringLiteral(".json"), QStringLiteral(".xml")};
}

// Applies two layers: the quoting of the Exec key, then the escaping of string values. So /opt/a$b
// is first quoted as "/opt/a\$b" and then stored as "/opt/a\\$b". A percent sign is doubled
// because a single one starts a field code such as %F.
QString FileAssociations::QuoteExec(const QString& executablePath)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : executablePath) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    return EscapeString(quoted);
}

// Reverses QuoteExec, outer layer first: the stored "/opt/a\\$b" %F is unescaped to "/opt/a\$b" %F
// and read as /opt/a$b. Whatever follows the closing quote is ignored. Gives nothing for an empty
// value, an unquoted command or a quote that is never closed.
std::optional<QString> FileAssociations::ExecutableFromExec(const QString& execValue)
{
    const QString command = UnescapeString(execValue);
    if (!command.startsWith(u'"'))
        return std::nullopt;
    QString path;
    for (qsizetype i = 1; i < command.size(); ++i) {
        const QChar c = command[i];
        if (c == u'"')
            return path;
        // A backslash takes the next character literally, so an escaped quote does not end the
        // path.
        if (c == u'\\' && i + 1 < command.size()) {
            path += command[++i];
        } else if (c == u'%' && i + 1 < command.size() && command[i + 1] == u'%') {
            path += u'%';
            ++i;
        } else {
            path += c;
        }
    }
    return std::nullopt;
}

QString FileAssociations::RegistrationStamp(const QString& executablePath)
{
    // For /usr/bin/velkaris the stamp starts "1|/usr/bin/velkaris|.log,.txt". It covers the path
    // and the extensions but not MIME types or descriptions, so after a change to those alone a
    // start-up still finds the old stamp current unless the leading number changes too.
    return QStringLiteral("1|") + executablePath + u'|' + SupportedExtensions().join(u',');
}

QByteArray FileAssociations::DesktopEntryText(const QString& executablePath, const Selection& selection,
                                              const std::optional<QString>& stamp)
{
    QStringList mimeTypes;
    for (const Association& row : Associations())
        mimeTypes.append(row.MimeType);
    // Filled in table order and not in the selection's own order, so equal selections give equal
    // text.
    QStringList chosen;
    for (const QString& extension : SupportedExtensions())
        if (selection.contains(extension))
            chosen.append(extension);

    QString text = DesktopGroup + u'\n';
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Version=1.5\n");
    text += QStringLiteral("Name=Velkaris\n");
    text += QStringLiteral("Comment=Просмотрщик и редактор логов Velkaris\n");
    text += QStringLiteral("Exec=") + QuoteExec(executablePath) + QStringLiteral(" %F\n");
    // TryExec takes a plain path, so it gets the string escaping but neither the quotes nor the
    // doubled percent signs of Exec.
    text += QStringLiteral("TryExec=") + EscapeString(executablePath) + u'\n';
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("Categories=Utility;TextEditor;\n");
    // Lists the types of the whole table whatever the selection is; the selection goes into the
    // choice key and into mimeapps.list.
    text += QStringLiteral("MimeType=") + mimeTypes.join(u';') + QStringLiteral(";\n");
    // Written even when nothing is chosen: the empty value records that choice, where a missing
    // key would bring back the defaults.
    text += ChoiceKey + u'=' + chosen.join(u';') + (chosen.isEmpty() ? QString() : QStringLiteral(";")) + u'\n';
    // Without a stamp the entry is complete and usable, but the next start-up will register again.
    if (stamp)
        text += StampKey + u'=' + EscapeString(*stamp) + u'\n';
    return text.toUtf8();
}

// Builds the shared MIME package for the rows that own their type; the others rely on definitions
// the system already has. Table strings go into the XML as they are, so they must not contain
// characters such as & or <.
QByteArray FileAssociations::MimePackageText()
{
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n");
    for (const Association& row : Associations()) {
        if (!row.OwnMimeType)
            continue;
        text += QStringLiteral("  <mime-type type=\"") + row.MimeType + QStringLiteral("\">\n");
        // As a subclass of text/plain the type can still be opened by programs that handle just
        // plain text.
        text += QStringLiteral("    <sub-class-of type=\"text/plain\"/>\n");
        text += QStringLiteral("    <comment>") + row.Description + QStringLiteral("</comment>\n");
        text += QStringLiteral("    <glob pattern=\"*") + row.Extension + QStringLiteral("\"/>\n");
        text += QStringLiteral("  </mime-type>\n");
    }
    text += QStringLiteral("</mime-info>\n");
    return text.toUtf8();
}

// Adds our entry to the added associations of selected types and takes it out for unselected ones,
// leaving other lines and other programs' handlers in place. The same selection applied again
// yields the same text.
QByteArray FileAssociations::UpdatedMimeAppsList(const QByteArray& existing, const Selection& selection)
{
    QStringList lines = QString::fromUtf8(existing).split(u'\n');
    // A final newline gives an empty last item. It is dropped because the return adds a newline;
    // otherwise the file would grow by a blank line on each run.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    // The wanted state of each of our types in the added associations.
    QHash<QString, bool> wanted;
    for (const Association& row : Associations())
        wanted.insert(row.MimeType, selection.contains(row.Extension));

    auto [groupStart, groupEnd] = MimeAppsGroupLines(lines, AddedGroup);
    if (groupStart < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QString());
        lines.append(AddedGroup);
        groupStart = lines.size() - 1;
        groupEnd = lines.size();
    }

    QSet<QString> seen;
    for (qsizetype i = groupStart + 1; i < groupEnd; ++i) {
        const qsizetype equals = lines[i].indexOf(u'=');
        if (equals <= 0)
            continue;
        const QString type = lines[i].left(equals).trimmed();
        // Types outside our table are left exactly as they are, and so are comments, whose "#"
        // makes the key unknown.
        if (!wanted.contains(type))
            continue;
        seen.insert(type);
        QStringList handlers = lines[i].mid(equals + 1).trimmed().split(u';', Qt::SkipEmptyParts);
        // Removing first and then appending leaves a single mention of us, after the other
        // handlers. With .txt unselected, "text/plain=gedit.desktop;velkaris.desktop;" becomes
        // "text/plain=gedit.desktop;".
        handlers.removeAll(DesktopFileName);
        if (wanted.value(type))
            handlers.append(DesktopFileName);
        // We were the sole handler, so the line goes. The next line moves into this index, hence
        // the step back, and the group gets one line shorter.
        if (handlers.isEmpty()) {
            lines.removeAt(i);
            --i;
            --groupEnd;
            continue;
        }
        lines[i] = type + u'=' + handlers.join(u';') + u';';
    }
    QStringList added;
    // An unselected type without a line needs nothing, so new lines are made for selected ones
    // alone.
    for (const Association& row : Associations())
        if (wanted.value(row.MimeType) && !seen.contains(row.MimeType))
            added.append(row.MimeType + u'=' + DesktopFileName + u';');
    // New entries go right after the group's last entry, before any blank lines.
    qsizetype insertAt = groupEnd;
    // Stops right after the header, so in an empty group the entries still land below it.
    while (insertAt > groupStart + 1 && lines[insertAt - 1].trimmed().isEmpty())
        --insertAt;
    for (qsizetype k = 0; k < added.size(); ++k)
        lines.insert(insertAt + k, added[k]);
    return (lines.join(u'\n') + u'\n').toUtf8();
}

// Puts our entry first in the default list of selected types. Unlike UpdatedMimeAppsList it does
// not act on unselected types: their lines stay as found.
QByteArray FileAssociations::DefaultApplicationsList(const QByteArray& existing, const Selection& selection)
{
    QStringList lines = QString::fromUtf8(existing).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QStringList chosen;
    for (const Association& row : Associations())
        if (selection.contains(row.Extension))
            chosen.append(row.MimeType);

    auto [groupStart, groupEnd] = MimeAppsGroupLines(lines, DefaultGroup);
    if (groupStart < 0) {
        // With nothing to add and no group present, the content comes back byte for byte.
        if (chosen.isEmpty())
            return existing;
        // The group goes first, where readers look for defaults before anything else.
        const QStringList head = {DefaultGroup};
        const bool separate = !lines.isEmpty();
        // The blank line after the new header lies outside the group, since groupEnd is 1; entries
        // are therefore inserted between the header and that blank line.
        lines = head + (separate ? QStringList{QString()} : QStringList()) + lines;
        groupStart = 0;
        groupEnd = 1;
    }
    QSet<QString> seen;
    for (qsizetype i = groupStart + 1; i < groupEnd; ++i) {
        const qsizetype equals = lines[i].indexOf(u'=');
        if (equals <= 0)
            continue;
        const QString type = lines[i].left(equals).trimmed();
        if (!chosen.contains(type))
            continue;
        seen.insert(type);
        QStringList handlers = lines[i].mid(equals + 1).trimmed().split(u';', Qt::SkipEmptyParts);
        handlers.removeAll(DesktopFileName);
        // The first handler listed is the preferred one, so we go to the front and the former
        // default stays as the next choice: "gedit.desktop;" becomes
        // "velkaris.desktop;gedit.desktop;".
        handlers.prepend(DesktopFileName);
        lines[i] = type + u'=' + handlers.join(u';') + u';';
    }
    qsizetype insertAt = groupEnd;
    while (insertAt > groupStart + 1 && lines[insertAt - 1].trimmed().isEmpty())
        --insertAt;
    // Advancing the position with each insert keeps the new lines in table order.
    for (const QString& type : chosen)
        if (!seen.contains(type))
            lines.insert(insertAt++, type + u'=' + DesktopFileName + u';');
    return (lines.join(u'\n') + u'\n').toUtf8();
}

FileAssociations::Selection FileAssociations::ReadSelectedExtensions()
{
    return ReadSelectedExtensions(Places::FromEnvironment());
}

FileAssociations::Selection FileAssociations::ReadSelectedExtensions(const Places& places)
{
    const QHash<QString, QString> entry = ReadDesktopEntry(places.DesktopEntry());
    const auto choice = entry.constFind(ChoiceKey);
    if (choice == entry.constEnd())
        return DefaultSelection();
    return ParseChoice(*choice);
}

bool FileAssociations::RegisterCurrentUser(const QString& executablePath, const std::optional<Selection>& selection,
                                           bool onlyWhenChanged)
{
    return RegisterCurrentUser(Places::FromEnvironment(), executablePath, selection, onlyWhenChanged);
}

bool FileAssociations::RegisterCurrentUser(const Places& places, const QString& executablePath,
                                           const std::optional<Selection>& selection, bool onlyWhenChanged)
{
    // These checks come before any write, so a bad path or folder leaves an existing registration
    // untouched.
    if (executablePath.trimmed().isEmpty())
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("executablePath"),
                                QStringLiteral("The executable path must not be empty."));
    QString executable = Platform::FullPath(executablePath);
    if (!QFileInfo(executable).isFile())
        Platform::ThrowError(ErrorKind::FileNotFound, QStringLiteral("The Velkaris executable was not found."));
    if (!places.DataHome.startsWith(u'/') || !places.ConfigHome.startsWith(u'/'))
        Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("Could not create the application capabilities."));

    const QHash<QString, QString> entry = ReadDesktopEntry(places.DesktopEntry());
    if (onlyWhenChanged) {
        // A start-up never moves the registration away from another copy that still exists.
        const std::optional<QString> registered = ExecutableFromExec(entry.value(QStringLiteral("Exec")));
        // Suppose the entry names /opt/velkaris and /home/u/velkaris starts: the registration
        // stays with /opt while that file exists, and moves once it is gone. An explicit
        // registration skips this and takes the given path.
        if (registered && registered->startsWith(u'/') && *registered != executable && QFileInfo(*registered).isFile())
            executable = *registered;
    }
    // Computed after the possible switch above, so it is compared for the executable that will
    // really be registered.
    const QString stamp = RegistrationStamp(executable);
    if (onlyWhenChanged) {
        const auto current = entry.constFind(StampKey);
        // Same path, extensions and leading number: nothing is written, and false tells the caller
        // so.
        if (current != entry.constEnd() && UnescapeString(*current).compare(stamp, Qt::CaseInsensitive) == 0)
            return false;
    }
    // Without a selection from the caller, the one recorded in the entry is kept.
    const Selection chosen = selection ? *selection : ReadSelectedExtensions(places);

    // Until the entry with the stamp is written last, the registration counts as not current.
    if (entry.contains(StampKey)) {
        const std::optional<QString> previous = ExecutableFromExec(entry.value(QStringLiteral("Exec")));
        // Drops the stamp before the other files change, still naming the previous executable. If
        // a later step fails, the next start-up finds no stamp and registers again.
        WriteXdgFile(places, places.DesktopEntry(), DesktopEntryText(previous.value_or(executable), chosen, std::nullopt));
    }
    WriteXdgFile(places, places.MimePackage(), MimePackageText());
    // The current list is read inside the update, under the folder lock, so it is not based on a
    // copy that another of our writers has since replaced.
    UpdateXdgFile(places, places.MimeAppsList(), [&chosen](const std::optional<QByteArray>& existing) {
        return UpdatedMimeAppsList(existing.value_or(QByteArray()), chosen);
    });
    WriteXdgFile(places, places.DesktopEntry(), DesktopEntryText(executable, chosen, stamp));
    // Started after the files are in place, since the tools build their caches from what they find
    // there.
    RefreshDesktopDatabases(places);
    return true;
}

void FileAssociations::RegisterAndOpenDefaultAppsSettings(const QString& executablePath, const Selection& selection)
{
    RegisterAndOpenDefaultAppsSettings(Places::FromEnvironment(), executablePath, selection);
}

void FileAssociations::RegisterAndOpenDefaultAppsSettings(const Places& places, const QString& executablePath,
                                                          const Selection& selection)
{
    // With false for onlyWhenChanged the files are written even if the stamp is current, and the
    // new selection replaces the stored one.
    RegisterCurrentUser(places, executablePath, selection, false);
    // Started detached through argument lists; nothing waits for the settings window.
    for (const SettingsProgram& candidate : DefaultAppsSettingsPrograms()) {
        const QString program = QStandardPaths::findExecutable(candidate.Program);
        // The first candidate that is installed and starts ends the search.
        if (!program.isEmpty() && QProcess::startDetached(program, candidate.Arguments))
            return;
    }
    // Raised after the registration has been written, which stays in effect.
    Platform::ThrowError(ErrorKind::OperatingSystem, QStringLiteral("Не удалось открыть параметры приложений системы."));
}

void FileAssociations::RegisterAsDefaultApplication(const QString& executablePath, const Selection& selection)
{
    RegisterAsDefaultApplication(Places::FromEnvironment(), executablePath, selection);
}

void FileAssociations::RegisterAsDefaultApplication(const Places& places, const QString& executablePath,
                                                    const Selection& selection)
{
    // Comes first so that the desktop entry exists before the default list names it. The second
    // update takes the lock anew and works on the list just written.
    RegisterCurrentUser(places, executablePath, selection, false);
    UpdateXdgFile(places, places.MimeAppsList(), [&selection](const std::optional<QByteArray>& existing) {
        return DefaultApplicationsList(existing.value_or(QByteArray()), selection);
    });
}

// Lets a start-up register only when no profile folder is set and the file is named velkaris in
// any letter case: /opt/velkaris passes, /opt/velkaris-test does not. A blank variable counts as
// unset.
bool FileAssociations::CanRegisterOnStartup(const std::optional<QString>& executablePath,
                                            const std::optional<QString>& profileDirectoryVariable)
{
    if (profileDirectoryVariable && !profileDirectoryVariable->trimmed().isEmpty())
        return false;
    if (!executablePath || executablePath->isEmpty())
        return false;
    return QFileInfo(*executablePath).fileName().compare(QStringLiteral("velkaris"), Qt::CaseInsensitive) == 0;
}

void FileAssociations::TryRegisterOnStartup(const std::optional<QString>& executablePath,
                                            const std::optional<QString>& profileDirectoryVariable)
{
    TryRegisterOnStartup(Places::FromEnvironment(), executablePath, profileDirectoryVariable);
}

void FileAssociations::TryRegisterOnStartup(const Places& places, const std::optional<QString>& executablePath,
                                            const std::optional<QString>& profileDirectoryVariable)
{
    if (!CanRegisterOnStartup(executablePath, profileDirectoryVariable))
        return;
    try {
        // No selection and onlyWhenChanged: the user's choice is kept, and a current stamp makes
        // this a read-only check.
        RegisterCurrentUser(places, *executablePath, std::nullopt, true);
    } catch (const Platform::Error& error) {
        // Registration is a side task of starting, so the expected failures of the environment end
        // it silently. Other kinds, such as a cancelled error, go on to the caller unless they
        // count as input/output.
        switch (error.Kind()) {
        case ErrorKind::AccessDenied:
        case ErrorKind::OperatingSystem:
        case ErrorKind::Argument:
        case ErrorKind::ArgumentNull:
        case ErrorKind::ArgumentOutOfRange:
        case ErrorKind::Security:
            return;
        default:
            if (error.IsInputOutput())
                return;
            throw;
        }
    }
}

} // namespace Velkaris::Demo
