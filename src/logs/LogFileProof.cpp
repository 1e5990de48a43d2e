// The proof of the file a log view shows: appended or replaced, and whether a saved
// position may be taken back.

#include "logs/LogFileProof.h"

#include "logs/LogModel.h"
#include "logs/engine/LogFileIdentities.h"
#include "platform/Errors.h"

#include <cstdint>
#include <vector>

namespace Velkaris::Demo::Logs {

namespace {

// A time as the profile keeps it, truncated to 100 ns whatever wrote it.
LogSystemTime ProofTruncated(LogSystemTime time)
{
    // Integer division drops the remainder: 1234567 ns becomes 1234500 ns.
    time.NanosSinceEpoch = time.NanosSinceEpoch / 100 * 100;
    return time;
}

} // namespace

void LogFileProof::Refresh(const LogModel& model)
{
    Refresh(model, model.ReadStamp());
}

void LogFileProof::Refresh(const LogModel& model, const LogFileStamp& stamp)
{
    m_stamp = stamp;
    // The digest spans exactly the stamp's length, so bytes appended after the stamp was taken
    // stay out of it.
    m_digest = model.ReadPrefixDigest(ByteCount(m_stamp.Length));
    // Cleared before the reads, so a failed read leaves no identity rather than that of the file
    // seen earlier.
    m_identity.reset();
    std::optional<LogSystemTime> modified;
    if (model.IsOpen()) {
        try {
            m_identity = LogFileIdentities::Read(model.File()->Fd.Get());
            modified = LogFileIdentities::LastWriteTime(model.File()->Fd.Get());
        } catch (const Platform::Error& error) {
            // An input/output error costs only what was not yet read: the identity stays if just
            // the time failed. Other errors go to the caller.
            if (!error.IsInputOutput())
                throw;
        }
    }
    m_fingerprint.reset();
    // Without a digest there is no fingerprint, and CanRestore then refuses any position but the
    // start.
    if (m_digest) {
        LogFingerprint fingerprint;
        fingerprint.Modified = modified.value_or(LogSystemTime{});
        std::vector<std::int32_t> digest;
        digest.reserve(std::size_t(m_digest->size()));
        // Going through an unsigned byte keeps 0xFF as 255 instead of -1; CanRestore widens its
        // digest the same way before comparing.
        for (const char byte : *m_digest)
            digest.push_back(std::int32_t(std::uint8_t(byte)));
        fingerprint.Digest = std::move(digest);
        m_fingerprint = fingerprint;
    }
}

LogFileProof::Change LogFileProof::Compare(const LogModel& model, const LogFileStamp& now) const
{
    if (now == m_stamp)
        return Change::None;
    // Growth from 100 to 150 bytes hashes the first 100 again, and only an equal digest counts as
    // appended. A shorter file, an equal length under a different stamp, or a digest missing on
    // either side falls through to replaced.
    if (now.Length > m_stamp.Length && now.Identity == m_stamp.Identity && m_digest) {
        const std::optional<QByteArray> prefix = model.ReadPrefixDigest(ByteCount(m_stamp.Length));
        if (prefix && *prefix == *m_digest)
            return Change::Appended;
    }
    return Change::Replaced;
}

bool LogFileProof::IdentityEquals(const LogFileIdentity& a, const LogFileIdentity& b)
{
    // A missing id compares as an empty one, so two identities without ids are equal when their
    // volumes are.
    static const std::vector<std::int32_t> empty;
    const std::vector<std::int32_t>& left = a.Id.HasValue() ? *a.Id : empty;
    const std::vector<std::int32_t>& right = b.Id.HasValue() ? *b.Id : empty;
    return a.Volume == b.Volume && left == right;
}

bool LogFileProof::CanRestore(const LogModel& model, const std::optional<LogTabState>& saved)
{
    if (!saved)
        return true;
    // At the start there is nothing to prove: any file has one.
    const bool atStart = saved->Offset == 0 && saved->HiddenOffset == 0;
    if (atStart)
        return true;
    if (!saved->Identity)
        return false;
    // The size comes from saved state, so a negative one is turned away before it serves as a byte
    // count.
    if (saved->Size < 0 || !model.IsOpen())
        return false;
    std::optional<LogFileIdentity> identity;
    std::optional<LogSystemTime> modified;
    ByteCount length;
    try {
        identity = LogFileIdentities::Read(model.File()->Fd.Get());
        modified = LogFileIdentities::LastWriteTime(model.File()->Fd.Get());
        length = model.Length();
    } catch (const Platform::Error& error) {
        if (!error.IsInputOutput())
            throw;
        return false;
    }
    const ByteCount savedSize(saved->Size);
    if (!identity || !IdentityEquals(*identity, *saved->Identity))
        return false;
    if (length < savedSize)
        return false;
    if (!saved->Fingerprint)
        return false;
    const LogSystemTime savedModified = ProofTruncated(saved->Fingerprint->Modified);
    // A saved time with both fields zero means no time was known, and the time check is skipped.
    const bool savedHasTime = savedModified.SecsSinceEpoch != 0 || savedModified.NanosSinceEpoch != 0;
    // A file that only grew may carry a new time; one of the same length may not.
    if (length == savedSize && savedHasTime && modified && !(ProofTruncated(*modified) == savedModified))
        return false;
    // Hashing stops at the saved size, so with 100 bytes saved and 150 present the 50 newer ones
    // do not matter.
    const std::optional<QByteArray> digest = model.ReadPrefixDigest(savedSize);
    if (!digest || !saved->Fingerprint->Digest.HasValue())
        return false;
    const std::vector<std::int32_t>& expected = *saved->Fingerprint->Digest;
    if (expected.size() != std::size_t(digest->size()))
        return false;
    // The sizes were found equal above, which keeps the index within both digests.
    for (qsizetype i = 0; i < digest->size(); ++i)
        if (expected[std::size_t(i)] != std::int32_t(std::uint8_t(digest->at(i))))
            return false;
    return true;
}

} // namespace Velkaris::Demo::Logs
