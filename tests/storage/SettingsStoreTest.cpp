/*
 * Checks how user settings are normalised, which file they are loaded from and what a save leaves
 * on disk. Most cases build a record as defaults plus a few changes, pass it through normalisation
 * or through a store, and compare it with a second record built the same way. The store tests run
 * against a temporary profile whose data root holds the current settings file, while an older
 * edition's file may lie directly in the profile base. Load and save both apply the normalised
 * form, so a saved record reads back equal to what the save returned. Saves are serialised by a
 * lock that the last test also takes by hand, and it has to release it before saving again.
 */
#include "common/TestSupport.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/JsonRecord.h"
#include "storage/StorageService.h"
#include "storage/UserSettings.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <functional>
#include <thread>
#include <limits>

using namespace Velkaris::Demo;
using Platform::Error;
using Platform::ErrorKind;
using Velkaris::Testing::ReadFileBytes;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::WriteFileBytes;

namespace {

// Matched exactly against the error message; the two texts differ so that a test can tell which of
// the two files was found corrupt.
const QString CorruptMessage = QStringLiteral("Файл настроек повреждён.");
const QString LegacyCorruptMessage = QStringLiteral("Файл настроек Velkaris повреждён.");

using Change = std::function<void(UserSettings&)>;

// Applies the change to a default record, so a case names just the members it cares about and an
// empty change stands for plain defaults.
UserSettings Changed(const Change& change)
{
    return Platform::With(UserSettings{}, change);
}

// Records are compared as text in the table tests, so a failed expectation shows both of them in
// readable form.
std::string Print(const UserSettings& settings)
{
    return ToString(settings).toStdString();
}

// A profile base with its default store; the store creates the data root.
struct ProfileSettings
{
    // Must stay declared before the store: members are built in declaration order and the store's
    // constructor takes this folder's path. Destruction runs in reverse, so the store goes before
    // its folder.
    TempFolder temp;
    StorageService store;
    explicit ProfileSettings(bool legacyImportDisabled = false) : store(temp.Path(), legacyImportDisabled) {}
    QString OwnFile() const { return store.DataRoot() + QStringLiteral("/settings.json"); }
    // Sits in the profile base, not in the data root, so both files can exist side by side under
    // the same name.
    QString LegacyFile() const { return temp.File(QStringLiteral("settings.json")); }
};

} // namespace

TEST(SettingsNormalize, EveryMemberIntoItsStoredRange)
{
    // Static storage lets the lambdas in the table use these values with an empty capture list.
    static constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    static constexpr double Inf = std::numeric_limits<double>::infinity();
    // Input and expected are both changes to the defaults, so an empty expected change means the
    // value falls back to its default, as for startup mode 7 or a NaN font size. Not every odd
    // number is clamped: 0 tab rows and a history limit of -1 are kept, while -3 rows become 1 and
    // a history limit of -2 becomes 10. An infinite font size still clamps to 48.
    const struct {
        const char* name;
        Change input;
        Change expected;
    } cases[] = {
        {"defaults", [](UserSettings&) {}, [](UserSettings&) {}},
        {"glass off zeroes", [](UserSettings& s) { s.GlassEnabled = false; s.GlassIntensity = 70; }, [](UserSettings& s) { s.GlassIntensity = 0; }},
        {"glass on clamps", [](UserSettings& s) { s.GlassEnabled = true; s.GlassIntensity = 150; }, [](UserSettings& s) { s.GlassIntensity = 100; }},
        {"glass none clamps", [](UserSettings& s) { s.GlassIntensity = 150; }, [](UserSettings& s) { s.GlassIntensity = 100; }},
        {"glass negative", [](UserSettings& s) { s.GlassEnabled = true; s.GlassIntensity = -4; }, [](UserSettings& s) { s.GlassIntensity = 0; }},
        {"glass in range", [](UserSettings& s) { s.GlassIntensity = 35; }, [](UserSettings& s) { s.GlassIntensity = 35; }},
        {"untitled 0", [](UserSettings& s) { s.UntitledTabLimit = 0; }, [](UserSettings& s) { s.UntitledTabLimit = 1; }},
        {"untitled -5", [](UserSettings& s) { s.UntitledTabLimit = -5; }, [](UserSettings& s) { s.UntitledTabLimit = 1; }},
        {"untitled 500", [](UserSettings& s) { s.UntitledTabLimit = 500; }, [](UserSettings& s) { s.UntitledTabLimit = 200; }},
        {"rows 0 stays", [](UserSettings& s) { s.MaxTabRows = 0; }, [](UserSettings& s) { s.MaxTabRows = 0; }},
        {"rows -3", [](UserSettings& s) { s.MaxTabRows = -3; }, [](UserSettings& s) { s.MaxTabRows = 1; }},
        {"rows 1000 stays", [](UserSettings& s) { s.MaxTabRows = 1000; }, [](UserSettings& s) { s.MaxTabRows = 1000; }},
        {"recent 0", [](UserSettings& s) { s.RecentFileLimit = 0; }, [](UserSettings& s) { s.RecentFileLimit = 1; }},
        {"recent 250", [](UserSettings& s) { s.RecentFileLimit = 250; }, [](UserSettings& s) { s.RecentFileLimit = 100; }},
        {"version file 64 MiB", [](UserSettings& s) { s.VersionFileLimitBytes = 67'108'864; }, [](UserSettings& s) { s.VersionFileLimitBytes = 52'428'800; }},
        {"version file -1", [](UserSettings& s) { s.VersionFileLimitBytes = -1; }, [](UserSettings& s) { s.VersionFileLimitBytes = 0; }},
        {"version total 5 GB", [](UserSettings& s) { s.VersionTotalLimitBytes = 5'000'000'000; }, [](UserSettings& s) { s.VersionTotalLimitBytes = 1'073'741'824; }},
        {"version total -1", [](UserSettings& s) { s.VersionTotalLimitBytes = -1; }, [](UserSettings& s) { s.VersionTotalLimitBytes = 0; }},
        {"archive minutes", [](UserSettings& s) { s.ArchiveClosedDraftAfterMinutes = 600'000; }, [](UserSettings& s) { s.ArchiveClosedDraftAfterMinutes = 525'600; }},
        {"archive minutes -1", [](UserSettings& s) { s.ArchiveClosedDraftAfterMinutes = -1; }, [](UserSettings& s) { s.ArchiveClosedDraftAfterMinutes = 0; }},
        {"retention", [](UserSettings& s) { s.ArchivedDraftRetentionDays = 5'000; }, [](UserSettings& s) { s.ArchivedDraftRetentionDays = 3'650; }},
        {"retention -1", [](UserSettings& s) { s.ArchivedDraftRetentionDays = -1; }, [](UserSettings& s) { s.ArchivedDraftRetentionDays = 0; }},
        {"font 5.5", [](UserSettings& s) { s.FontSize = 5.5; }, [](UserSettings& s) { s.FontSize = 8.0; }},
        {"font 60", [](UserSettings& s) { s.FontSize = 60; }, [](UserSettings& s) { s.FontSize = 48.0; }},
        {"font 13.5", [](UserSettings& s) { s.FontSize = 13.5; }, [](UserSettings& s) { s.FontSize = 13.5; }},
        {"font infinite", [](UserSettings& s) { s.FontSize = Inf; }, [](UserSettings& s) { s.FontSize = 48.0; }},
        {"font NaN", [](UserSettings& s) { s.FontSize = NaN; }, [](UserSettings&) {}},
        {"mode 7", [](UserSettings& s) { s.WorkspaceStartupMode = WorkspaceStartupMode(7); }, [](UserSettings&) {}},
        {"mode -1", [](UserSettings& s) { s.WorkspaceStartupMode = WorkspaceStartupMode(-1); }, [](UserSettings&) {}},
        {"mode 2", [](UserSettings& s) { s.WorkspaceStartupMode = WorkspaceStartupMode::Empty; },
         [](UserSettings& s) { s.WorkspaceStartupMode = WorkspaceStartupMode::Empty; }},
        {"history -1", [](UserSettings& s) { s.WorkspaceHistoryLimit = -1; }, [](UserSettings& s) { s.WorkspaceHistoryLimit = -1; }},
        {"history -2", [](UserSettings& s) { s.WorkspaceHistoryLimit = -2; }, [](UserSettings& s) { s.WorkspaceHistoryLimit = 10; }},
        {"history 0", [](UserSettings& s) { s.WorkspaceHistoryLimit = 0; }, [](UserSettings& s) { s.WorkspaceHistoryLimit = 0; }},
        {"history 201", [](UserSettings& s) { s.WorkspaceHistoryLimit = 201; }, [](UserSettings& s) { s.WorkspaceHistoryLimit = 200; }},
        {"workspace blank", [](UserSettings& s) { s.StartupWorkspaceId = QStringLiteral("   "); }, [](UserSettings&) {}},
        {"workspace empty", [](UserSettings& s) { s.StartupWorkspaceId = QString(); }, [](UserSettings&) {}},
        {"workspace kept", [](UserSettings& s) { s.StartupWorkspaceId = QStringLiteral(" w "); },
         [](UserSettings& s) { s.StartupWorkspaceId = QStringLiteral(" w "); }},
        {"untouched members", [](UserSettings& s) {
             // These members pass through normalisation unchanged, including the null theme, so
             // input and expected list the same values and have to be edited together.
             s.Theme = std::nullopt; s.EditorFont = QStringLiteral("mono"); s.SmoothCaret = false; s.ShowToolbar = true;
             s.OpenLargeFilesAsLog = false; s.WordWrap = true; s.AutoCheckUpdates = false; },
         [](UserSettings& s) {
             s.Theme = std::nullopt; s.EditorFont = QStringLiteral("mono"); s.SmoothCaret = false; s.ShowToolbar = true;
             s.OpenLargeFilesAsLog = false; s.WordWrap = true; s.AutoCheckUpdates = false; }},
    };
    for (const auto& c : cases) {
        const UserSettings input = Changed(c.input);
        const UserSettings normalised = SettingsExtensions::Normalize(input);
        EXPECT_EQ(Print(normalised), Print(Changed(c.expected))) << c.name;
        // The flag is folded into the intensity and then cleared: false with 70 gives intensity 0
        // and no flag, true with 150 gives 100 and no flag.
        EXPECT_FALSE(normalised.GlassEnabled.has_value()) << c.name;
        // Stored settings are normalised again on each load, so a second pass must not move a
        // value any further.
        EXPECT_EQ(SettingsExtensions::Normalize(normalised), normalised) << c.name << ": normalising twice changes nothing";
    }
    // The argument itself is left as it was.
    const UserSettings input = Changed([](UserSettings& s) { s.GlassEnabled = false; s.GlassIntensity = 70; });
    // The result is dropped on purpose; the call is made just to see whether it alters its
    // argument.
    SettingsExtensions::Normalize(input);
    EXPECT_EQ(input.GlassIntensity, 70);
    EXPECT_EQ(input.GlassEnabled, std::optional<bool>(false));
}

TEST(SettingsStore, LoadsFileContentsNormalised)
{
    // A missing key keeps the default, while an explicit null overwrites it, as with the theme. A
    // document that is just null loads as defaults, unknown keys are ignored, and out-of-range
    // numbers are corrected instead of being refused.
    const struct {
        const char* json;
        Change expected;
    } cases[] = {
        {"null", [](UserSettings&) {}},
        {"{}", [](UserSettings&) {}},
        {R"({"theme": "light"})", [](UserSettings& s) { s.Theme = QStringLiteral("light"); }},
        {R"({"theme": null, "editor_font": null})", [](UserSettings& s) { s.Theme = std::nullopt; s.EditorFont = std::nullopt; }},
        {R"({"glass_enabled": false, "glass_intensity": 70})", [](UserSettings&) {}},
        {R"({"glass_enabled": true, "glass_intensity": 150})", [](UserSettings& s) { s.GlassIntensity = 100; }},
        {R"({"max_tab_rows": -3, "untitled_tab_limit": 500, "recent_file_limit": 0})",
         [](UserSettings& s) { s.MaxTabRows = 1; s.UntitledTabLimit = 200; s.RecentFileLimit = 1; }},
        {R"({"version_file_limit_bytes": 67108864, "version_total_limit_bytes": 5000000000})",
         [](UserSettings& s) { s.VersionFileLimitBytes = 52'428'800; s.VersionTotalLimitBytes = 1'073'741'824; }},
        {R"({"font_size": 6, "workspace_startup_mode": 5, "startup_workspace_id": "   ", "workspace_history_limit": 999})",
         [](UserSettings& s) { s.FontSize = 8.0; s.WorkspaceHistoryLimit = 200; }},
        {R"({"font_size": null, "word_wrap": true, "open_large_files_as_log": false, "unknown": [1, 2]})",
         [](UserSettings& s) { s.WordWrap = true; s.OpenLargeFilesAsLog = false; }},
    };
    for (const auto& c : cases) {
        // A new profile for each case keeps one case's file from reaching the next, and building
        // it first means the data root exists before the file is written.
        ProfileSettings profile;
        WriteFileBytes(profile.OwnFile(), c.json);
        EXPECT_EQ(Print(profile.store.Settings().Load({})), Print(Changed(c.expected))) << c.json;
    }
}

TEST(SettingsStore, WhichFileIsRead)
{
    const QByteArray legacy = R"({"theme": "old"})";
    {
        // Nothing anywhere: defaults, and loading creates nothing.
        ProfileSettings profile;
        EXPECT_EQ(profile.store.Settings().Load({}), UserSettings{});
        EXPECT_FALSE(QFile::exists(profile.OwnFile()));
        EXPECT_FALSE(QFile::exists(profile.LegacyFile()));
    }
    {
        // Only the old edition's file: read while import is on; the data root stays empty.
        ProfileSettings profile;
        WriteFileBytes(profile.LegacyFile(), legacy);
        EXPECT_EQ(*profile.store.Settings().Load({}).Theme, QStringLiteral("old"));
        // Reading the old file must not copy it into the data root; only a save creates the
        // store's own file.
        EXPECT_FALSE(QFile::exists(profile.OwnFile()));
    }
    {
        // With import disabled the old file is ignored even though it exists and is valid, so the
        // defaults come back.
        ProfileSettings profile(true);
        WriteFileBytes(profile.LegacyFile(), legacy);
        EXPECT_EQ(profile.store.Settings().Load({}), UserSettings{});
    }
    {
        // The data root's own file wins over the old one.
        ProfileSettings profile;
        WriteFileBytes(profile.LegacyFile(), legacy);
        WriteFileBytes(profile.OwnFile(), R"({"theme": "new"})");
        EXPECT_EQ(*profile.store.Settings().Load({}).Theme, QStringLiteral("new"));
    }
}

TEST(SettingsStore, CorruptFilesAreReportedWithoutFallback)
{
    // Covers broken syntax, wrong value types, a fractional row count, a trailing comma and an
    // array at the top level. The tab limit 3000000000 exceeds 2147483647, the largest signed
    // 32-bit value, and is reported as corruption, whereas 500 loads and is clamped to 200.
    const char* corrupt[] = {
        "{", R"({"theme": 5})", R"({"untitled_tab_limit": 3000000000})", R"({"font_size": "big"})",
        R"({"smooth_caret": 1})", R"({"max_tab_rows": 1.5})", "[]", R"({"theme": "a",})",
    };
    for (const char* json : corrupt) {
        ProfileSettings profile;
        // A valid old file is present each time, so a silent fallback would load "old" and be
        // caught by the failure below.
        WriteFileBytes(profile.LegacyFile(), R"({"theme": "old"})");
        WriteFileBytes(profile.OwnFile(), json);
        try {
            profile.store.Settings().Load({});
            ADD_FAILURE() << json << " loaded";
        } catch (const Error& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::InvalidData) << json;
            EXPECT_EQ(error.Message(), CorruptMessage) << json;
            // Has to be a fatal check, because rethrowing a null exception pointer is undefined
            // behaviour.
            ASSERT_TRUE(error.Inner()) << json;
            try {
                // Rethrowing is the way to look inside an exception pointer; the inner error keeps
                // the JSON cause beneath the general corruption message.
                std::rethrow_exception(error.Inner());
            } catch (const Error& inner) {
                EXPECT_EQ(inner.Kind(), ErrorKind::Json) << json;
            }
        }
    }
    ProfileSettings profile;
    // The data root has no file here, so the load reaches the old one and must report it with its
    // own message.
    WriteFileBytes(profile.LegacyFile(), R"({"theme": 1})");
    try {
        profile.store.Settings().Load({});
        ADD_FAILURE() << "the corrupt old file loaded";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
        EXPECT_EQ(error.Message(), LegacyCorruptMessage);
    }
    // A settings "file" that is a folder is an access error, not corruption.
    ProfileSettings folder;
    // Creates a directory at the path where the settings file is expected.
    QDir().mkpath(folder.OwnFile());
    try {
        folder.store.Settings().Load({});
        ADD_FAILURE() << "a folder loaded";
    } catch (const Error& error) {
        EXPECT_NE(error.Kind(), ErrorKind::InvalidData);
    }
}

TEST(SettingsStore, SaveWritesTheNormalisedFormAtomically)
{
    ProfileSettings profile;
    const UserSettings settings = Changed([](UserSettings& s) {
        s.GlassEnabled = false;
        s.GlassIntensity = 70;
        s.VersionFileLimitBytes = 67'108'864;
        s.FontSize = std::numeric_limits<double>::quiet_NaN();
        s.StartupWorkspaceId = QStringLiteral("  ");
        s.Theme = QStringLiteral("тёмная \"ночь\"");
    });
    const UserSettings written = profile.store.Settings().Save(settings, {});
    const QByteArray first = ReadFileBytes(profile.OwnFile());
    // An unset glass flag is left out of the file altogether, while the unset font size and
    // workspace id are written as null.
    EXPECT_FALSE(first.contains("glass_enabled"));
    EXPECT_TRUE(first.contains("\"glass_intensity\": 0"));
    EXPECT_TRUE(first.contains("\"version_file_limit_bytes\": 52428800"));
    // JSON has no NaN, so the value must already be normalised to null when it is written.
    EXPECT_TRUE(first.contains("\"font_size\": null"));
    EXPECT_TRUE(first.contains("\"startup_workspace_id\": null"));
    EXPECT_LT(first.indexOf("untitled_tab_limit"), first.indexOf("workspace_history_limit"));
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(Platform::StatPath(profile.OwnFile()).mode & 0777, 0600u);
    // Hidden files are listed too, so a temporary file left behind in the data root would fail
    // this.
    EXPECT_EQ(QDir(profile.store.DataRoot()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.json")});

    // The caller's record is not changed; a reload gives the stored form, and saving that
    // (or the same record again) gives the same bytes.
    EXPECT_EQ(settings.GlassIntensity, 70);
    const UserSettings loaded = profile.store.Settings().Load({});
    EXPECT_EQ(loaded, SettingsExtensions::Normalize(settings));
    // The save returns exactly what it wrote, the record a load reads back.
    EXPECT_EQ(written, loaded);
    EXPECT_EQ(written.GlassIntensity, 0);
    profile.store.Settings().Save(loaded, {});
    EXPECT_EQ(ReadFileBytes(profile.OwnFile()), first);
    profile.store.Settings().Save(settings, {});
    EXPECT_EQ(ReadFileBytes(profile.OwnFile()), first);

    // A failing or cancelled save keeps the previous file whole and releases the lock.
    std::stop_source cancelled;
    // The stop is requested before the save starts, so the save sees a cancelled token from the
    // beginning.
    cancelled.request_stop();
    EXPECT_THROW(profile.store.Settings().Save(UserSettings{}, cancelled.get_token()), Error);
    Platform::Faults::FailNth(1);
    EXPECT_THROW(profile.store.Settings().Save(UserSettings{}, {}), Error);
    // Cleared before any further save, so the injected failure cannot reach the checks that
    // follow.
    Platform::Faults::Clear();
    EXPECT_EQ(ReadFileBytes(profile.OwnFile()), first);
    ASSERT_TRUE(profile.store.Settings().Lock().TryWait()) << "the settings' lock was given back";
    // A successful try takes the lock, so it must be released here; otherwise the next save, whose
    // token can never be stopped, would wait for it forever.
    profile.store.Settings().Lock().Release();
    profile.store.Settings().Save(UserSettings{}, {});
    EXPECT_EQ(profile.store.Settings().Load({}), UserSettings{});

    // A save waiting for the settings lock gives up when cancelled, writing nothing.
    const QByteArray saved = ReadFileBytes(profile.OwnFile());
    // Held by the test itself, so the save below cannot get it and can end only through
    // cancellation.
    ASSERT_TRUE(profile.store.Settings().Lock().TryWait());
    std::stop_source stop;
    // Stops the token after 20 ms, which normally gives the save time to be waiting by then. The
    // thread uses the stop source by reference, so it has to be joined before that goes out of
    // scope.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request_stop();
    });
    // Catching the error here lets the test reach the join; destroying a thread that is still
    // joinable would terminate the program.
    try {
        profile.store.Settings().Save(settings, stop.get_token());
        ADD_FAILURE() << "the save did not wait for the lock";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Cancelled);
    }
    canceller.join();
    profile.store.Settings().Lock().Release();
    // The file still holds the defaults saved earlier; had the waiting save written anything, the
    // theme and other changed members would show up here.
    EXPECT_EQ(ReadFileBytes(profile.OwnFile()), saved);
}
