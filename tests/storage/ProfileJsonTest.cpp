/*
 * Checks that session records turn into JSON and back with a fixed byte layout, fixed limits and
 * no lost members. Write and Read pair the serializer and the parser with the same SessionState
 * description, so a manifest can go text to state to text and be compared byte by byte. Fixtures
 * in the writer's own layout pass through CrLf, while the reader's edge cases use terse one-line
 * text. LayoutChain and StateWithLayoutDepth probe one nesting limit from the reading and the
 * writing side. The remaining tests cover equality, hashing and printing of the records, and the
 * log state description used on its own.
 */
#include "platform/Errors.h"
#include "platform/JsonRecord.h"
#include "storage/SessionRecords.h"
#include "storage/ProfileJsonDescriptions.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Velkaris::Demo;
using Platform::DeserializeJson;
using Platform::ErrorKind;
using Platform::SerializeJson;
using Platform::Shared;
using Platform::With;

namespace {

// The raw string fixtures hold plain line feeds but the writer ends its lines with CR LF, so
// expected text passes through here before a byte comparison. The input must not hold CR LF
// already, because its line feed would be replaced too and the carriage return doubled.
QByteArray CrLf(const char* text)
{
    QByteArray bytes(text);
    bytes.replace("\n", "\r\n");
    return bytes;
}

// One untitled, unpinned, uncoloured tab in a single group.
const char* const SampleManifest = R"({
  "tabs": [
    {
      "id": 1,
      "path": null,
      "encoding": 0,
      "selection_start": 0,
      "selection_length": 0,
      "reversed": false,
      "scroll_x": 0,
      "scroll_y": 0,
      "draft_ref": null,
      "draft_sha256": null,
      "log_offset": null,
      "line_count": 1,
      "last_worked_ms": 0,
      "line_ending": 0,
      "line_ending_map": null,
      "stamp": null,
      "log": null,
      "disk_encoding": null,
      "auto_detect_encoding": true,
      "json_validation_disabled": false,
      "legacy_stamp": null,
      "selection_uses_utf8": false,
      "custom_title": null,
      "untitled_name": "\u0411\u0435\u0437 \u0438\u043C\u0435\u043D\u0438",
      "draft_log_mode": false,
      "draft_offset": null,
      "auto_refresh": true,
      "closed_at_ms": null
    }
  ],
  "closed_tabs": [],
  "active": 0,
  "window_width": 1100,
  "window_height": 760,
  "maximized": false,
  "wrap": false,
  "font_size": 12,
  "layout": {
    "group_id": 2,
    "tabs": [
      1
    ],
    "active_tab": 1,
    "split": null,
    "ratio": 0.5,
    "first": null,
    "second": null
  },
  "active_group_id": 2,
  "detached_drafts": null
})";

// The record form of the one tab in SampleManifest. Members left unset here must serialize to the
// values in that text, so a changed default or a new member needs an edit in both places. Members
// such as DraftLogMode are set to false explicitly because an unset one is written as null.
SessionTab SampleTab()
{
    SessionTab tab{.Id = 1, .Path = std::nullopt, .Encoding = TextEncodingKind::Utf8};
    tab.LineCount = 1;
    tab.LastWorkedMs = 0;
    tab.AutoDetectEncoding = true;
    tab.UntitledName = QStringLiteral("Без имени");
    tab.DraftLogMode = false;
    tab.AutoRefresh = true;
    return tab;
}

// Window size, font size and the active index are not set, so comparing this state with
// SampleManifest also pins the defaults 1100, 760, 12 and 0. ClosedTabs gets an empty list on
// purpose: an absent list would be written as null instead of [].
SessionState SampleState()
{
    SessionState state;
    state.Tabs = std::vector<SessionTab>{SampleTab()};
    state.ClosedTabs = std::vector<SessionTab>{};
    state.Layout = WorkspaceLayout{.GroupId = 2, .Tabs = std::vector<std::int64_t>{1}, .ActiveTab = 1};
    state.ActiveGroupId = 2;
    return state;
}

QByteArray Write(const SessionState& state)
{
    return SerializeJson(state, ProfileJsonDescriptions::SessionState());
}

// A root null parses without an error and gives an empty optional. It is turned into
// std::runtime_error rather than Platform::Error, so a test that expects a JSON refusal cannot
// mistake it for one.
SessionState Read(const QByteArray& json)
{
    std::optional<SessionState> state = DeserializeJson(json, ProfileJsonDescriptions::SessionState());
    if (!state)
        throw std::runtime_error("root null");
    return *state;
}

// Dereferences the result unchecked, so the text must not be a root null.
SessionTab ReadTab(const QByteArray& json)
{
    return *DeserializeJson(json, ProfileJsonDescriptions::SessionTab());
}

// A manifest that exercises every kind of member: stamps, log state, map, split layout.
QByteArray RichManifest()
{
    // Numbers sit at the edges of their types, such as 18446744073709551615 for the volume and
    // 4294967295 for the nanoseconds, and selection_length is negative. Tabs ends with a null
    // element, which reading drops. The escapes and the order of members follow the writer
    // exactly, since the text is later compared with its output.
    return CrLf(R"({
  "tabs": [
    {
      "id": 7,
      "path": "/home/user/notes/\u0437\u0430\u043C\u0435\u0442\u043A\u0438.txt",
      "encoding": 4,
      "selection_start": 12,
      "selection_length": -3,
      "reversed": true,
      "scroll_x": 1.25,
      "scroll_y": 4096,
      "draft_ref": "standalone/session-7-ABCDEF.txt",
      "draft_sha256": "ABCDEF",
      "log_offset": 65536,
      "line_count": 3,
      "last_worked_ms": 1765650000123,
      "line_ending": 3,
      "line_ending_map": "AAEC",
      "stamp": {
        "length": 42,
        "last_write_utc": "2025-12-13T19:00:00.1234567Z",
        "sha256": "00ff"
      },
      "log": {
        "encoding": 1,
        "offset": 65536,
        "hidden_offset": 128,
        "word_wrap": true,
        "follow_end": true,
        "auto_refresh": false,
        "index_paused": true,
        "search_visible": true,
        "regex": true,
        "match_case": true,
        "whole_word": true,
        "search_text": "\u043E\u0448\u0438\u0431\u043A\u0430 \u0026 \u003Cerror\u003E",
        "identity": {
          "volume": 18446744073709551615,
          "id": [
            1,
            -2
          ]
        },
        "size": 1048576,
        "fingerprint": {
          "modified": {
            "secs_since_epoch": 1765650000,
            "nanos_since_epoch": 4294967295
          },
          "digest": []
        },
        "index_opt_in": false,
        "edit_pages": true
      },
      "disk_encoding": 0,
      "auto_detect_encoding": false,
      "json_validation_disabled": true,
      "legacy_stamp": {
        "length": 5,
        "last_write_utc": "2020-01-01T00:00:00Z",
        "created_utc": null
      },
      "selection_uses_utf8": true,
      "custom_title": "\u0422\u0430\u0431 \u0022\u043E\u0434\u0438\u043D\u0022",
      "tab_color": "#FF8800",
      "is_pinned": true,
      "untitled_name": null,
      "draft_log_mode": null,
      "draft_offset": 99,
      "auto_refresh": false,
      "closed_at_ms": null
    },
    null
  ],
  "closed_tabs": null,
  "active": 0,
  "window_width": 1920.5,
  "window_height": 1080,
  "maximized": true,
  "wrap": true,
  "font_size": 13.5,
  "layout": {
    "group_id": 1,
    "tabs": null,
    "active_tab": null,
    "split": "Vertical",
    "ratio": 0.25,
    "first": {
      "group_id": 2,
      "tabs": [
        7
      ],
      "active_tab": 7,
      "split": null,
      "ratio": 0.5,
      "first": null,
      "second": null
    },
    "second": {
      "group_id": 3,
      "tabs": [],
      "active_tab": null,
      "split": null,
      "ratio": 0.5,
      "first": null,
      "second": null
    }
  },
  "active_group_id": 3,
  "detached_drafts": {
    "7": 12,
    "-1": null
  }
})");
}

// A chain of `nodes` layout nodes under the root object: depth 1 + nodes.
QByteArray LayoutChain(int nodes)
{
    // LayoutChain(2) gives {"layout": {"first": {"first": null}}}, which is three levels deep. The
    // innermost value is null, which adds no level, and the last brace closes the root object.
    QByteArray json = "{\"layout\": ";
    for (int i = 0; i < nodes; ++i)
        json += "{\"first\": ";
    json += "null";
    for (int i = 0; i < nodes; ++i)
        json += "}";
    return json + "}";
}

// Writing counterpart of LayoutChain. The loop makes nodes - 1 shared nodes from the innermost
// outwards, and the Layout value held in the state is the last one. For 3 nodes that is group 0
// inside group 1 inside group 100. The argument must be at least 1, because the outer node is
// there in any case.
SessionState StateWithLayoutDepth(int nodes)
{
    std::shared_ptr<const WorkspaceLayout> node;
    // On the first pass node is still null, so the innermost layout has no child. Later passes
    // wrap what has been built so far.
    for (int i = 0; i < nodes - 1; ++i)
        node = std::make_shared<const WorkspaceLayout>(WorkspaceLayout{.GroupId = i, .First = node});
    SessionState state;
    state.Layout = WorkspaceLayout{.GroupId = 100, .First = node};
    return state;
}

} // namespace

TEST(ProfileJson, SampleManifestIsProducedByteForByte)
{
    // The expected bytes are written out by hand, so a change of indentation, member order,
    // escaping or line ends shows up here even if reading and writing still agree with each other.
    const QByteArray expected = CrLf(SampleManifest);
    EXPECT_EQ(Write(SampleState()), expected);
    EXPECT_FALSE(expected.endsWith('\n'));
    const SessionState read = Read(expected);
    ASSERT_TRUE(read.Tabs.HasValue());
    // Tab equality compares byte arrays by identity. This comparison can hold because
    // line_ending_map is null in the sample, so neither side owns an array.
    EXPECT_EQ(read.Tabs->at(0), SampleTab());
    EXPECT_EQ(read.Tabs->at(0).UntitledName, QStringLiteral("Без имени"));
    EXPECT_EQ(Write(read), expected);
}

TEST(ProfileJson, ParseThenWriteOfEveryFixtureIsByteIdentical)
{
    const QByteArray fixtures[] = {CrLf(SampleManifest), RichManifest(), "{}", "null", "[]",
                                   CrLf("{\n  \"tabs\": [],\n  \"closed_tabs\": []\n}")};
    // Each is written the way the writer lays it out; parsing and writing it again must
    // give the same bytes (objects fill in their defaults, so compare after one pass).
    for (const QByteArray& fixture : fixtures) {
        // Read would throw on this root, so the empty optional is checked directly.
        if (fixture == "null") {
            EXPECT_FALSE(DeserializeJson(fixture, ProfileJsonDescriptions::SessionState()).has_value());
            continue;
        }
        // An array cannot be a SessionState, so this fixture is read as a list of tabs with the
        // overload that takes no description.
        if (fixture == "[]") {
            EXPECT_EQ(SerializeJson(*DeserializeJson<std::vector<SessionTab>>(fixture)), fixture);
            continue;
        }
        // The first pass may change the text: "{}" comes back with its default members written
        // out, and the null tab of the rich manifest disappears. From then on the text must be a
        // fixed point.
        const QByteArray once = Write(Read(fixture));
        EXPECT_EQ(Write(Read(once)), once);
    }
    // Complete fixtures (every member present) are reproduced exactly; the null tab of the
    // rich manifest is dropped on reading, so compare against the fixture without it.
    QByteArray rich = RichManifest();
    // The pattern depends on the four-space indent and the CR LF ends of the fixture. If it
    // stopped matching, the null tab would stay in the expected text and both comparisons below
    // would fail.
    rich.replace("    },\r\n    null\r\n  ],", "    }\r\n  ],");
    EXPECT_EQ(Write(Read(RichManifest())), rich);
    EXPECT_EQ(Write(Read(rich)), rich);
}

TEST(ProfileJson, RichManifestReadsEveryMember)
{
    const SessionState state = Read(RichManifest());
    // The fixture lists two elements in tabs, and the null one is not kept as an empty tab.
    ASSERT_EQ(state.Tabs->size(), 1u);
    const SessionTab& tab = state.Tabs->front();
    EXPECT_EQ(tab.Path, QStringLiteral("/home/user/notes/заметки.txt"));
    EXPECT_EQ(tab.Encoding, TextEncodingKind::Windows1251);
    EXPECT_EQ(tab.SelectionLength, -3);
    EXPECT_EQ(tab.LineEnding, LineEndingKind::Mixed);
    // "AAEC" is Base64 for the bytes 0, 1, 2. The length must be given, because without it the
    // constructor would stop at the leading zero byte and make an empty array.
    EXPECT_EQ(*tab.LineEndingMap, QByteArray("\x00\x01\x02", 3));
    ASSERT_TRUE(tab.Stamp);
    // The time is counted in units of 100 nanoseconds, 10,000,000 to the second. The remainder is
    // therefore the fraction of the second: .1234567 gives 1,234,567, so all seven digits survive.
    EXPECT_EQ(tab.Stamp->LastWriteUtc % 10'000'000, 1'234'567);
    ASSERT_TRUE(tab.Log);
    EXPECT_EQ(tab.Log->Encoding, TextEncodingKind::Utf8Bom);
    EXPECT_EQ(tab.Log->SearchText, QStringLiteral("ошибка & <error>"));
    // The largest unsigned 64-bit value. A reader that went through a signed integer or a double
    // could not return it exactly.
    EXPECT_EQ(tab.Log->Identity->Volume, 18446744073709551615ULL);
    EXPECT_EQ(*tab.Log->Identity->Id, (std::vector<std::int32_t>{1, -2}));
    EXPECT_EQ(tab.Log->Fingerprint->Modified.NanosSinceEpoch, 4294967295u);
    EXPECT_EQ(tab.Log->IndexOptIn, false);
    EXPECT_EQ(tab.CustomTitle, QStringLiteral("Таб \"один\""));
    EXPECT_EQ(tab.TabColor, QStringLiteral("#FF8800"));
    EXPECT_TRUE(tab.IsPinned);
    EXPECT_FALSE(tab.LegacyStamp->CreatedUtc);
    // A null list stays distinct from an empty one. HasValue is false here, while the second
    // layout child below has a list of size 0.
    EXPECT_FALSE(state.ClosedTabs.HasValue());
    ASSERT_TRUE(state.Layout && state.Layout->IsSplit());
    EXPECT_EQ(state.Layout->Split, QStringLiteral("Vertical"));
    EXPECT_EQ(state.Layout->Second->Tabs->size(), 0u);
    // JSON object keys are strings, so "7" and "-1" are parsed into integers, the sign included. A
    // null value keeps its key and becomes an empty optional.
    EXPECT_EQ(*state.DetachedDrafts, (DetachedDraftMap{{7, 12}, {-1, std::nullopt}}));
}

TEST(ProfileJson, EdgeCasesOfReading)
{
    using Check = std::function<void(const SessionState&)>;
    // The cases without a check are near neighbours of accepted input: line_ending 7 is read but
    // 256 does not fit its byte, and an encoding of 99 is read but 2147483648 is one past the
    // signed 32-bit range. Null is accepted for optional members, lists and strings, and refused
    // for plain integers, booleans, doubles and date-times.
    const struct {
        const char* name;
        QByteArray json;
        Check check; // null: the document is refused with a JSON error
    } cases[] = {
        {"absent members take defaults", "{}",
         [](const SessionState& s) {
             EXPECT_FALSE(s.Tabs.HasValue());
             EXPECT_EQ(s.WindowWidth, 1100);
             EXPECT_EQ(s.WindowHeight, 760);
             EXPECT_EQ(s.FontSize, 12);
             EXPECT_FALSE(s.Layout);
         }},
        {"layout without ratio reads 0.5", "{\"layout\": {\"group_id\": 3}}",
         [](const SessionState& s) { EXPECT_EQ(s.Layout->Ratio, 0.5); }},
        {"first without second is a leaf", "{\"layout\": {\"first\": {}}}",
         [](const SessionState& s) { EXPECT_FALSE(s.Layout->IsSplit()); }},
        {"tab without colour and pin", "{\"tabs\": [{\"id\": 5}]}",
         [](const SessionState& s) {
             EXPECT_FALSE(s.Tabs->at(0).TabColor);
             EXPECT_FALSE(s.Tabs->at(0).IsPinned);
             EXPECT_FALSE(s.Tabs->at(0).AutoDetectEncoding);
         }},
        {"names are case-sensitive", "{\"Tabs\": [{\"id\": 5}], \"Active\": \"x\"}",
         [](const SessionState& s) { EXPECT_FALSE(s.Tabs.HasValue()); }},
        {"unknown members are skipped at any depth",
         "{\"extra\": {\"a\": [1, {\"b\": null}]}, \"tabs\": [{\"id\": 1, \"more\": [[]]}], \"wrap\": true}",
         [](const SessionState& s) {
             EXPECT_EQ(s.Tabs->at(0).Id, 1);
             EXPECT_TRUE(s.Wrap);
         }},
        {"byte-order mark", "\xEF\xBB\xBF{\"active\": 2}", [](const SessionState& s) { EXPECT_EQ(s.Active, 2); }},
        {"undefined enumeration member in range", "{\"tabs\": [{\"line_ending\": 7, \"encoding\": 99}]}",
         [](const SessionState& s) {
             // Values without a named enumerator are kept as numbers, so a manifest that holds one
             // can still be read and keeps that value.
             EXPECT_EQ(int(s.Tabs->at(0).LineEnding), 7);
             EXPECT_EQ(int(s.Tabs->at(0).Encoding), 99);
         }},
        {"null for optional members", "{\"tabs\": [{\"draft_ref\": null, \"stamp\": null, \"log\": null}], \"layout\": null}",
         [](const SessionState& s) {
             EXPECT_FALSE(s.Tabs->at(0).DraftRef);
             EXPECT_FALSE(s.Tabs->at(0).Stamp);
         }},
        {"null for a non-optional string", "{\"tabs\": [{\"log\": {\"search_text\": null}}]}",
         [](const SessionState& s) { EXPECT_TRUE(s.Tabs->at(0).Log->SearchText.isNull()); }},
        {"unescaped Cyrillic reads", "{\"tabs\": [{\"untitled_name\": \"Без имени\"}]}",
         [](const SessionState& s) { EXPECT_EQ(s.Tabs->at(0).UntitledName, QStringLiteral("Без имени")); }},
        {"empty containers", "{\"tabs\": [], \"detached_drafts\": {}}",
         [](const SessionState& s) {
             EXPECT_TRUE(s.Tabs->empty());
             EXPECT_TRUE(s.DetachedDrafts->empty());
         }},
        {"date-time with offset is the same instant",
         "{\"tabs\": [{\"stamp\": {\"last_write_utc\": \"1970-01-01T03:00:00+03:00\"}}]}",
         [](const SessionState& s) { EXPECT_EQ(s.Tabs->at(0).Stamp->LastWriteUtc, 621'355'968'000'000'000LL); }},
        {"comment", "{/* c */}", nullptr},
        {"trailing comma", "{\"tabs\": [],}", nullptr},
        {"number in quotes", "{\"active\": \"1\"}", nullptr},
        {"second root", "{} {}", nullptr},
        {"empty document", "", nullptr},
        {"line_ending out of its byte range", "{\"tabs\": [{\"line_ending\": 256}]}", nullptr},
        {"encoding by name", "{\"tabs\": [{\"encoding\": \"Utf8\"}]}", nullptr},
        {"encoding beyond 32 bits", "{\"tabs\": [{\"encoding\": 2147483648}]}", nullptr},
        {"null for an integer", "{\"tabs\": [{\"selection_start\": null}]}", nullptr},
        {"null for a boolean", "{\"maximized\": null}", nullptr},
        {"null for a double", "{\"window_width\": null}", nullptr},
        {"null for a date-time", "{\"tabs\": [{\"stamp\": {\"last_write_utc\": null}}]}", nullptr},
        {"fraction for an integer", "{\"active\": 1.5}", nullptr},
        {"object for a list", "{\"tabs\": {}}", nullptr},
        {"malformed date-time", "{\"tabs\": [{\"stamp\": {\"last_write_utc\": \"yesterday\"}}]}", nullptr},
        {"malformed Base64", "{\"tabs\": [{\"line_ending_map\": \"A\"}]}", nullptr},
        {"map key not a number", "{\"detached_drafts\": {\"x\": 1}}", nullptr},
        {"root is not an object", "[]", nullptr},
        {"depth 65", LayoutChain(64), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A std::function made from nullptr is empty and tests as false, which is what separates
        // accepted documents from refused ones.
        if (c.check) {
            c.check(Read(c.json));
            continue;
        }
        // ADD_FAILURE does not leave the function, so one wrongly accepted document does not hide
        // the cases after it. An exception of another type is not caught here and ends the whole
        // test.
        try {
            Read(c.json);
            ADD_FAILURE() << "accepted";
        } catch (const Platform::Error& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::Json) << error.Message().toStdString();
        }
    }
    // The accepted side of the limit: 63 layout nodes plus the root make 64 levels, one fewer than
    // the "depth 65" case in the table.
    EXPECT_NO_THROW(Read(LayoutChain(63)));
}

TEST(ProfileJson, ErrorsNameTheJsonPath)
{
    try {
        // The first tab is an empty object and reads with defaults. The quoted offset is in the
        // second tab, so the path must show index 1, counted from zero.
        Read("{\"tabs\": [{}, {\"log\": {\"offset\": \"1\"}}]}");
        FAIL();
    } catch (const Platform::Error& error) {
        EXPECT_TRUE(error.Message().contains(QStringLiteral("$.tabs[1].log.offset"))) << error.Message().toStdString();
    }
}

TEST(ProfileJson, OmissionRulesAndStableBytes)
{
    const SessionTab plain = SampleTab();
    const QByteArray plainJson = SerializeJson(plain, ProfileJsonDescriptions::SessionTab());
    // These two members are left out when the colour is absent or the tab is not pinned. Other
    // absent members are written as null, as SampleManifest shows.
    EXPECT_FALSE(plainJson.contains("tab_color"));
    EXPECT_FALSE(plainJson.contains("is_pinned"));

    // With applies the changes to a copy, so plain stays as it was.
    const SessionTab marked = With(plain, [](SessionTab& t) {
        t.TabColor = QStringLiteral("#112233");
        t.IsPinned = true;
        t.CustomTitle = QStringLiteral("Мой текст");
    });
    const QByteArray markedJson = SerializeJson(marked, ProfileJsonDescriptions::SessionTab());
    // The indent is two spaces because the tab is the root here; inside a manifest it is six. The
    // text also fixes the order of the two members and that more members follow.
    EXPECT_TRUE(markedJson.contains("\"tab_color\": \"#112233\",\r\n  \"is_pinned\": true,"));
    EXPECT_TRUE(markedJson.contains("\\u041C\\u043E\\u0439"));
    // Two equal tabs, and the same tab written twice, give identical bytes.
    EXPECT_EQ(SerializeJson(marked, ProfileJsonDescriptions::SessionTab()), markedJson);
    EXPECT_EQ(SerializeJson(ReadTab(markedJson), ProfileJsonDescriptions::SessionTab()), markedJson);
}

TEST(ProfileJson, WritingRefusesWhatCannotBeRead)
{
    SessionState state;
    // JSON has no notation for NaN, so writing has to fail instead of producing a file that the
    // reader would reject.
    state.WindowWidth = std::nan("");
    EXPECT_THROW(Write(state), Platform::Error);

    EXPECT_NO_THROW(Write(StateWithLayoutDepth(63))); // root + 63 nodes = 64 levels
    // A try block is used in place of EXPECT_THROW so that the error kind can be checked as well
    // as the type.
    try {
        Write(StateWithLayoutDepth(64));
        FAIL();
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Json);
    }
    // The deepest state the writer accepts must also pass the reader, so both sides have to count
    // levels in the same way.
    EXPECT_EQ(Write(Read(Write(StateWithLayoutDepth(63)))), Write(StateWithLayoutDepth(63)));
}

TEST(SessionRecords, EqualityHashAndPrintableForm)
{
    const SessionTab tab = SampleTab();
    EXPECT_EQ(tab, SampleTab());
    // The two tabs are built separately, so the hash has to come from the values and not from the
    // object.
    EXPECT_EQ(qHash(tab), qHash(SampleTab()));

    // Arrays compare by identity: the same bytes in two arrays are not equal...
    const SessionTab a = With(tab, [](SessionTab& t) { t.LineEndingMap = QByteArray("\x01\x00", 2); });
    const SessionTab b = With(tab, [](SessionTab& t) { t.LineEndingMap = QByteArray("\x01\x00", 2); });
    EXPECT_NE(a, b);
    // ...while a copy shares its array.
    const SessionTab copy = a;
    EXPECT_EQ(copy, a);

    // A copy with a new colour differs only in the colour.
    const SessionTab coloured = With(a, [](SessionTab& t) { t.TabColor = QStringLiteral("#ABCDEF"); });
    EXPECT_NE(coloured, a);
    // Setting the colour back restores equality only because the copies made by With still share
    // the array of a.
    EXPECT_EQ(With(coloured, [&](SessionTab& t) { t.TabColor = a.TabColor; }), a);

    // Doubles by value, NaN equal to NaN; -0 equals 0 and hashes alike.
    SessionState x;
    SessionState y;
    // The built-in == is false for two NaNs, so the record's comparison has to treat them as a
    // case of their own.
    x.FontSize = y.FontSize = std::nan("");
    EXPECT_EQ(x, y);
    // The two zeros compare equal but differ in their sign bit, so a hash over the raw bits would
    // break the rule that equal records have equal hashes.
    x.WindowWidth = -0.0;
    y.WindowWidth = 0.0;
    EXPECT_EQ(x, y);
    EXPECT_EQ(qHash(x), qHash(y));

    // Nested records and layout trees compare by value.
    const WorkspaceLayout leaf{.GroupId = 2};
    // Each split gets a separately allocated child. Comparing the child pointers would call the
    // two trees different.
    const WorkspaceLayout split1{.GroupId = 1, .First = std::make_shared<const WorkspaceLayout>(leaf)};
    const WorkspaceLayout split2{.GroupId = 1, .First = std::make_shared<const WorkspaceLayout>(leaf)};
    EXPECT_EQ(split1, split2);

    // 621,355,968,000,000,000 units of 100 nanoseconds lie between the start of year 1 and the
    // start of 1970, hence the printed date. An absent value prints as nothing, which leaves two
    // spaces before the closing brace.
    EXPECT_EQ(ToString(LegacyFileStamp{.Length = 5, .LastWriteUtc = 621'355'968'000'000'000LL}),
              QStringLiteral("LegacyFileStamp { Length = 5, LastWriteUtc = 1970-01-01T00:00:00Z, CreatedUtc =  }"));
    EXPECT_TRUE(ToString(tab).startsWith(QStringLiteral("SessionTab { Id = 1, Path = , Encoding = 0, SelectionStart = 0")));
}

TEST(ProfileJson, LogStateDefaultsAndItsOwnDescription)
{
    // Read from an already parsed element, as the old edition's manifests are.
    const Platform::JsonValue element = Platform::ParseJson("{\"offset\": 5, \"identity\": {\"volume\": 1, \"id\": null}, \"x\": 1}");
    const std::optional<Logs::LogTabState> state = Platform::ReadJsonElement(element, ProfileJsonDescriptions::LogTabState());
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->AutoRefresh);
    // An absent search_text gives an empty string that is not null. An explicit null gives a null
    // string, as the edge cases above show.
    EXPECT_FALSE(state->SearchText.isNull());
    EXPECT_TRUE(state->SearchText.isEmpty());
    EXPECT_FALSE(state->Encoding);
    EXPECT_FALSE(state->Identity->Id.HasValue());
    EXPECT_EQ(*state, (Logs::LogTabState{.Offset = 5, .Identity = Logs::LogFileIdentity{.Volume = 1}}));
    EXPECT_NE(*state, (Logs::LogTabState{.Offset = 5}));

    // All seventeen members are always written.
    const QByteArray json = SerializeJson(Logs::LogTabState{}, ProfileJsonDescriptions::LogTabState());
    // The pattern matches only members directly under the root, since a nested member has a deeper
    // indent and so a space where the quote is expected. A member added to the log state changes
    // this count.
    EXPECT_EQ(json.count("\r\n  \""), 17);
    EXPECT_TRUE(json.contains("\"search_text\": \"\""));
    EXPECT_TRUE(json.contains("\"auto_refresh\": true"));

    // 4294967296 is one more than the largest nanosecond value accepted in the rich manifest, and
    // 2147483648 is one past the signed 32-bit range of the id elements. The number 1 does not
    // pass for a boolean.
    const char* const refused[] = {
        "{\"fingerprint\": {\"modified\": {\"nanos_since_epoch\": 4294967296}}}",
        "{\"fingerprint\": {\"modified\": {\"nanos_since_epoch\": -1}}}",
        "{\"identity\": {\"volume\": -1}}",
        "{\"identity\": {\"id\": [2147483648]}}",
        "{\"index_opt_in\": 1}",
        "{\"auto_refresh\": null}",
    };
    for (const char* text : refused) {
        // ParseJson runs inside the macro as well, so a text added to the list must be valid JSON
        // for the refusal to come from reading the member.
        EXPECT_THROW(Platform::ReadJsonElement(Platform::ParseJson(text), ProfileJsonDescriptions::LogTabState()), Platform::Error)
            << text;
    }
}
