/*
 * Describes how the workspace catalogue is turned into JSON and back, and supplies its record
 * operations, its default value and a lookup of window assignments. The JsonTypeInfoFor overload
 * of a record holds its table of properties, and the context class below hands out those same
 * tables. The catalogue's table gives the window map and the history codecs of their own, since
 * both must keep null elements that a reader could otherwise lose or refuse too early. Reading
 * therefore accepts content that breaks the catalogue's rules, and what was read has to pass
 * validation before it is relied on.
 */
#include "storage/WorkspaceCatalog.h"

#include "platform/JsonRecord.h"

namespace Velkaris::Demo {

using Platform::JsonCodec;
using Platform::JsonOmit;
using Platform::JsonTypeInfo;
using Platform::JsonValue;
using Platform::JsonWriter;
using Platform::Property;
using Platform::Shared;

namespace {

// The window assignments: an object whose member names are the window keys. A key read
// twice keeps its first place and its last value; a `null` value is kept as a null id
// (validation refuses it with its own message).
struct WindowAssignmentsCodec
{
    using Map = WindowAssignmentMap;
    // Members come out in the order of the map. An unset map becomes `null`, while an empty one
    // becomes an object without members.
    static void Write(JsonWriter& w, const Shared<Map>& value)
    {
        if (!value) {
            w.Null();
            return;
        }
        w.BeginObject();
        for (const auto& [key, id] : *value) {
            w.Name(QStringView(key));
            w.String(id);
        }
        w.EndObject();
    }
    // A `null` gives an unset map, which validation refuses, whereas `{}` gives an empty map,
    // which it accepts.
    static Shared<Map> Read(const JsonValue& v)
    {
        if (v.IsNull())
            return {};
        if (v.kind != JsonValue::Kind::Object)
            Platform::ThrowJsonKind(v, "объект");
        Map map;
        map.reserve(v.members.size());
        for (const Platform::JsonMember& member : v.members) {
            const QString key = QString::fromUtf8(member.name.data(), qsizetype(member.name.size()));
            QString id;
            try {
                id = JsonCodec<QString>::Read(member.value);
            } catch (Platform::JsonReadError& error) {
                // The string codec knows nothing of the member it reads, so the key is put in
                // front of the error's path here: ".primary" for the window "primary". The error
                // is caught by reference, so the plain rethrow carries the longer path outward.
                error.Prepend(QStringLiteral(".%1").arg(key));
                throw;
            }
            // A linear search keeps the order of the file, which a hash map would lose. Reading
            // {"a":"x","b":"y","a":"z"} gives a = z, then b = y.
            auto existing = std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == key; });
            if (existing != map.end())
                existing->second = std::move(id);
            else
                map.emplace_back(key, std::move(id));
        }
        return Shared<Map>(std::move(map));
    }
    // Equality goes by the shared object and Hash by its address, so the two must change together.
    // Two maps read separately from the same text count as different.
    static bool Equal(const Shared<Map>& a, const Shared<Map>& b) { return a == b; }
    static std::size_t Hash(const Shared<Map>& v) { return std::hash<const void*>()(v.Get()); }
    static void Print(QString& out, const Shared<Map>& v)
    {
        // An unset map prints nothing, an empty one "{}", and the default one "{ primary = default
        // }".
        if (!v)
            return;
        out += u'{';
        for (std::size_t i = 0; i < v->size(); ++i) {
            out += i ? QLatin1String(", ") : QLatin1String(" ");
            out += (*v)[i].first + QLatin1String(" = ") + (*v)[i].second;
        }
        out += v->empty() ? QLatin1String("}") : QLatin1String(" }");
    }
};

// The history: a `null` element is kept as an entry without a workspace or folder name,
// which validation refuses in its place in the list, as it refuses the null itself.
struct HistoryCodec
{
    using List = DeletedWorkspaceList;
    using Inner = JsonCodec<DeletedWorkspaceEntry>;
    // Only reading differs from the general list codec; writing and printing are passed on to it.
    static void Write(JsonWriter& w, const Shared<List>& value) { JsonCodec<Shared<List>>::Write(w, value); }
    static Shared<List> Read(const JsonValue& v)
    {
        // Unlike an unset window map, an unset history is valid and means that there is none.
        if (v.IsNull())
            return {};
        if (v.kind != JsonValue::Kind::Array)
            Platform::ThrowJsonKind(v, "массив");
        List list;
        list.reserve(v.items.size());
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (v.items[i].IsNull()) {
                // The placeholder has no workspace and a null folder name, either of which makes
                // validation refuse it. Skipping the element instead would hide the damage and
                // shift the entries after it.
                list.emplace_back();
                continue;
            }
            try {
                list.push_back(Inner::Read(v.items[i]));
            } catch (Platform::JsonReadError& error) {
                error.Prepend(QStringLiteral("[%1]").arg(i));
                throw;
            }
        }
        return Shared<List>(std::move(list));
    }
    static bool Equal(const Shared<List>& a, const Shared<List>& b) { return a == b; }
    static std::size_t Hash(const Shared<List>& v) { return std::hash<const void*>()(v.Get()); }
    static void Print(QString& out, const Shared<List>& v) { JsonCodec<Shared<List>>::Print(out, v); }
};

} // namespace

const JsonTypeInfo<WorkspaceEntry>& JsonTypeInfoFor(std::type_identity<WorkspaceEntry>)
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Only the symbol and the colour are left out when empty; the theme has no such flag.
    static const JsonTypeInfo<WorkspaceEntry> info("WorkspaceEntry", {
        Property<&WorkspaceEntry::Id>("id", "Id"),
        Property<&WorkspaceEntry::Name>("name", "Name"),
        Property<&WorkspaceEntry::LastUsedMs>("last_used_ms", "LastUsedMs"),
        Property<&WorkspaceEntry::Theme>("theme", "Theme"),
        Property<&WorkspaceEntry::Symbol>("symbol", "Symbol", JsonOmit::WhenEmpty),
        Property<&WorkspaceEntry::Color>("color", "Color", JsonOmit::WhenEmpty),
    });
    return info;
}

const JsonTypeInfo<DeletedWorkspaceEntry>& JsonTypeInfoFor(std::type_identity<DeletedWorkspaceEntry>)
{
    static const JsonTypeInfo<DeletedWorkspaceEntry> info("DeletedWorkspaceEntry", {
        Property<&DeletedWorkspaceEntry::Workspace>("workspace", "Workspace"),
        Property<&DeletedWorkspaceEntry::DeletedAtMs>("deleted_at_ms", "DeletedAtMs"),
        Property<&DeletedWorkspaceEntry::DirectoryName>("directory_name", "DirectoryName"),
    });
    return info;
}

const JsonTypeInfo<WorkspaceCatalog>& JsonTypeInfoFor(std::type_identity<WorkspaceCatalog>)
{
    // The workspaces use the default codec of their type; the other two lists name theirs
    // explicitly.
    static const JsonTypeInfo<WorkspaceCatalog> info("WorkspaceCatalog", {
        Property<&WorkspaceCatalog::Workspaces>("workspaces", "Workspaces"),
        Property<&WorkspaceCatalog::WindowAssignments, WindowAssignmentsCodec>("window_assignments", "WindowAssignments"),
        Property<&WorkspaceCatalog::DeletedWorkspaces, HistoryCodec>("deleted_workspaces", "DeletedWorkspaces"),
    });
    return info;
}

VELKARIS_DEFINE_RECORD_OPERATIONS(WorkspaceEntry)
VELKARIS_DEFINE_RECORD_OPERATIONS(DeletedWorkspaceEntry)
VELKARIS_DEFINE_RECORD_OPERATIONS(WorkspaceCatalog)

WorkspaceCatalog WorkspaceCatalog::CreateDefault()
{
    WorkspaceCatalog catalog;
    // Validation demands exactly this id and name, so the name must stay equal to DefaultName in
    // the rules, or a fresh catalogue would be refused. Theme, symbol and colour are null, meaning
    // none.
    catalog.Workspaces = WorkspaceList{WorkspaceEntry{QStringLiteral("default"), QStringLiteral("По умолчанию"), 0, {}, {}, {}}};
    catalog.WindowAssignments = WindowAssignmentMap{{QStringLiteral("primary"), QStringLiteral("default")}};
    return catalog;
}

// Inside this class the plain name means the method, so the record type has to be written with its
// namespace.
const JsonTypeInfo<Demo::WorkspaceCatalog>& WorkspaceCatalogJsonContext::WorkspaceCatalog()
{
    return JsonTypeInfoFor(std::type_identity<Demo::WorkspaceCatalog>{});
}

const JsonTypeInfo<Demo::WorkspaceEntry>& WorkspaceCatalogJsonContext::WorkspaceEntry()
{
    return JsonTypeInfoFor(std::type_identity<Demo::WorkspaceEntry>{});
}

const JsonTypeInfo<Demo::DeletedWorkspaceEntry>& WorkspaceCatalogJsonContext::DeletedWorkspaceEntry()
{
    return JsonTypeInfoFor(std::type_identity<Demo::DeletedWorkspaceEntry>{});
}

// The pointer leads into the map and lasts only while the map lives unchanged. Keys are compared
// case-sensitively.
const QString* FindWindowAssignment(const WindowAssignmentMap& map, const QString& windowKey)
{
    for (const auto& [key, id] : map) {
        if (key == windowKey)
            return &id;
    }
    return nullptr;
}

} // namespace Velkaris::Demo
