#pragma once

#include "logs/engine/LogFileStamp.h"
#include "logs/engine/LogUnits.h"
#include "storage/LogTabState.h"

#include <QByteArray>

#include <optional>

namespace Velkaris::Demo::Logs {

class LogModel;

// What the view last saw of its file: the stamp, the bookmark digest of the bytes up to the
// stamp's length, the identity and the fingerprint a saved state keeps. It tells a file that
// only grew from one that was replaced, and whether a saved position belongs to the file now
// open.
class LogFileProof
{
public:
    enum class Change { None, Appended, Replaced };

    // Takes the model's file as it is now (stamp, digest, identity).
    void Refresh(const LogModel& model);
    // Takes a newer stamp of the same file and proves its bytes again.
    void Refresh(const LogModel& model, const LogFileStamp& stamp);

    // How the file behind `now` differs from the one last seen: appended only when it grew,
    // is the same file and its bytes up to the old length are the ones seen then.
    Change Compare(const LogModel& model, const LogFileStamp& now) const;

    // Whether a saved position may be used again: always at the start, elsewhere only for the
    // same file (identity) that has not shrunk and whose bytes up to the saved size are the
    // ones seen then.
    static bool CanRestore(const LogModel& model, const std::optional<LogTabState>& saved);
    static bool IdentityEquals(const LogFileIdentity& a, const LogFileIdentity& b);

    const LogFileStamp& Stamp() const noexcept { return m_stamp; }
    ByteCount Length() const noexcept { return ByteCount(m_stamp.Length); }
    const std::optional<QByteArray>& Digest() const noexcept { return m_digest; }
    const std::optional<LogFileIdentity>& Identity() const noexcept { return m_identity; }
    const std::optional<LogFingerprint>& Fingerprint() const noexcept { return m_fingerprint; }

private:
    LogFileStamp m_stamp;
    std::optional<QByteArray> m_digest;
    std::optional<LogFileIdentity> m_identity;
    std::optional<LogFingerprint> m_fingerprint;
};

} // namespace Velkaris::Demo::Logs
