#pragma once

#include <QString>

#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace Velkaris::Demo {
struct RecentFileEntry;
struct SessionState;
namespace Platform {
class JsonValue;
}
} // namespace Velkaris::Demo

// The old edition kept its files directly in the profile base. They are only ever read, and
// only by stores whose old-edition import is on (the callers decide that).

namespace Velkaris::Demo::LegacyProfileImport {

// The newest old checkpoint (profile base/session/checkpoint-*) whose manifest is of version
// 1 and whose drafts all verify, as a session whose drafts are "legacy/" references; none
// when there is none. Unreadable checkpoints are passed over; denied access and
// cancellation are passed on.
std::optional<SessionState> LoadSession(const QString& profileBase, const std::stop_token& token);
// The old recent-files list at `path`: its first 10,000 elements, those without a usable
// path skipped. A root that is not an array gives an empty list.
std::vector<RecentFileEntry> ReadRecent(const QString& path, const std::stop_token& token);
// Whether every draft entry of the manifest's array matches its file (checkpoint folder/
// prefix + index + ".txt"): exact length, then SHA-256 when given, else CRC-32 when given.
// True when the array is absent. File errors are passed on.
bool VerifyDrafts(const QString& checkpointFolder, const Platform::JsonValue& root, std::string_view arrayName,
                  const QString& filePrefix, const std::stop_token& token);

} // namespace Velkaris::Demo::LegacyProfileImport
