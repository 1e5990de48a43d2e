// Reading the old edition's profile: its session checkpoints with their numbered drafts and
// its recent-files list, both directly in the profile base. Nothing here writes, moves or
// deletes a file of the old edition.
//
// The old JSON is read leniently where the old edition was lenient: a flag is true only
// when it holds `true`; an integer that is absent or not a whole number of its width takes
// its default; a number member holding something that is not a number at all is an
// invalid-operation error (the checkpoint is passed over, the old recent list fails); a
// text member is used only when it holds a string.

#include "storage/LegacyProfileImport.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/JsonRecord.h"
#include "storage/ProfileFiles.h"
#include "storage/RecentFileEntry.h"
#include "storage/SessionRecords.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace Velkaris::Demo {

using Platform::ErrorKind;
using Platform::JsonValue;

namespace {

constexpr std::int64_t MaxDateTimeTicks = 3'155'378'975'999'999'999LL; // 9999-12-31T23:59:59.9999999
// One tick is 100 ns, so ten million make a second. ReadLegacyTime relies on this both when it
// scales seconds up and when it divides nanoseconds by 100.
constexpr std::int64_t TicksPerSecond = 10'000'000;
// The cap counts array elements looked at, not entries returned: elements skipped for lack of a
// path still use it up.
constexpr std::size_t LegacyRecentCap = 10'000;

// AsDouble depends on [[noreturn]], as its default case has no return value. The size is passed
// along with the pointer because a string_view need not end in a zero byte.
[[noreturn]] void ThrowNotNumber(std::string_view name)
{
    Platform::ThrowError(ErrorKind::InvalidOperation,
                         QStringLiteral("Элемент «%1» не является числом.").arg(QLatin1String(name.data(), qsizetype(name.size()))));
}

// The member of an object, or nullptr when `object` is none or not an object.
const JsonValue* Member(const JsonValue* object, std::string_view name)
{
    // Accepting nullptr lets lookups be chained: Member(Member(x, "position"), "selection") yields
    // nullptr if either step is missing, so callers need no checks in between.
    if (!object || object->kind != JsonValue::Kind::Object)
        return nullptr;
    return object->Find(name);
}

// Lenient by design: an absent member, null, 1 and the string "true" all read as false, and
// nothing is raised.
bool TryFlag(const JsonValue* object, std::string_view name)
{
    const JsonValue* value = Member(object, name);
    return value && value->kind == JsonValue::Kind::True;
}

// A whole number that fits 64 bits, or none (a fraction, an exponent form, out of range).
std::optional<std::int64_t> AsInt64(const JsonValue& value)
{
    if (value.kind == JsonValue::Kind::Integer)
        return value.integer;
    // The bound is tested before the cast, so 9223372036854775808 gives none instead of wrapping
    // to a negative number.
    if (value.kind == JsonValue::Kind::Unsigned && value.unsignedValue <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::int64_t(value.unsignedValue);
    return std::nullopt;
}

// Narrows by way of the 64-bit reading, so 2147483648 gives none and is not cut down to a negative
// value.
std::optional<std::int32_t> AsInt32(const JsonValue& value)
{
    const std::optional<std::int64_t> wide = AsInt64(value);
    if (!wide || *wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::int32_t(*wide);
}

// The member as a 64-bit integer; none when absent or not a whole 64-bit number; a member
// that is not a number at all raises.
std::optional<std::int64_t> TryLongDirectNullable(const JsonValue* object, std::string_view name)
{
    const JsonValue* value = Member(object, name);
    if (!value)
        return std::nullopt;
    // Two outcomes must stay apart here: 1.5 is a number and ends as none, while "5" in quotes
    // raises and so fails the whole checkpoint or recent list.
    if (!value->IsNumber())
        ThrowNotNumber(name);
    return AsInt64(*value);
}

// The fallback covers both an absent member and a number that is not whole or does not fit. A
// member of another type still raises.
std::int64_t TryLong(const JsonValue* object, std::string_view name, std::int64_t fallback)
{
    return TryLongDirectNullable(object, name).value_or(fallback);
}

std::optional<std::int64_t> TryLongNullable(const JsonValue* object, std::string_view inner, std::string_view name)
{
    return TryLongDirectNullable(Member(object, inner), name);
}

// An oversized number is replaced, not clamped: 3000000000 with fallback 0 gives 0.
// LegacyByteIndex treats the same input differently.
std::int32_t TryInt(const JsonValue* object, std::string_view name, std::int32_t fallback)
{
    const JsonValue* value = Member(object, name);
    if (!value)
        return fallback;
    if (!value->IsNumber())
        ThrowNotNumber(name);
    return AsInt32(*value).value_or(fallback);
}

// A 64-bit member that must fit when it is present.
std::int64_t RequireLong(const JsonValue& value, std::string_view name)
{
    // Used for layout ids, where there is no fallback to fall back on: a fraction or an oversized
    // number is a format error, which makes LoadSession pass over the checkpoint.
    if (!value.IsNumber())
        ThrowNotNumber(name);
    const std::optional<std::int64_t> result = AsInt64(value);
    if (!result)
        Platform::ThrowError(ErrorKind::Format, QStringLiteral("Элемент «%1» не является целым числом.")
                                                    .arg(QLatin1String(name.data(), qsizetype(name.size()))));
    return *result;
}

double AsDouble(const JsonValue& value, std::string_view name)
{
    // Whole numbers are accepted where a double is wanted, so a font size written as 14 reads as
    // 14.0.
    switch (value.kind) {
    case JsonValue::Kind::Integer: return double(value.integer);
    case JsonValue::Kind::Unsigned: return double(value.unsignedValue);
    case JsonValue::Kind::Float: return value.floating;
    default: ThrowNotNumber(name);
    }
}

double TryDouble(const JsonValue* object, std::string_view name, double fallback)
{
    const JsonValue* value = Member(object, name);
    return value ? AsDouble(*value, name) : fallback;
}

// Unlike the number readers, a member of the wrong type does not raise here; it is treated as if
// it were absent.
QString TryString(const JsonValue* object, std::string_view name, const QString& fallback)
{
    const JsonValue* value = Member(object, name);
    return value && value->kind == JsonValue::Kind::String ? value->ToQString() : fallback;
}

// Element `index` of the array member as a number; 0 when the member is absent, not an
// array or too short.
double TryArrayDouble(const JsonValue* object, std::string_view name, std::size_t index)
{
    const JsonValue* array = Member(object, name);
    // A short array is not an error: "scroll": [-120] gives -120 for index 0 and 0 for index 1. An
    // element that exists must still be a number, or AsDouble raises.
    if (!array || array->kind != JsonValue::Kind::Array || index >= array->items.size())
        return 0;
    return AsDouble(array->items[index], name);
}

// The old edition stored scroll positions negated.
double LegacyScroll(double value)
{
    // A stored -120 becomes 120, while a stored 35 would turn into -35 and is held at 0. Infinity
    // and NaN are caught first and also become 0.
    return std::isfinite(value) ? std::max(0.0, -value) : 0.0;
}

std::int32_t LegacyByteIndex(const JsonValue* object, std::string_view name, std::int64_t fallback)
{
    // Reads 64 bits and then clamps, so -5 becomes 0 and 3000000000 becomes 2147483647. The cast
    // is in range because the clamp comes first.
    return std::int32_t(std::clamp<std::int64_t>(TryLong(object, name, fallback), 0, std::numeric_limits<std::int32_t>::max()));
}

// The parameters are 64-bit so that subtracting two 32-bit positions cannot overflow. Start 4 and
// end 10 give 6; an end before the start, such as 10 and 4, gives an empty selection.
std::int32_t SelectionLength(std::int64_t start, std::int64_t end)
{
    return std::int32_t(std::clamp<std::int64_t>(end - start, 0, std::numeric_limits<std::int32_t>::max()));
}

// A time object {"secs_since_epoch", "nanos_since_epoch"} as UTC ticks; none when the member
// is not an object or lacks the seconds. A time outside years 1 to 9999 is an argument error.
std::optional<std::int64_t> ReadLegacyTime(const JsonValue* object, std::string_view name)
{
    const JsonValue* time = Member(object, name);
    if (!time || time->kind != JsonValue::Kind::Object)
        return std::nullopt;
    const std::optional<std::int64_t> seconds = TryLongDirectNullable(time, "secs_since_epoch");
    if (!seconds)
        return std::nullopt;
    const std::int64_t nanos = TryLong(time, "nanos_since_epoch", 0);
    // The limits are whole seconds relative to 1970. The division drops the last .9999999 of year
    // 9999, which the nanoseconds can add back below.
    constexpr std::int64_t MinSeconds = -Platform::UnixEpochTicks / TicksPerSecond;
    constexpr std::int64_t MaxSeconds = (MaxDateTimeTicks - Platform::UnixEpochTicks) / TicksPerSecond;
    // This must come before the multiplication: an arbitrary 64-bit second count times ten million
    // could overflow.
    if (*seconds < MinSeconds || *seconds > MaxSeconds)
        Platform::ThrowArgument(ErrorKind::ArgumentOutOfRange, QStringLiteral("seconds"),
                                QStringLiteral("Время вне допустимого диапазона."));
    const std::int64_t ticks = Platform::UnixEpochTicks + *seconds * TicksPerSecond;
    // Integer division drops what is finer than a tick: 1234567890 ns gives 12345678 ticks, and 99
    // ns gives 0.
    const std::int64_t extra = nanos / 100;
    // The nanoseconds are not limited to one second and may be negative, so the sum needs its own
    // check. In the last second of year 9999, 999999999 ns adds 9999999 ticks and lands exactly on
    // the maximum; 1000000000 ns goes past it and raises.
    if ((extra > 0 && ticks > MaxDateTimeTicks - extra) || (extra < 0 && ticks < -extra))
        Platform::ThrowArgument(ErrorKind::ArgumentOutOfRange, QStringLiteral("nanoseconds"),
                                QStringLiteral("Время вне допустимого диапазона."));
    return ticks + extra;
}

// "file"."version" of an old tab: length and times; none when incomplete.
std::optional<LegacyFileStamp> ReadLegacyStamp(const JsonValue* file)
{
    const JsonValue* version = Member(file, "version");
    if (!version || version->kind != JsonValue::Kind::Object)
        return std::nullopt;
    const std::optional<std::int64_t> length = TryLongDirectNullable(version, "bytes");
    // Both values are read before either is tested, so a modified time out of range raises even
    // when the length is missing.
    const std::optional<std::int64_t> modified = ReadLegacyTime(version, "modified");
    if (!length || !modified)
        return std::nullopt;
    LegacyFileStamp stamp;
    stamp.Length = *length;
    stamp.LastWriteUtc = *modified;
    // The creation time is optional: without it the stamp is still returned. One that is present
    // but out of range raises like the modified time.
    stamp.CreatedUtc = ReadLegacyTime(version, "created");
    return stamp;
}

// Names are compared with exact case, and an unknown name falls through to UTF-8 without an error.
TextEncodingKind LegacyEncoding(const QString& name)
{
    if (name == QLatin1String("Utf8Bom"))
        return TextEncodingKind::Utf8Bom;
    if (name == QLatin1String("Utf16Le"))
        return TextEncodingKind::Utf16LittleEndian;
    if (name == QLatin1String("Utf16Be"))
        return TextEncodingKind::Utf16BigEndian;
    if (name == QLatin1String("Windows1251"))
        return TextEncodingKind::Windows1251;
    return TextEncodingKind::Utf8;
}

// Same scheme as LegacyEncoding: exact case, with anything unknown read as Lf.
LineEndingKind LegacyLineEnding(const QString& name)
{
    if (name == QLatin1String("CrLf"))
        return LineEndingKind::CrLf;
    if (name == QLatin1String("Cr"))
        return LineEndingKind::Cr;
    if (name == QLatin1String("Mixed"))
        return LineEndingKind::Mixed;
    return LineEndingKind::Lf;
}

const Platform::JsonTypeInfo<Logs::LogTabState>& LogStateDescription()
{
    return JsonTypeInfoFor(std::type_identity<Logs::LogTabState>{});
}

// The object read as a current log state; none when it does not read as one.
std::optional<Logs::LogTabState> TryCurrentLogState(const JsonValue& log)
{
    try {
        return Platform::ReadJsonElement(log, LogStateDescription());
    } catch (const Platform::Error& error) {
        // A JSON error here just means that the object has another shape. Other kinds are rethrown
        // so that they are not mistaken for an old-form log.
        if (error.Kind() != ErrorKind::Json)
            throw;
        return std::nullopt;
    }
}

// Runs after the state has been read, so a whole number in "hidden" replaces the offset found
// there. Any other value leaves the state as it is, without raising. Find is called directly, so
// `log` must be an object.
void ApplyLegacyHidden(Logs::LogTabState& state, const JsonValue& log)
{
    if (const JsonValue* hidden = log.Find("hidden")) {
        if (const std::optional<std::int64_t> value = AsInt64(*hidden))
            state.HiddenOffset = *value;
    }
}

// The log state of an old tab: the current form when the object reads as one, else rebuilt
// from the old members.
Logs::LogTabState ReadLegacyTabLog(const JsonValue& log, TextEncodingKind encoding)
{
    std::optional<Logs::LogTabState> state = TryCurrentLogState(log);
    if (!state) {
        Logs::LogTabState rebuilt;
        rebuilt.Offset = TryLong(&log, "offset", 0);
        rebuilt.HiddenOffset = TryLong(&log, "hidden", 0);
        rebuilt.FollowEnd = TryFlag(&log, "follow_end");
        // The default differs from the other flags: a missing "auto_refresh" means on, whereas a
        // member that is present counts as on only if it holds true. A missing "follow_end" means
        // off.
        rebuilt.AutoRefresh = !log.Find("auto_refresh") || TryFlag(&log, "auto_refresh");
        state = rebuilt;
    }
    state->Encoding = encoding;
    ApplyLegacyHidden(*state, log);
    return *state;
}

// "position"."log" of an old recent entry: only the current form counts.
std::optional<Logs::LogTabState> ReadLegacyLogBookmark(const JsonValue* position, std::optional<TextEncodingKind> encoding)
{
    const JsonValue* log = Member(position, "log");
    if (!log || log->kind != JsonValue::Kind::Object)
        return std::nullopt;
    // No rebuilding from old members here, unlike ReadLegacyTabLog. When this gives none,
    // ReadRecent still picks up the bare "offset" on its own.
    std::optional<Logs::LogTabState> state = TryCurrentLogState(*log);
    if (!state)
        return std::nullopt;
    ApplyLegacyHidden(*state, *log);
    state->Encoding = encoding;
    return state;
}

// The file name is relative to the checkpoint folder; ParseTabs adds the folder name. The hash
// stays none when the manifest holds no string for it.
struct DraftReference
{
    QString fileName;
    std::optional<QString> sha256;
};
using DraftReferences = std::unordered_map<std::size_t, DraftReference>;

// Index -> draft file for every object element of the manifest's array.
DraftReferences GetDraftReferences(const JsonValue& root, std::string_view arrayName, const QString& prefix)
{
    DraftReferences references;
    const JsonValue* array = Member(&root, arrayName);
    if (!array || array->kind != JsonValue::Kind::Array)
        return references;
    for (std::size_t i = 0; i < array->items.size(); ++i) {
        const JsonValue& item = array->items[i];
        // Skipped elements still count in the numbering: [null, {...}] yields a single reference,
        // under key 1, to draft-1.txt.
        if (item.kind != JsonValue::Kind::Object)
            continue;
        DraftReference reference;
        // Has to build the same name as VerifyDrafts, or a tab would refer to a file other than
        // the one that was checked.
        reference.fileName = prefix + QString::number(i) + QStringLiteral(".txt");
        if (const JsonValue* sha = item.Find("sha256"); sha && sha->kind == JsonValue::Kind::String)
            reference.sha256 = sha->ToQString();
        references.emplace(i, std::move(reference));
    }
    return references;
}

// The tabs of one old array. Elements that are not objects are skipped but keep their
// place, so ids and draft entries stay aligned with the array positions.
std::vector<SessionTab> ParseTabs(const JsonValue& state, std::string_view arrayName, const QString& checkpointName,
                                  const DraftReferences& references)
{
    std::vector<SessionTab> tabs;
    const JsonValue* array = Member(&state, arrayName);
    if (!array || array->kind != JsonValue::Kind::Array)
        return tabs;
    for (std::size_t i = 0; i < array->items.size(); ++i) {
        const JsonValue& item = array->items[i];
        if (item.kind != JsonValue::Kind::Object)
            continue;
        SessionTab tab;
        // The fallback id is the array position plus one, so a tab at position 2 without an id
        // gets 3, even if an element before it was skipped.
        tab.Id = TryLong(&item, "id", std::int64_t(i) + 1);

        const JsonValue* file = Member(&item, "file");
        if (file && file->kind == JsonValue::Kind::Object) {
            // An absent or null path leaves the tab without one. A path of any other type raises,
            // and the checkpoint is passed over.
            const JsonValue* path = file->Find("path");
            if (path && path->kind == JsonValue::Kind::String)
                tab.Path = path->ToQString();
            else if (path && !path->IsNull())
                Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Путь вкладки не является строкой."));
            tab.LegacyStamp = ReadLegacyStamp(file);
        }

        const JsonValue* format = Member(&item, "format");
        tab.Encoding = LegacyEncoding(TryString(format, "encoding", QStringLiteral("Utf8")));
        tab.LineEnding = LegacyLineEnding(TryString(format, "endings", QStringLiteral("Lf")));

        const JsonValue* selection = Member(&item, "selection");
        const std::int32_t start = TryInt(selection, "start", 0);
        // With no usable end, the end equals the start and the selection is empty at that
        // position.
        const std::int32_t end = TryInt(selection, "end", start);
        tab.SelectionStart = start;
        tab.SelectionLength = SelectionLength(start, end);
        tab.Reversed = TryFlag(&item, "reversed");
        tab.ScrollX = LegacyScroll(TryArrayDouble(&item, "scroll", 0));
        tab.ScrollY = LegacyScroll(TryArrayDouble(&item, "scroll", 1));

        const JsonValue* log = Member(&item, "log");
        if (log && log->kind == JsonValue::Kind::Object) {
            // The tab's encoding is passed on, so the format has to be read before the log.
            tab.Log = ReadLegacyTabLog(*log, tab.Encoding);
            // Read again from the raw object because the rebuilt state turns a missing offset into
            // 0; here it stays none.
            tab.LogOffset = TryLongDirectNullable(log, "offset");
        }
        tab.LineCount = TryLongDirectNullable(&item, "line_count");
        tab.LastWorkedMs = TryLongDirectNullable(&item, "last_worked_ms");
        tab.JsonValidationDisabled = TryFlag(&item, "json_validation_disabled");

        // Looks up the array position, not the number of tabs collected so far, which lags behind
        // once an element has been skipped.
        if (auto reference = references.find(i); reference != references.end()) {
            // For checkpoint-5 and array position 2 this gives legacy/checkpoint-5/draft-2.txt, or
            // closed-draft-2.txt for a closed tab.
            tab.DraftRef = QStringLiteral("legacy/") + checkpointName + u'/' + reference->second.fileName;
            tab.DraftSha256 = reference->second.sha256;
        }
        tab.SelectionUsesUtf8 = true;
        tabs.push_back(std::move(tab));
    }
    return tabs;
}

// Every tab's log state takes the tab's encoding and the session's word wrap.
std::vector<SessionTab> ApplyLegacyLogDefaults(std::vector<SessionTab> tabs, bool wrap)
{
    for (SessionTab& tab : tabs) {
        if (tab.Log) {
            tab.Log->Encoding = tab.Encoding;
            // Word wrap was one setting for the whole session, so it replaces whatever the log
            // state held. Tabs without a log state do not gain one.
            tab.Log->WordWrap = wrap;
        }
    }
    return tabs;
}

// Declared ahead because ConvertLayoutNode and ConvertChild call each other to walk the tree.
std::shared_ptr<const WorkspaceLayout> ConvertChild(const JsonValue* node, std::string_view name, std::int64_t fallbackGroupId);

WorkspaceLayout ConvertLayoutNode(const JsonValue& node, std::int64_t fallbackGroupId)
{
    WorkspaceLayout layout;
    // The fallback is handed down unchanged, so each node without an id gets the same one.
    layout.GroupId = TryLong(&node, "id", fallbackGroupId);
    layout.Ratio = 0.5;
    const JsonValue* group = Member(&node, "group");
    const JsonValue* split = Member(&node, "split");
    // A group wins if both members are objects. If neither is, the node keeps just its id and the
    // ratio of 0.5.
    if (group && group->kind == JsonValue::Kind::Object) {
        std::vector<std::int64_t> ids;
        if (const JsonValue* documents = group->Find("documents"); documents && documents->kind == JsonValue::Kind::Array) {
            ids.reserve(documents->items.size());
            // One bad id raises and takes the whole checkpoint with it; ids are not dropped
            // singly.
            for (const JsonValue& id : documents->items)
                ids.push_back(RequireLong(id, "documents"));
        }
        layout.Tabs = std::move(ids);
        // More lenient than the list above: null or text leaves no active tab. A number that is
        // not whole, such as 1.5, still raises.
        if (const JsonValue* active = group->Find("active"); active && active->IsNumber())
            layout.ActiveTab = RequireLong(*active, "active");
    } else if (split && split->kind == JsonValue::Kind::Object) {
        layout.Split = TryString(split, "axis", QStringLiteral("Horizontal"));
        layout.Ratio = TryDouble(split, "ratio", 0.5);
        layout.First = ConvertChild(split, "first", fallbackGroupId);
        layout.Second = ConvertChild(split, "second", fallbackGroupId);
    }
    return layout;
}

std::shared_ptr<const WorkspaceLayout> ConvertChild(const JsonValue* node, std::string_view name, std::int64_t fallbackGroupId)
{
    const JsonValue* child = Member(node, name);
    // A missing child is allowed and becomes nullptr, but a member that is present must be an
    // object; null there raises.
    if (!child)
        return nullptr;
    if (child->kind != JsonValue::Kind::Object)
        Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Узел раскладки не является объектом."));
    return std::make_shared<const WorkspaceLayout>(ConvertLayoutNode(*child, fallbackGroupId));
}

std::optional<WorkspaceLayout> ParseLegacyLayout(const JsonValue& layout)
{
    const JsonValue* root = layout.Find("root");
    if (!root)
        return std::nullopt;
    if (root->kind != JsonValue::Kind::Object)
        Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Узел раскладки не является объектом."));
    // Nodes without an id take the focused group's id: with "focused": 3, an unnamed root becomes
    // group 3, the same number that ParseLegacyState stores as the active group.
    return ConvertLayoutNode(*root, TryLong(&layout, "focused", 1));
}

SessionState ParseLegacyState(const JsonValue& state, const QString& checkpointName, const DraftReferences& drafts,
                              const DraftReferences& closedDrafts)
{
    const bool wrap = TryFlag(&state, "wrap");
    // Open and closed tabs each have their own numbering and draft map, since position 0 in one
    // array has nothing to do with position 0 in the other.
    std::vector<SessionTab> tabs = ApplyLegacyLogDefaults(ParseTabs(state, "tabs", checkpointName, drafts), wrap);
    std::vector<SessionTab> closed = ApplyLegacyLogDefaults(ParseTabs(state, "closed", checkpointName, closedDrafts), wrap);

    SessionState session;
    const std::int32_t active = TryInt(&state, "active", 0);
    // With three tabs, 9 becomes 2 and -1 becomes 0. The empty case is split off because
    // std::clamp requires the lower bound not to exceed the upper, and the upper would be -1.
    session.Active = tabs.empty() ? 0 : std::clamp(active, 0, std::int32_t(tabs.size()) - 1);
    session.Wrap = wrap;
    session.FontSize = TryDouble(&state, "font_size", 14.0);
    const JsonValue* window = Member(&state, "window");
    // `window` may be nullptr here; the readers then return these defaults.
    session.WindowWidth = TryDouble(window, "width", 1100.0);
    session.WindowHeight = TryDouble(window, "height", 760.0);
    session.Maximized = TryFlag(window, "maximized");
    if (const JsonValue* layout = Member(&state, "layout"); layout && layout->kind == JsonValue::Kind::Object) {
        session.Layout = ParseLegacyLayout(*layout);
        session.ActiveGroupId = TryLong(layout, "focused", 0);
    }
    session.Tabs = std::move(tabs);
    session.ClosedTabs = std::move(closed);
    return session;
}

// Failures that make one old checkpoint unusable; anything else (denied access,
// cancellation) ends the import.
bool SkipsCheckpoint(const Platform::Error& error)
{
    if (error.IsInputOutput())
        return true;
    switch (error.Kind()) {
    case ErrorKind::Json:
    case ErrorKind::InvalidOperation:
    case ErrorKind::Format:
    // The argument kinds are what ReadLegacyTime raises, so a single file time out of range
    // rejects its checkpoint and the search goes on to the next.
    case ErrorKind::Argument:
    case ErrorKind::ArgumentOutOfRange:
        return true;
    default:
        return false;
    }
}

std::optional<SessionState> TryLegacyCheckpoint(const QString& folder, const QString& name, const std::stop_token& token)
{
    const JsonValue root = Platform::ParseJson(ProfileFiles::ReadAllBytes(folder + QStringLiteral("/manifest.json"), token), 64);
    const JsonValue* version = Member(&root, "version");
    if (!version || !version->IsNumber())
        return std::nullopt;
    const std::optional<std::int32_t> number = AsInt32(*version);
    if (!number)
        Platform::ThrowError(ErrorKind::Format, QStringLiteral("Версия контрольной точки не является целым числом."));
    const JsonValue* state = Member(&root, "state");
    if (*number != 1 || !state || state->kind != JsonValue::Kind::Object)
        return std::nullopt;
    // Both draft arrays are verified before any tab is built, so one damaged draft, even of a
    // closed tab, rejects the checkpoint as a whole.
    if (!LegacyProfileImport::VerifyDrafts(folder, root, "drafts", QStringLiteral("draft-"), token))
        return std::nullopt;
    if (!LegacyProfileImport::VerifyDrafts(folder, root, "closed_drafts", QStringLiteral("closed-draft-"), token))
        return std::nullopt;
    const DraftReferences drafts = GetDraftReferences(root, "drafts", QStringLiteral("draft-"));
    const DraftReferences closedDrafts = GetDraftReferences(root, "closed_drafts", QStringLiteral("closed-draft-"));
    return ParseLegacyState(*state, name, drafts, closedDrafts);
}

} // namespace

namespace LegacyProfileImport {

std::optional<SessionState> LoadSession(const QString& profileBase, const std::stop_token& token)
{
    const QString sessionFolder = profileBase + QStringLiteral("/session");
    if (Platform::StatPath(sessionFolder).kind != Platform::FileKind::Directory)
        return std::nullopt;

    // Hidden and system folders are asked for explicitly, as QDir leaves them out otherwise.
    QStringList names = QDir(sessionFolder).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeIf([](const QString& name) { return !name.startsWith(QLatin1String("checkpoint-"), Qt::CaseInsensitive); });
    // Descending text order decides which checkpoint is tried first, and the first usable one
    // wins, so this sort determines the session that is restored.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a > b; });

    for (const QString& name : names) {
        Platform::ThrowIfCancellationRequested(token);
        const QString folder = sessionFolder + u'/' + name;
        try {
            // Links and other reparse points are passed over, not followed. The test sits inside
            // the try so that a failure of its own is judged by SkipsCheckpoint too.
            if (Platform::IsReparsePoint(folder))
                continue;
            if (std::optional<SessionState> session = TryLegacyCheckpoint(folder, name, token))
                return session;
        } catch (const Platform::Error& error) {
            if (!SkipsCheckpoint(error))
                throw;
        }
    }
    return std::nullopt;
}

bool VerifyDrafts(const QString& checkpointFolder, const JsonValue& root, std::string_view arrayName,
                  const QString& filePrefix, const std::stop_token& token)
{
    const JsonValue* array = Member(&root, arrayName);
    if (!array || array->kind != JsonValue::Kind::Array)
        return true;

    std::vector<std::byte> buffer(64 * 1024);
    for (std::size_t i = 0; i < array->items.size(); ++i) {
        Platform::ThrowIfCancellationRequested(token);
        const JsonValue& item = array->items[i];
        // A null entry stands for a tab without a draft: no file is looked for, but its position
        // still counts in the file names. Any other non-object fails the check.
        if (item.IsNull())
            continue;
        if (item.kind != JsonValue::Kind::Object)
            return false;
        const JsonValue* bytesMember = item.Find("bytes");
        if (!bytesMember)
            return false;
        if (!bytesMember->IsNumber())
            ThrowNotNumber("bytes");
        const std::optional<std::int64_t> expected = AsInt64(*bytesMember);
        if (!expected)
            return false;

        const QString path = checkpointFolder + u'/' + filePrefix + QString::number(i) + QStringLiteral(".txt");
        // Comparing the length first rejects a missing or cut-off file without reading its
        // contents.
        const Platform::FileInfo info = Platform::StatPath(path);
        if (!info.Exists() || info.length != *expected)
            return false;

        Platform::UniqueFd fd = Platform::OpenForRead(path);
        Platform::Sha256 sha;
        std::uint32_t crc = 0;
        std::int64_t total = 0;
        for (;;) {
            Platform::ThrowIfCancellationRequested(token);
            const std::size_t read = Platform::ReadSome(fd.Get(), buffer);
            if (read == 0)
                break;
            // The last read may fill just part of the buffer, so hashing must cover only the bytes
            // received. The CRC is carried from chunk to chunk through its second argument.
            const std::span<const std::byte> chunk(buffer.data(), read);
            sha.Update(chunk);
            crc = Platform::Crc32(chunk, crc);
            total += std::int64_t(read);
        }
        // The bytes actually read are counted as well, because the file may change between the
        // length query and the end of reading.
        if (total != *expected)
            return false;

        // A SHA-256 string takes precedence, and the checksum is then not looked at. With neither
        // member, the matching length is enough.
        if (const JsonValue* expectedSha = item.Find("sha256"); expectedSha && expectedSha->kind == JsonValue::Kind::String) {
            if (!Platform::HexEqualsIgnoreCase(Platform::ToHex(sha.Final()), expectedSha->ToQString()))
                return false;
        } else if (const JsonValue* checksum = item.Find("checksum")) {
            if (!checksum->IsNumber())
                ThrowNotNumber("checksum");
            // A checksum outside the unsigned 32-bit range is ignored: the length decides.
            if (checksum->kind == JsonValue::Kind::Unsigned && checksum->unsignedValue <= 0xFFFF'FFFFu
                && std::uint32_t(checksum->unsignedValue) != crc)
                return false;
        }
    }
    return true;
}

std::vector<RecentFileEntry> ReadRecent(const QString& path, const std::stop_token& token)
{
    // Errors are not caught in this function, so a member of the wrong type in one entry fails the
    // whole list, unlike a missing path, which costs just that entry.
    const JsonValue root = Platform::ParseJson(ProfileFiles::ReadAllBytes(path, token), 64);
    std::vector<RecentFileEntry> entries;
    if (root.kind != JsonValue::Kind::Array)
        return entries;
    const std::size_t count = std::min(root.items.size(), LegacyRecentCap);
    for (std::size_t i = 0; i < count; ++i) {
        Platform::ThrowIfCancellationRequested(token);
        const JsonValue& item = root.items[i];
        // An entry without a usable path could not be reopened, nor written back.
        const QString filePath = TryString(&item, "path", QString());
        // Trimming serves the test alone: a path of blanks is dropped, but a real path is stored
        // with its spaces, which may belong to the file name.
        if (filePath.trimmed().isEmpty())
            continue;
        RecentFileEntry entry;
        entry.Path = filePath;
        // The old list knew this one flag. Without it the encoding keeps the entry's own default.
        if (TryFlag(&item, "windows_1251"))
            entry.Encoding = TextEncodingKind::Windows1251;
        entry.ViewAsLog = TryFlag(&item, "view_as_log");
        entry.LineCount = TryLongDirectNullable(&item, "line_count");
        entry.LastWorkedMs = TryLongDirectNullable(&item, "last_worked_ms");

        const JsonValue* position = Member(&item, "position");
        // `position` may be nullptr; the reads below then give an empty selection at 0, no log,
        // zero scroll and cleared flags.
        const JsonValue* selection = Member(position, "selection");
        const std::int32_t start = LegacyByteIndex(selection, "start", 0);
        const std::int32_t end = LegacyByteIndex(selection, "end", start);
        entry.SelectionStart = start;
        entry.SelectionLength = SelectionLength(start, end);
        entry.Log = ReadLegacyLogBookmark(position, entry.Encoding);
        // A log state that was read supplies its own offset. Otherwise the raw "offset" inside
        // "log" is used, and stays none when absent.
        entry.LogOffset = entry.Log ? std::optional<std::int64_t>(entry.Log->Offset) : TryLongNullable(position, "log", "offset");
        entry.Reversed = TryFlag(position, "reversed");
        entry.ScrollX = LegacyScroll(TryArrayDouble(position, "scroll", 0));
        entry.ScrollY = LegacyScroll(TryArrayDouble(position, "scroll", 1));
        entry.JsonValidationDisabled = TryFlag(position, "json_validation_disabled");
        entry.SelectionUsesUtf8 = true;
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace LegacyProfileImport

} // namespace Velkaris::Demo
