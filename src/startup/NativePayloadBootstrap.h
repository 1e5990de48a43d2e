#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <map>
#include <optional>

namespace Velkaris::Demo {

// The native back ends of the toolkit, Qt's plugins, travel inside the executable as
// resources with a list of their SHA-256 digests. Before the toolkit starts, EnsureLoaded
// writes them into a versioned cache folder under the profile base ("native"), verifies
// them, restricts Qt's plugin search to that folder and loads them by full path. A cache
// folder that is already complete is reused without writing.
//
// A cache folder keeps the plugin layout Qt searches: "platforms/libqxcb.so",
// "platforms/libqoffscreen.so", "xcbglintegrations/libqxcb-glx-integration.so",
// "platforminputcontexts/libcomposeplatforminputcontextplugin.so",
// "platforminputcontexts/libibusplatforminputcontextplugin.so", "iconengines/libqsvgicon.so"
// and "imageformats/libqsvg.so". Qt searches nothing else for plugins, neither while the
// application object is being constructed nor afterwards (see KeepPluginSearchRestricted).
class NativePayloadBootstrap
{
public:
    // Library name (as in the digest list, canonical spelling) -> its 32-byte SHA-256.
    using HashMap = std::map<QString, QByteArray>;
    // The bytes of an embedded resource by its full name, nothing when there is none.
    using Resources = std::function<std::optional<QByteArray>(const QString& resourceName)>;

    static constexpr const char* ResourcePrefix = "Velkaris.Demo.NativePayload.";
    static constexpr const char* HashListResource = "Velkaris.Demo.NativePayload.sha256";

    // The libraries in their fixed order (checking, versioning and loading): the xcb
    // platform plugin, the offscreen platform plugin, the xcb GLX integration, the compose
    // and IBus input contexts, the SVG icon engine and the SVG image format.
    static const QStringList& LibraryNames();
    // Where a library lies inside a cache folder ("platforms/libqxcb.so", ...): the folder
    // of its plugin kind, where Qt looks for it.
    static QString RelativePath(const QString& libraryName);

    // Writes out, verifies and loads the payload once per process; a failed attempt may be
    // repeated. Errors: invalid data for a missing or malformed digest list, a missing
    // resource or a linked profile base or cache root; input/output for an unusable profile
    // base or a library that fails its check after writing; operating-system errors when
    // the plugin search cannot be restricted or a library cannot be loaded; file-system
    // errors pass through with their own kinds.
    //
    // The libraries named in deferred (those the toolkit does not need for its first window)
    // are verified with the rest but loaded only by LoadDeferred, so that loading them does
    // not delay that window; until then Qt, which searches the verified folder alone, loads
    // any of them itself when it needs it.
    static void EnsureLoaded(const QStringList& deferred = {});
    // Puts the executable's folder in QT_PLUGIN_PATH, the value EnsureLoaded gives it while
    // it sets the search up. Called first, before any other thread reads the environment:
    // EnsureLoaded then only replaces that variable and removes variables, and never adds one
    // (adding one may move the environment's list while another thread reads it).
    static void PrepareSafeSearch();
    // Loads the libraries EnsureLoaded left for later; true when none is left. A library that
    // cannot be loaded now stays unloaded (the start has already succeeded); Qt reports the
    // failure in its own words when it needs that library.
    static bool LoadDeferred();
    // The libraries the toolkit does not need for its first window on the platform plugin
    // of the given name ("xcb", "offscreen") with the input method the environment asks for
    // (QT_IM_MODULE, empty for none): the other platform plugin, the GLX integration (the
    // program draws without OpenGL), the SVG plugins (the window icon is set once the window
    // is on screen) and the IBus input context unless "ibus" is asked for (the toolkit's
    // default is the compose input context).
    static QStringList NotNeededForFirstWindow(const QByteArray& platform, const QByteArray& inputMethod = {});
    // The verified cache folder in use, empty before EnsureLoaded succeeded.
    static QString LoadedFolder();
    // EnsureLoaded keeps the executable's folder out of the search that QApplication's
    // construction recomputes; called right after construction, this sets the search to
    // the cache folder alone again, whatever the construction did.
    static void KeepPluginSearchRestricted();

    // The program's own embedded resources.
    static Resources EmbeddedResources();

    static std::optional<HashMap> ReadPayloadHashes(const Resources& resources);
    static HashMap ParsePayloadHashes(const QByteArray& text);
    // Lower-case hex SHA-256 over each library's UTF-8 name and digest, in the fixed order.
    static QString ComputePayloadVersion(const HashMap& hashes);
    // The folder that holds verified libraries, under the profile base of the environment.
    static QString MaterializePayloads(const Resources& resources, const HashMap& hashes);
    // The same under a given profile base.
    static QString MaterializePayloadsIn(const QString& profileBase, const Resources& resources, const HashMap& hashes);
    static bool IsComplete(const QString& folder, const HashMap& hashes);
    static bool HashMatches(const QString& path, const QByteArray& digest);
};

// The outcome of checking one library of a cache folder.
struct PayloadHashCheck
{
    bool IsValid = false;
    std::exception_ptr Error;
};

} // namespace Velkaris::Demo
