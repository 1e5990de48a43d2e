/*
 * Ties each log file record to a static table that lists its members under two names each, and
 * derives equality, hashing and printing from that table. The table functions are found by
 * overload on the record type, so the generated operations need no knowledge of a record's fields.
 */
#include "platform/LogFileRecords.h"

#include "platform/JsonRecord.h"

namespace Velkaris::Demo::Logs {

using Platform::JsonTypeInfo;
using Platform::Property;

const JsonTypeInfo<LogSystemTime>& JsonTypeInfoFor(std::type_identity<LogSystemTime>)
{
    // Built on the first call, under the language's thread-safe initialisation of local statics;
    // later calls return the same instance.
    static const JsonTypeInfo<LogSystemTime> info("LogSystemTime", {
        Property<&LogSystemTime::SecsSinceEpoch>("secs_since_epoch", "SecsSinceEpoch"),
        Property<&LogSystemTime::NanosSinceEpoch>("nanos_since_epoch", "NanosSinceEpoch"),
    });
    return info;
}

const JsonTypeInfo<LogFileIdentity>& JsonTypeInfoFor(std::type_identity<LogFileIdentity>)
{
    static const JsonTypeInfo<LogFileIdentity> info("LogFileIdentity", {
        Property<&LogFileIdentity::Volume>("volume", "Volume"),
        Property<&LogFileIdentity::Id>("id", "Id"),
    });
    return info;
}

const JsonTypeInfo<LogFingerprint>& JsonTypeInfoFor(std::type_identity<LogFingerprint>)
{
    static const JsonTypeInfo<LogFingerprint> info("LogFingerprint", {
        Property<&LogFingerprint::Modified>("modified", "Modified"),
        Property<&LogFingerprint::Digest>("digest", "Digest"),
    });
    return info;
}

VELKARIS_DEFINE_RECORD_OPERATIONS(LogSystemTime)
VELKARIS_DEFINE_RECORD_OPERATIONS(LogFileIdentity)
VELKARIS_DEFINE_RECORD_OPERATIONS(LogFingerprint)

} // namespace Velkaris::Demo::Logs
