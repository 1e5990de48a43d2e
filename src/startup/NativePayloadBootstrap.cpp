#include "startup/NativePayloadBootstrap.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/ExecutablePath.h"
#include "platform/FileSystem.h"
#include "storage/StorageService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Velkaris::Demo {

using Platform::ErrorKind;

namespace {

constexpr std::size_t CopyBufferBytes = 128 * 1024;

struct CarriedPlugin
{
    const char16_t* Name;
    const char16_t* Kind; // the folder Qt searches for plugins of its kind
};

// The carried plugins in their fixed order. A change here changes the payload version, so
// caches written by other builds are never taken for complete.
constexpr CarriedPlugin CarriedPlugins[] = {
    {u"libqxcb.so", u"platforms"},
    {u"libqoffscreen.so", u"platforms"},
    {u"libqxcb-glx-integration.so", u"xcbglintegrations"},
    {u"libcomposeplatforminputcontextplugin.so", u"platforminputcontexts"},
    {u"libibusplatforminputcontextplugin.so", u"platforminputcontexts"},
    {u"libqsvgicon.so", u"iconengines"},
    {u"libqsvg.so", u"imageformats"},
};

struct LoadedState
{
    std::mutex Mutex;
    std::vector<void*> Handles; // kept for the life of the process once loading succeeded
    QStringList Deferred;       // verified, to be loaded by LoadDeferred
    bool Loaded = false;        // EnsureLoaded succeeded
    QString Folder;             // the cache folder added to the plugin search, empty when none
};

LoadedState& State()
{
    static LoadedState state;
    return state;
}

// Creates the folder when it is missing; refuses a link in its place.
void EnsurePlainFolder(const QString& folder, const QString& linkMessage)
{
    const Platform::FileInfo info = Platform::StatPath(folder, false);
    if (info.kind == Platform::FileKind::Symlink)
        Platform::ThrowError(ErrorKind::InvalidData, linkMessage);
    if (!info.Exists())
        Platform::CreateFolders(folder, 0700);
    if (Platform::IsReparsePoint(folder))
        Platform::ThrowError(ErrorKind::InvalidData, linkMessage);
}

// Moves a folder to a name that must not exist. Where the file system lacks an exclusive
// rename, a plain rename still refuses a target folder that has content.
void MoveFolderNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = Platform::PathBytes(from);
    const QByteArray target = Platform::PathBytes(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        Platform::ThrowErrno(errno, QStringLiteral("move"), to);
    if (Platform::StatPath(to, false).Exists())
        Platform::ThrowErrno(EEXIST, QStringLiteral("move"), to);
    if (::rename(source.constData(), target.constData()) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("move"), to);
}

void RemoveTree(const QString& folder) noexcept
{
    try {
        QDir(folder).removeRecursively();
    } catch (...) {
    }
}

std::optional<int> HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return std::nullopt;
}

std::optional<QByteArray> DecodeHex(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size() / 2);
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        const auto high = HexValue(text[i]);
        const auto low = HexValue(text[i + 1]);
        if (!high || !low)
            return std::nullopt;
        bytes.append(char((*high << 4) | *low));
    }
    return bytes;
}

// The canonical spelling of a library name, compared ignoring case.
std::optional<QString> CanonicalName(QStringView name)
{
    for (const QString& known : NativePayloadBootstrap::LibraryNames())
        if (name.compare(known, Qt::CaseInsensitive) == 0)
            return known;
    return std::nullopt;
}

void WriteLibrary(const QString& path, const QByteArray& bytes)
{
    Platform::UniqueFd file = Platform::CreateNew(path, 0600);
    for (qsizetype offset = 0; offset < bytes.size(); offset += qsizetype(CopyBufferBytes)) {
        const qsizetype length = std::min<qsizetype>(qsizetype(CopyBufferBytes), bytes.size() - offset);
        Platform::WriteAll(file.Get(), std::as_bytes(std::span(bytes.constData() + offset, std::size_t(length))));
    }
    Platform::FlushToDisk(file.Get());
    file.Close();
}

PayloadHashCheck CheckLibrary(const QString& folder, const QString& name, const QByteArray& digest)
{
    try {
        const QString relative = NativePayloadBootstrap::RelativePath(name);
        const QString subfolder = folder + u'/' + relative.section(u'/', 0, 0);
        const QString path = folder + u'/' + relative;
        const Platform::FileInfo info = Platform::StatPath(path, false);
        if (info.kind != Platform::FileKind::Regular || Platform::IsReparsePoint(subfolder))
            return {false, {}};
        return {NativePayloadBootstrap::HashMatches(path, digest), {}};
    } catch (...) {
        return {false, std::current_exception()};
    }
}

// The executable's folder spelled as Qt spells it when it adds that folder to the plugin
// search. Nothing when the system cannot say, or when the folder cannot be one entry of a
// QT_PLUGIN_PATH list (a ':' in it would split it).
std::optional<QString> ProgramFolder()
{
    const std::optional<QString> executable = Platform::ExecutablePath();
    if (!executable)
        return std::nullopt;
    const QString folder = QFileInfo(*executable).absolutePath();
    const QString canonical = QDir(folder).canonicalPath();
    if (canonical.isEmpty() || canonical.contains(QDir::listSeparator()))
        return std::nullopt;
    return canonical;
}

} // namespace

const QStringList& NativePayloadBootstrap::LibraryNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const CarriedPlugin& plugin : CarriedPlugins)
            list.append(QString::fromUtf16(plugin.Name));
        return list;
    }();
    return names;
}

QString NativePayloadBootstrap::RelativePath(const QString& libraryName)
{
    for (const CarriedPlugin& plugin : CarriedPlugins)
        if (libraryName == QStringView(plugin.Name))
            return QString::fromUtf16(plugin.Kind) + u'/' + libraryName;
    return QStringLiteral("platforms/") + libraryName;
}

NativePayloadBootstrap::Resources NativePayloadBootstrap::EmbeddedResources()
{
    return [](const QString& resourceName) -> std::optional<QByteArray> {
        QFile resource(QStringLiteral(":/") + resourceName);
        if (!resource.open(QIODevice::ReadOnly))
            return std::nullopt;
        return resource.readAll();
    };
}

std::optional<NativePayloadBootstrap::HashMap> NativePayloadBootstrap::ReadPayloadHashes(const Resources& resources)
{
    const std::optional<QByteArray> text = resources(QString::fromLatin1(HashListResource));
    if (!text)
        return std::nullopt;
    return ParsePayloadHashes(*text);
}

NativePayloadBootstrap::HashMap NativePayloadBootstrap::ParsePayloadHashes(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    HashMap hashes;
    qsizetype position = 0;
    while (position < text.size()) {
        // A line ends at CR LF, LF or CR; the end of the text ends the last line.
        qsizetype end = position;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        const QStringView line = QStringView(text).mid(position, end - position);
        position = end;
        if (position < text.size() && text[position] == u'\r')
            ++position;
        if (position < text.size() && text[position] == u'\n' && (position == end || text[end] == u'\r'))
            ++position;

        const qsizetype space = line.indexOf(u' ');
        if (space <= 0 || line.size() != space + 65)
            Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Недопустимая запись контрольной суммы встроенной библиотеки."));
        const QStringView name = line.left(space);
        const std::optional<QString> canonical = CanonicalName(name);
        if (!canonical || hashes.contains(*canonical))
            Platform::ThrowError(ErrorKind::InvalidData,
                                 QStringLiteral("Недопустимое имя встроенной библиотеки в контрольных суммах: ") + name + u'.');
        const std::optional<QByteArray> digest = DecodeHex(line.mid(space + 1));
        if (!digest) {
            const auto inner = std::make_exception_ptr(
                Platform::Error(ErrorKind::Format, QStringLiteral("Строка не является шестнадцатеричной записью.")));
            throw Platform::Error(ErrorKind::InvalidData,
                                  QStringLiteral("Недопустимая контрольная сумма встроенной библиотеки ") + name + u'.', inner);
        }
        hashes.emplace(*canonical, *digest);
    }
    if (hashes.size() < std::size_t(LibraryNames().size()))
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("В списке контрольных сумм отсутствует встроенная библиотека."));
    return hashes;
}

QString NativePayloadBootstrap::ComputePayloadVersion(const HashMap& hashes)
{
    QByteArray named;
    for (const QString& name : LibraryNames()) {
        named += name.toUtf8();
        named += hashes.at(name);
    }
    return Platform::ToHex(Platform::OwnSha256::Hash(named), false);
}

QString NativePayloadBootstrap::MaterializePayloads(const Resources& resources, const HashMap& hashes)
{
    return MaterializePayloadsIn(StorageService::GetProfileBaseDirectory(), resources, hashes);
}

QString NativePayloadBootstrap::MaterializePayloadsIn(const QString& profileBase, const Resources& resources,
                                                      const HashMap& hashes)
{
    const QString base = Platform::FullPath(profileBase);
    EnsurePlainFolder(base, QStringLiteral("Корневая папка Velkaris не должна быть ссылкой."));
    const QString nativeRoot = base + QStringLiteral("/native");
    EnsurePlainFolder(nativeRoot, QStringLiteral("Папка кеша библиотек Velkaris не должна быть ссылкой."));

    const QString version = ComputePayloadVersion(hashes);
    const QString normal = nativeRoot + u'/' + version;
    const QString repaired = normal + QStringLiteral("-repaired");
    if (IsComplete(normal, hashes))
        return normal;
    if (IsComplete(repaired, hashes))
        return repaired;

    // Incomplete folders stay as they are; a fresh one is written beside them.
    QString target = normal;
    if (Platform::StatPath(target, false).Exists())
        target = repaired;
    if (Platform::StatPath(target, false).Exists())
        target = normal + u'-' + Platform::NewId32();

    const QString staging = nativeRoot + u'/' + u'.' + version + u'.' + Platform::NewId32() + QStringLiteral(".tmp");
    if (::mkdir(Platform::PathBytes(staging).constData(), 0700) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("create folder"), staging);
    try {
        for (const CarriedPlugin& plugin : CarriedPlugins)
            Platform::CreateFolders(staging + u'/' + QString::fromUtf16(plugin.Kind), 0700);
        for (const QString& name : LibraryNames()) {
            const std::optional<QByteArray> bytes = resources(QString::fromLatin1(ResourcePrefix) + name);
            if (!bytes)
                Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Не найден встроенный ресурс ") + name + u'.');
            const QString path = staging + u'/' + RelativePath(name);
            WriteLibrary(path, *bytes);
            if (!HashMatches(path, hashes.at(name)))
                Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("Не удалось проверить кешированную библиотеку ") + name + u'.');
        }
        Platform::SyncFolder(staging);

        if (Platform::StatPath(target, false).Exists()) {
            // Another process wrote the chosen folder meanwhile: keep ours under a name of its own.
            const QString own = normal + u'-' + Platform::NewId32();
            MoveFolderNoReplace(staging, own);
            Platform::SyncFolder(nativeRoot);
            return own;
        }
        try {
            MoveFolderNoReplace(staging, target);
        } catch (const Platform::Error& error) {
            if (!error.IsInputOutput() || !IsComplete(target, hashes))
                throw;
            RemoveTree(staging);
            return target;
        }
        Platform::SyncFolder(nativeRoot);
        return target;
    } catch (...) {
        if (QFileInfo::exists(staging))
            RemoveTree(staging);
        throw;
    }
}

bool NativePayloadBootstrap::IsComplete(const QString& folder, const HashMap& hashes)
{
    const Platform::FileInfo info = Platform::StatPath(folder, false);
    if (info.kind != Platform::FileKind::Directory || Platform::IsReparsePoint(folder))
        return false;

    // The libraries are about half a MiB. With the processor's SHA instructions that is well
    // under a millisecond; without them it is several, on the path to the first window. So
    // this thread and one of its own take the next library each until all are checked (the
    // pool is not started yet; a thread costs a small fraction of one library).
    const QStringList& names = LibraryNames();
    std::vector<PayloadHashCheck> results(std::size_t(names.size()));
    std::atomic<std::size_t> next{0};
    auto checkRemaining = [&] {
        for (std::size_t k = next++; k < results.size(); k = next++) {
            try {
                results[k] = CheckLibrary(folder, names[qsizetype(k)], hashes.at(names[qsizetype(k)]));
            } catch (...) {
                results[k] = {false, std::current_exception()};
            }
        }
    };
    {
        // Without a thread (the system refuses one) this thread checks them all.
        std::optional<std::jthread> helper;
        try {
            helper.emplace(checkRemaining);
        } catch (const std::system_error&) {
        }
        checkRemaining();
    }

    for (const PayloadHashCheck& result : results)
        if (result.Error)
            std::rethrow_exception(result.Error);
    for (const PayloadHashCheck& result : results)
        if (!result.IsValid)
            return false;
    return true;
}

bool NativePayloadBootstrap::HashMatches(const QString& path, const QByteArray& digest)
{
    const QByteArray actual = Platform::OwnSha256::HashFile(path);
    if (actual.size() != digest.size())
        return false;
    return Platform::ConstantTimeEquals(std::as_bytes(std::span(actual.constData(), std::size_t(actual.size()))),
                                        std::as_bytes(std::span(digest.constData(), std::size_t(digest.size()))));
}

QStringList NativePayloadBootstrap::NotNeededForFirstWindow(const QByteArray& platform, const QByteArray& inputMethod)
{
    const QByteArray name = platform.split(':').constFirst().trimmed();
    QStringList names;
    if (name == "xcb")
        names.append(QStringLiteral("libqoffscreen.so"));
    else if (name == "offscreen")
        names.append(QStringLiteral("libqxcb.so"));
    names.append(QStringLiteral("libqxcb-glx-integration.so"));
    if (inputMethod.trimmed() != "ibus")
        names.append(QStringLiteral("libibusplatforminputcontextplugin.so"));
    names.append(QStringLiteral("libqsvgicon.so"));
    names.append(QStringLiteral("libqsvg.so"));
    return names;
}

void NativePayloadBootstrap::PrepareSafeSearch()
{
    if (const std::optional<QString> programFolder = ProgramFolder())
        qputenv("QT_PLUGIN_PATH", Platform::PathBytes(*programFolder));
}

void NativePayloadBootstrap::EnsureLoaded(const QStringList& deferred)
{
    LoadedState& state = State();
    std::lock_guard guard(state.Mutex);
    if (state.Loaded)
        return;

    const Resources resources = EmbeddedResources();
    const std::optional<HashMap> hashes = ReadPayloadHashes(resources);
    if (!hashes)
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("В исполняемый файл не встроены графические библиотеки Velkaris."));
    const QString folder = MaterializePayloads(resources, *hashes);

    // Safe search: only the verified cache folder is searched from now on, also while the
    // application object is being constructed. Qt remembers the search list it computes
    // before that object exists and, during construction, removes what that list held
    // from the new one (then adds the cache folder back); the executable's folder, which
    // it adds at that point, is removed only when the remembered list held it too. So the
    // remembered list is computed here with the executable's folder in QT_PLUGIN_PATH,
    // and the plugin folders of the environment are dropped afterwards.
    const QString safeSearchFailed = QStringLiteral("Не удалось включить безопасный поиск нативных библиотек Velkaris.");
    const std::optional<QString> programFolder = ProgramFolder();
    if (!programFolder)
        Platform::ThrowError(ErrorKind::OperatingSystem, safeSearchFailed);
    if (!qputenv("QT_PLUGIN_PATH", Platform::PathBytes(*programFolder)))
        throw Platform::Error(ErrorKind::OperatingSystem, safeSearchFailed).WithErrno(errno);
    if (!QDir::isAbsolutePath(folder)) {
        qunsetenv("QT_PLUGIN_PATH");
        Platform::ThrowError(ErrorKind::OperatingSystem, QStringLiteral("Не удалось добавить кеш библиотек Velkaris."));
    }
    QCoreApplication::setLibraryPaths({folder});
    if (!qunsetenv("QT_PLUGIN_PATH") || !qunsetenv("QT_QPA_PLATFORM_PLUGIN_PATH"))
        throw Platform::Error(ErrorKind::OperatingSystem, safeSearchFailed).WithErrno(errno);
    state.Folder = folder;

    std::vector<void*> handles;
    QStringList later;
    for (const QString& name : LibraryNames()) {
        if (deferred.contains(name)) {
            later.append(name);
            continue;
        }
        const QByteArray path = Platform::PathBytes(folder + u'/' + RelativePath(name));
        void* handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* reason = ::dlerror();
            const QString message = reason ? QString::fromLocal8Bit(reason) : QStringLiteral("dlopen failed: ") + name;
            for (void* loaded : handles)
                ::dlclose(loaded);
            QCoreApplication::setLibraryPaths({});
            state.Folder.clear();
            Platform::ThrowError(ErrorKind::OperatingSystem, message);
        }
        handles.push_back(handle);
    }
    state.Handles = std::move(handles);
    state.Loaded = true;
    state.Deferred = std::move(later);
}

bool NativePayloadBootstrap::LoadDeferred()
{
    LoadedState& state = State();
    std::lock_guard guard(state.Mutex);
    QStringList left;
    for (const QString& name : std::as_const(state.Deferred)) {
        const QByteArray path = Platform::PathBytes(state.Folder + u'/' + RelativePath(name));
        if (void* handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL))
            state.Handles.push_back(handle);
        else
            left.append(name);
    }
    state.Deferred = std::move(left);
    return state.Deferred.isEmpty();
}

QString NativePayloadBootstrap::LoadedFolder()
{
    LoadedState& state = State();
    std::lock_guard guard(state.Mutex);
    return state.Folder;
}

void NativePayloadBootstrap::KeepPluginSearchRestricted()
{
    const QString folder = LoadedFolder();
    if (!folder.isEmpty())
        QCoreApplication::setLibraryPaths({folder});
}

} // namespace Velkaris::Demo
