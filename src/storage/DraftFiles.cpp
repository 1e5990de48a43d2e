/*
 * Turns the draft references kept in session tabs into file paths, checks and loads the files
 * behind them, and writes or copies drafts. ResolveAnyDraftReference picks the folder from the
 * reference's prefix, and EnsureNoReparsePoints walks the path back to that folder; loading,
 * validation and preservation go through both before they touch the file. New content gets a
 * temporary name first: WriteDraftStream returns that name with the hash and leaves the final move
 * to its caller, while TryPreserveDraft copies and moves by itself. Error kinds carry decisions,
 * separating an unusable draft from a failure the caller must see.
 */
#include "storage/ProfileFiles.h"
#include "storage/DraftFiles.h"

#include "documents/TextDecoders.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "storage/SessionRecords.h"
#include "storage/SessionCheckpointStore.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace Velkaris::Demo {

using Platform::Error;
using Platform::ErrorKind;

namespace {

const QLatin1String StandalonePrefix("standalone/");
const QLatin1String LegacyPrefix("legacy/");

// The InvalidData kind matters more than the text: IsInvalidCheckpointException and
// TryPreserveDraft both read it as "this draft cannot be used" instead of passing it on.
[[noreturn]] void ThrowBadReference()
{
    Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Некорректная ссылка на черновик."));
}

[[noreturn]] void ThrowBadLegacyReference()
{
    Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Некорректная legacy-ссылка на черновик."));
}

[[noreturn]] void ThrowOutsideStore()
{
    Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Ссылка на черновик вышла за пределы хранилища."));
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and both "/" and a name without a
// slash give an empty string, which ends the climb in EnsureNoReparsePoints.
QString ParentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0 || path == QStringLiteral("/"))
        return {};
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

[[noreturn]] void ThrowDamagedDraft()
{
    Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Черновик повреждён."));
}

// Fills the run from the reader until it is full or the text ends.
qsizetype ReadRun(DraftTextReader& reader, char16_t* run, qsizetype capacity)
{
    qsizetype filled = 0;
    // A reader may hand out short pieces, so one call is not enough to fill the run. After a short
    // run the caller asks again, so a reader must keep returning 0 once its text has ended.
    while (filled < capacity) {
        const qsizetype got = reader.Read(run + filled, capacity - filled);
        if (got <= 0)
            break;
        filled += got;
    }
    return filled;
}

// Copies a draft to a new temporary file beside the target, hashing what it copies, and
// moves it over the target only when the copy is the content the caller hashed before.
void CopyDraftVerified(const QString& source, const QString& target, const QString& expectedSha256,
                       const std::stop_token& token)
{
    const QString temporary = target + u'.' + Platform::NewId32() + QStringLiteral(".tmp");
    Platform::UniqueFd out = Platform::CreateNew(temporary);
    try {
        Platform::UniqueFd in = Platform::OpenForRead(source);
        const QByteArray copied = Platform::Sha256::CopyFile(in.Get(), out.Get(), token);
        // The bytes must reach the disk before the move; otherwise a power loss could leave the
        // target name on incomplete content.
        Platform::FlushToDisk(out.Get());
        out.Close();
        // The source changed between the two reads: its new content is not the one the name
        // promises.
        if (!Platform::HexEqualsIgnoreCase(Platform::ToHex(copied), expectedSha256))
            ThrowDamagedDraft();
        Platform::MoveReplace(temporary, target);
        // Makes the rename itself durable. If this throws, the target is already in place and the
        // temporary name no longer exists.
        Platform::SyncParentFolder(target);
    } catch (...) {
        out = Platform::UniqueFd();
        Platform::TryRemoveFile(temporary);
        throw;
    }
}

} // namespace

qsizetype StringDraftReader::Read(char16_t* buffer, qsizetype capacity)
{
    // For a text of 5 units and a capacity of 3, successive calls return 3, 2 and 0. A piece may
    // end inside a surrogate pair; WriteDraftStream joins the halves again.
    const qsizetype count = std::min(capacity, m_text.size() - m_position);
    if (count <= 0)
        return 0;
    std::memcpy(buffer, m_text.utf16() + m_position, std::size_t(count) * sizeof(char16_t));
    m_position += count;
    return count;
}

namespace DraftFiles {

QString HashFile(const QString& path, const std::stop_token& token)
{
    return Platform::ToHex(Platform::Sha256::HashFile(path, token));
}

bool IsBareFileName(QStringView name)
{
    // Only the exact names "." and ".." are refused, so "a..b" passes. A name that passes can be
    // appended to a folder and a slash and still lie directly in that folder.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\')
        && !name.contains(QChar(u'\0'));
}

} // namespace DraftFiles

// --- References ------------------------------------------------------------------------------

void SessionCheckpointStore::EnsureNoReparsePoints(const QString& path, const QString& root)
{
    const QString rootPath = Platform::FullPath(root);
    QString current = Platform::FullPath(path);
    if (current.size() < rootPath.size())
        ThrowOutsideStore();
    // Climbs from the path to the root and checks both ends. With root "/p/drafts", the path
    // "/p/drafts/a.txt" checks the file, then the folder, and stops. An entry that does not exist
    // yet is passed over, so references to missing files still resolve.
    for (;;) {
        // Reads the entry itself (a link is not followed); failures other than a missing
        // entry are raised for that path.
        if (Platform::StatPath(current, false).Exists() && Platform::IsReparsePoint(current))
            Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Ссылка на черновик проходит через символьную ссылку."));
        if (current == rootPath)
            return;
        const QString parent = ParentPath(current);
        // A path that is not below the root never equals it and ends here: "/p/drafts2/a" climbs
        // to "/p/drafts2", then to "/p", which is shorter than "/p/drafts". Each parent is shorter
        // than its child, so the loop ends.
        if (parent.isEmpty() || parent.size() < rootPath.size())
            ThrowOutsideStore();
        current = parent;
    }
}

QString SessionCheckpointStore::ResolveAnyDraftReference(const QString& reference) const
{
    // The prefix decides the folder: "standalone/x.txt" is x.txt in the drafts folder, "legacy/"
    // leads to the old session folder below the profile base, and anything else is taken relative
    // to the current session folder.
    if (reference.startsWith(StandalonePrefix)) {
        const QString name = reference.mid(StandalonePrefix.size());
        if (!DraftFiles::IsBareFileName(name))
            ThrowBadReference();
        const QString path = m_draftsDirectory + u'/' + name;
        EnsureNoReparsePoints(path, m_draftsDirectory);
        return path;
    }
    if (reference.startsWith(LegacyPrefix)) {
        // Raised as invalid data, so with legacy import disabled IsValidDraft answers false and
        // TryPreserveDraft returns none for such a tab.
        if (m_legacyImportDisabled)
            Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Legacy profile disabled by VELKARIS_PROFILE_DIR."));
        // Empty parts are kept so that a doubled slash is refused: "checkpoint-1//draft-2" splits
        // into three parts, not two.
        const QStringList parts = reference.mid(LegacyPrefix.size()).split(u'/', Qt::KeepEmptyParts);
        if (parts.size() != 2 || !parts[0].startsWith(QLatin1String("checkpoint-"))
            || !DraftFiles::IsBareFileName(parts[0]) || !DraftFiles::IsBareFileName(parts[1])
            || !(parts[1].startsWith(QLatin1String("draft-")) || parts[1].startsWith(QLatin1String("closed-draft-"))))
            ThrowBadLegacyReference();
        const QString root = m_profileBase + QStringLiteral("/session");
        const QString path = root + u'/' + parts[0] + u'/' + parts[1];
        EnsureNoReparsePoints(path, root);
        return path;
    }
    return ResolveCheckpointReference(reference);
}

QString SessionCheckpointStore::ResolveCheckpointReference(const QString& reference) const
{
    // A leading "/" would make the join an absolute path of its own; a backslash is a
    // separator where references were first written and an ordinary character here.
    if (reference.isEmpty() || reference.startsWith(u'/') || reference.contains(u'\\')
        || reference.contains(QChar(u'\0')))
        ThrowBadReference();
    // cleanPath folds ".." before the comparison: with the session folder "/p/s", the reference
    // "a/../../x" becomes "/p/x" and is refused. The slash in the compared prefix also keeps out a
    // sibling such as "/p/s2/x", and the session folder itself.
    const QString path = QDir::cleanPath(m_sessionDirectory + u'/' + reference);
    if (!path.startsWith(m_sessionDirectory + u'/'))
        ThrowBadReference();
    EnsureNoReparsePoints(path, m_sessionDirectory);
    return path;
}

std::optional<QString> SessionCheckpointStore::GetDraftPath(const SessionTab& tab) const
{
    // A blank reference means the tab has no draft and is not an error; a malformed one throws.
    // Whether the file exists is left to the caller.
    if (ProfileFiles::IsBlank(tab.DraftRef))
        return std::nullopt;
    return ResolveAnyDraftReference(*tab.DraftRef);
}

std::int64_t SessionCheckpointStore::GetDraftLength(const SessionTab& tab) const
{
    const std::optional<QString> path = GetDraftPath(tab);
    if (!path)
        return 0;
    const Platform::FileInfo info = Platform::StatPath(*path);
    if (info.kind != Platform::FileKind::Regular)
        Platform::ThrowError(ErrorKind::FileNotFound, QStringLiteral("Файл черновика не найден: %1").arg(*path));
    return info.length;
}

std::optional<QString> SessionCheckpointStore::LoadDraft(const SessionTab& tab, const std::stop_token& token,
                                                      bool unlimited) const
{
    const std::optional<QString> path = GetDraftPath(tab);
    if (!path)
        return std::nullopt;
    Platform::UniqueFd fd = Platform::OpenForRead(*path);
    // The length comes from the open descriptor, so it belongs to the same file that is read below
    // even if the path is replaced meanwhile.
    const std::int64_t length = Platform::StatFd(fd.Get()).length;
    const auto throwTooLarge = [] {
        Platform::ThrowError(ErrorKind::InputOutput,
                             QStringLiteral("Черновик больше 8 МиБ. Используйте GetDraftPath для потокового чтения."));
    };
    if (!unlimited && length > DraftLoadLimit)
        throwTooLarge();

    // The file may grow while it is read: the limit holds for what is read, too.
    const QByteArray bytes = Platform::ReadToEnd(
        fd.Get(), token, unlimited ? std::nullopt : std::optional<std::int64_t>(DraftLoadLimit));
    if (!unlimited && bytes.size() > DraftLoadLimit)
        throwTooLarge();
    // The hash covers the raw bytes, so it is compared before decoding. A tab without a recorded
    // hash is loaded unchecked.
    if (tab.DraftSha256 && !Platform::HexEqualsIgnoreCase(Platform::Sha256Hex(bytes), *tab.DraftSha256))
        ThrowDamagedDraft();
    // Malformed UTF-8 raises an error here instead of being replaced, so altered text is not
    // returned as the draft.
    return DecodeBytes(TextCodec::Utf8, CodecErrors::Raise, bytes);
}

// --- Validity -----------------------------------------------------------------------------------

bool SessionCheckpointStore::IsInvalidCheckpointException(const std::exception& error)
{
    // Exceptions of other types, such as std::bad_alloc, say nothing about the checkpoint; the
    // false answer makes IsValidDraft rethrow them.
    const auto* known = dynamic_cast<const Error*>(&error);
    if (!known)
        return false;
    switch (known->Kind()) {
    case ErrorKind::InvalidData:
    case ErrorKind::Json:
    case ErrorKind::InvalidOperation:
    case ErrorKind::Format:
    case ErrorKind::Argument:
    case ErrorKind::ArgumentNull:
    case ErrorKind::ArgumentOutOfRange:
    case ErrorKind::AccessDenied:
    case ErrorKind::Security:
    case ErrorKind::NotSupported:
        return true;
    default:
        return known->IsInputOutput();
    }
}

bool SessionCheckpointStore::IsCheckpointReadFailure(const std::exception& error)
{
    const auto* known = dynamic_cast<const Error*>(&error);
    if (!known)
        return false;
    switch (known->Kind()) {
    // A missing file or folder is answered before the general input/output test: the draft is
    // gone, which is different from a draft that exists but could not be read.
    case ErrorKind::FileNotFound:
    case ErrorKind::DirectoryNotFound:
        return false;
    case ErrorKind::AccessDenied:
    case ErrorKind::Security:
        return true;
    default:
        return known->IsInputOutput();
    }
}

bool SessionCheckpointStore::HasPrimaryDraft(const SessionTab& tab)
{
    // The ".txt" ending excludes ".txt.bak". A tab repaired to its backup is therefore not
    // primary: it gets no second ".bak", and TryPreserveDraft copies it to a ".txt" name instead
    // of returning it unchanged.
    return tab.DraftSha256 && tab.DraftRef && tab.DraftRef->startsWith(StandalonePrefix)
        && tab.DraftRef->endsWith(QLatin1String(".txt"));
}

bool SessionCheckpointStore::IsValidDraft(const SessionTab& tab, const std::stop_token& token, bool throwReadFailures) const
{
    if (!tab.DraftRef)
        return false;
    try {
        const QString path = ResolveAnyDraftReference(*tab.DraftRef);
        // Looks at the entry itself without following a link, so the symlink test below can see
        // one.
        const Platform::FileInfo info = Platform::StatPath(path, false);
        if (!info.Exists())
            Platform::ThrowError(ErrorKind::FileNotFound, QStringLiteral("Файл черновика не найден: %1").arg(path));
        if (info.kind == Platform::FileKind::Directory || info.kind == Platform::FileKind::Symlink)
            return false;
        // Without a recorded hash there is nothing to compare, so an existing file is enough.
        if (!tab.DraftSha256)
            return true;
        return Platform::HexEqualsIgnoreCase(DraftFiles::HashFile(path, token), *tab.DraftSha256);
    } catch (const std::exception& error) {
        if (!IsInvalidCheckpointException(error))
            throw;
        // Tested after the rethrow above, so it only splits the errors that would otherwise mean
        // "invalid": the caller can ask to see a disk or permission failure instead of a plain
        // false.
        if (throwReadFailures && IsCheckpointReadFailure(error))
            throw;
        return false;
    }
}

std::int32_t SessionCheckpointStore::CountDraftBreaks(QStringView run, bool previousEndedWithCr)
{
    std::int32_t breaks = 0;
    // Carries the state across runs so that a split CR LF counts once: "a\r" gives 1, then "\nb"
    // with previousEndedWithCr set gives 0.
    bool afterCr = previousEndedWithCr;
    for (const QChar c : run) {
        const char16_t unit = c.unicode();
        if (unit == u'\r')
            ++breaks;
        else if (unit == u'\n' && !afterCr)
            ++breaks;
        // Only the unit directly after a CR is affected: in "\r\n\n" the CR counts, the first LF
        // does not, and the second does, giving 2.
        afterCr = unit == u'\r';
    }
    return breaks;
}

std::optional<SessionState> SessionCheckpointStore::ValidateSessionDrafts(const SessionState& state, bool allowRepair,
                                                                       const std::stop_token& token) const
{
    std::vector<std::pair<SessionTab, SessionTab>> repairs;
    for (const auto* list : {state.Tabs.Get(), state.ClosedTabs.Get()}) {
        if (!list)
            continue;
        for (const SessionTab& tab : *list) {
            Platform::ThrowIfCancellationRequested(token);
            if (ProfileFiles::IsBlank(tab.DraftRef))
                continue;
            // With repair allowed a read failure counts as an invalid draft, so the backup gets
            // its chance; without repair the failure is raised.
            if (IsValidDraft(tab, token, !allowRepair))
                continue;
            if (allowRepair && HasPrimaryDraft(tab)) {
                // Only the reference changes. The recorded hash stays, so the backup is accepted
                // only if it holds the same content as the primary.
                SessionTab backup = Platform::With(tab, [](SessionTab& t) { *t.DraftRef += QStringLiteral(".bak"); });
                if (IsValidDraft(backup, token, false)) {
                    repairs.emplace_back(tab, std::move(backup));
                    continue;
                }
            }
            // One draft that is neither valid nor repairable rejects the whole state, including
            // repairs already collected.
            return std::nullopt;
        }
    }
    if (repairs.empty())
        return state;

    const auto repaired = [&](const Platform::Shared<std::vector<SessionTab>>& list) -> Platform::Shared<std::vector<SessionTab>> {
        if (!list)
            return list;
        // Edits a copy, since the list is shared with the state passed in.
        std::vector<SessionTab> tabs = *list;
        for (SessionTab& tab : tabs) {
            for (const auto& [damaged, backup] : repairs) {
                // Tabs are matched by comparing the whole record, so equal records in the open and
                // closed lists are all repaired.
                if (tab == damaged) {
                    tab = backup;
                    break;
                }
            }
        }
        return tabs;
    };
    return Platform::With(state, [&](SessionState& s) {
        s.Tabs = repaired(state.Tabs);
        s.ClosedTabs = repaired(state.ClosedTabs);
    });
}

// --- Writing and preserving ---------------------------------------------------------------------

SessionCheckpointStore::DraftStreamResult SessionCheckpointStore::WriteDraftStream(const QString& draftsDirectory,
                                                                        std::int64_t tabId,
                                                                        const DraftReaderFactory& openReader,
                                                                        bool countLines, const std::stop_token& token)
{
    // The "draft-" start keeps an unfinished file out of pruning, which considers only "closed-"
    // and "session-" names.
    const QString path = draftsDirectory + QStringLiteral("/draft-") + QString::number(tabId) + u'-'
        + Platform::NewId32() + QStringLiteral(".tmp");
    Platform::UniqueFd fd = Platform::CreateNew(path);
    try {
        std::unique_ptr<DraftTextReader> reader = openReader();
        if (!reader)
            Platform::ThrowArgument(ErrorKind::ArgumentNull, QStringLiteral("reader"));
        const TextEncoder encoder(TextCodec::Utf8, CodecErrors::Replace);
        Platform::Sha256 sha;
        // Slot 0 takes a high surrogate held back from the previous run, so a pair split
        // between runs is encoded whole; only a lone half becomes U+FFFD.
        std::vector<char16_t> text(std::size_t(DraftRunLength) + 1);
        char16_t* const run = text.data() + 1;
        // UTF-8 takes at most three bytes per UTF-16 unit (a pair's four bytes are two units).
        std::vector<std::uint8_t> bytes(3 * text.size());
        bool heldHigh = false;
        std::int64_t breaks = 0;
        bool afterCr = false;
        char16_t last = 0;
        bool anyText = false;

        const auto writeEncoded = [&](QStringView piece) {
            const std::uint8_t* end = encoder.Encode(piece, bytes.data());
            const std::span<const std::byte> chunk(reinterpret_cast<const std::byte*>(bytes.data()),
                                                   std::size_t(end - bytes.data()));
            // The hash is taken over the same encoded bytes that go to the file, so it can later
            // be checked against the file alone.
            sha.Update(chunk);
            Platform::WriteAll(fd.Get(), chunk);
        };

        for (;;) {
            Platform::ThrowIfCancellationRequested(token);
            const qsizetype count = ReadRun(*reader, run, DraftRunLength);
            if (count == 0)
                break;
            const QStringView runView(run, count);
            if (countLines) {
                breaks += CountDraftBreaks(runView, afterCr);
                afterCr = run[count - 1] == u'\r';
            }
            last = run[count - 1];
            anyText = true;

            // For U+1F600 split between runs, D83D waits in slot 0 and DE00 arrives at slot 1.
            // Starting at slot 0 with one more unit encodes the pair as four bytes.
            const char16_t* start = heldHigh ? text.data() : run;
            qsizetype length = count + (heldHigh ? 1 : 0);
            heldHigh = QChar::isHighSurrogate(last);
            if (heldHigh)
                --length;
            // The length is 0 when the run was a single high surrogate and nothing was held before
            // it.
            if (length > 0)
                writeEncoded(QStringView(start, length));
            // Must follow the write above, which may still need the half held from the previous
            // run in this slot.
            if (heldHigh)
                text[0] = last;
        }
        // The text ended on a high surrogate; without this write that unit would be dropped
        // instead of replaced.
        if (heldHigh)
            writeEncoded(QStringView(text.data(), 1));
        Platform::FlushToDisk(fd.Get());
        fd.Close();

        DraftStreamResult result;
        result.TempPath = path;
        result.Sha256 = Platform::ToHex(sha.Final());
        // Adds the last line when no break ends it: "a\nb" has 1 break and 2 lines, "a\n" has 1
        // line, and empty text has 0.
        if (countLines)
            result.LineCount = breaks + (anyText && last != u'\r' && last != u'\n' ? 1 : 0);
        return result;
    } catch (...) {
        fd = Platform::UniqueFd();
        Platform::TryRemoveFile(path);
        throw;
    }
}

std::optional<SessionTab> SessionCheckpointStore::TryPreserveDraft(const SessionTab& tab, const std::stop_token& token) const
{
    if (ProfileFiles::IsBlank(tab.DraftRef))
        return std::nullopt;
    // A draft that is refused, vanishes while it is hashed or changes while it is copied is
    // simply not preservable: the save then falls back to the previous checkpoint's draft.
    // Disk and permission failures still fail the save.
    try {
        const QString path = ResolveAnyDraftReference(*tab.DraftRef);
        const Platform::FileInfo info = Platform::StatPath(path, false);
        if (info.kind != Platform::FileKind::Regular)
            return std::nullopt;

        // Hashed even when the tab records no hash, because the result becomes part of the new
        // name and of the returned tab.
        const QString hash = DraftFiles::HashFile(path, token);
        if (tab.DraftSha256 && !Platform::HexEqualsIgnoreCase(hash, *tab.DraftSha256))
            return std::nullopt;
        // Already a ".txt" in the drafts folder with a matching hash, so it is kept under its
        // present name without copying.
        if (HasPrimaryDraft(tab))
            return tab;

        // Tab id and content hash form the name, so saving the same content again for a tab
        // arrives at the same file.
        const QString name = QStringLiteral("session-") + QString::number(tab.Id) + u'-' + hash + QStringLiteral(".txt");
        const QString target = m_draftsDirectory + u'/' + name;
        // They are equal when the tab already names this file but records no hash; then only the
        // hash has to be filled in.
        if (path != target)
            CopyDraftVerified(path, target, hash, token);
        return Platform::With(tab, [&](SessionTab& t) {
            t.DraftRef = StandalonePrefix + name;
            t.DraftSha256 = hash;
        });
    } catch (const Error& error) {
        switch (error.Kind()) {
        case ErrorKind::FileNotFound:
        case ErrorKind::DirectoryNotFound:
        case ErrorKind::InvalidData:
        case ErrorKind::Argument:
        case ErrorKind::ArgumentNull:
        case ErrorKind::ArgumentOutOfRange:
            return std::nullopt;
        // Cancellation also ends here and is passed on, so a cancelled save does not look like a
        // draft that cannot be preserved.
        default:
            throw;
        }
    }
}

} // namespace Velkaris::Demo
