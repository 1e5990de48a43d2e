/*
 * Pins the JSON form of the workspace catalogue byte by byte, along with how it is read, compared
 * and printed. WriteCatalog and ReadCatalog go straight through the serializer, so catalogues here
 * reach neither the disk nor, apart from one explicit Validate call, the validation rules.
 * Expected files are written as raw strings and pass through Crlf, because the serializer ends
 * lines with a carriage return and a line feed.
 */
#include "platform/Errors.h"
#include "platform/JsonRecord.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"

#include <gtest/gtest.h>

using namespace Velkaris::Demo;

namespace {

// Expects text with bare line feeds; a pair already present would gain a second carriage return.
QByteArray Crlf(const char* text)
{
    return QByteArray(text).replace("\n", "\r\n");
}

QByteArray WriteCatalog(const WorkspaceCatalog& catalog)
{
    return Platform::SerializeJson(catalog, WorkspaceCatalogJsonContext::WorkspaceCatalog());
}

// Malformed input leaves as a Platform::Error from the deserializer, which the test of bad inputs
// relies on.
WorkspaceCatalog ReadCatalog(const QByteArray& bytes)
{
    return *Platform::DeserializeJson(bytes, WorkspaceCatalogJsonContext::WorkspaceCatalog());
}

const QString IdA = QStringLiteral("0123456789abcdef0123456789abcdef");

} // namespace

TEST(WorkspaceCatalogFile, DefaultCatalogueBytes)
{
    const WorkspaceCatalog catalog = WorkspaceCatalog::CreateDefault();
    EXPECT_EQ(WriteCatalog(catalog), Crlf(R"({
  "workspaces": [
    {
      "id": "default",
      "name": "\u041F\u043E \u0443\u043C\u043E\u043B\u0447\u0430\u043D\u0438\u044E",
      "last_used_ms": 0,
      "theme": null
    }
  ],
  "window_assignments": {
    "primary": "default"
  },
  "deleted_workspaces": null
})"));
    EXPECT_NO_THROW(WorkspaceCatalogStore::Validate(catalog));
    EXPECT_FALSE(catalog.DeletedWorkspaces);
}

TEST(WorkspaceCatalogFile, FullCatalogueRoundTripsByteForByte)
{
    const QByteArray file = Crlf(R"({
  "workspaces": [
    {
      "id": "default",
      "name": "\u041F\u043E \u0443\u043C\u043E\u043B\u0447\u0430\u043D\u0438\u044E",
      "last_used_ms": 1700000000123,
      "theme": "Neon"
    },
    {
      "id": "0123456789abcdef0123456789abcdef",
      "name": "\u0022Q\u0026A\u0022 \u003C\u0027x\u0027\u002B\u0060y\u0060\u003E \\ \t\uD83D\uDE00",
      "last_used_ms": -5,
      "theme": null,
      "symbol": "\uD83D\uDC4D\uD83C\uDFFD",
      "color": "#A0B1C2"
    }
  ],
  "window_assignments": {
    "primary": "default",
    "window:\u00E9\u0022": "0123456789abcdef0123456789abcdef"
  },
  "deleted_workspaces": [
    {
      "workspace": {
        "id": "fedcba9876543210fedcba9876543210",
        "name": "Old",
        "last_used_ms": 0,
        "theme": "Focus",
        "symbol": "\u2605"
      },
      "deleted_at_ms": 1700000000000,
      "directory_name": "fedcba9876543210fedcba9876543210-1700000000000-00112233445566778899aabbccddeeff"
    },
    {
      "workspace": {
        "id": "fedcba9876543210fedcba9876543211",
        "name": "",
        "last_used_ms": 0,
        "theme": null,
        "color": ""
      },
      "deleted_at_ms": -1,
      "directory_name": ""
    }
  ]
})");
    const WorkspaceCatalog catalog = ReadCatalog(file);
    ASSERT_EQ(catalog.Workspaces->size(), 2u);
    const WorkspaceEntry& second = (*catalog.Workspaces)[1];
    EXPECT_EQ(second.Name, QString::fromUtf8("\"Q&A\" <'x'+`y`> \\ \t\xF0\x9F\x98\x80"));
    EXPECT_EQ(second.Symbol, QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"));
    EXPECT_TRUE(second.Theme.isNull());
    // Assignments keep the order of the file, so they can be reached by position.
    EXPECT_EQ((*catalog.WindowAssignments)[1].first, QString::fromUtf8("window:\xC3\xA9\""));
    const DeletedWorkspaceEntry& old = (*catalog.DeletedWorkspaces)[0];
    EXPECT_EQ(old.Workspace->Symbol, QString::fromUtf8("\xE2\x98\x85"));
    EXPECT_TRUE(old.Workspace->Color.isNull());
    // An empty colour is not "none": it is written back, and validation refuses it.
    EXPECT_EQ((*catalog.DeletedWorkspaces)[1].Workspace->Color, QStringLiteral(""));
    // Also tells an empty colour from a missing one: null would drop the member and change the
    // bytes, whereas comparing QStrings treats both as equal.
    EXPECT_EQ(WriteCatalog(catalog), file);
}

TEST(WorkspaceCatalogFile, ReadingDefaultsAndUnknownMembers)
{
    const WorkspaceCatalog catalog = ReadCatalog(R"({"extra": [1, {"a": 2}], "workspaces": [{"ID": "x", "name": "n"}],
        "window_assignments": {"k": "v", "k": "w", "j": null}})");
    ASSERT_EQ(catalog.Workspaces->size(), 1u);
    const WorkspaceEntry& entry = (*catalog.Workspaces)[0];
    EXPECT_TRUE(entry.Id.isNull()); // names match case-sensitively
    EXPECT_EQ(entry.LastUsedMs, 0);
    EXPECT_FALSE(catalog.DeletedWorkspaces);
    // A key read twice keeps its first place and its last value; a null id stays null.
    ASSERT_EQ(catalog.WindowAssignments->size(), 2u);
    // \"k\" is read as v and then w, so it stays first and holds w, and \"j\" follows as the
    // second of two pairs.
    EXPECT_EQ((*catalog.WindowAssignments)[0], std::make_pair(QStringLiteral("k"), QStringLiteral("w")));
    EXPECT_TRUE((*catalog.WindowAssignments)[1].second.isNull());

    // Missing lists stay missing and are written as null.
    const WorkspaceCatalog empty = ReadCatalog("{}");
    EXPECT_FALSE(empty.Workspaces);
    EXPECT_EQ(WriteCatalog(empty), Crlf("{\n  \"workspaces\": null,\n  \"window_assignments\": null,\n  \"deleted_workspaces\": null\n}"));

    // In turn: a string where a number belongs, a trailing comma, a comment, a fraction for a
    // whole number, and a number where a string belongs.
    for (const char* bad : {R"({"workspaces": [{"last_used_ms": "5"}]})", R"({"workspaces": [], })",
                            "{/* c */}", R"({"workspaces": [{"last_used_ms": 1.5}]})", R"({"window_assignments": {"k": 5}})"}) {
        EXPECT_THROW(ReadCatalog(bad), Platform::Error) << bad;
    }
}

TEST(WorkspaceCatalogFile, EqualityAndPrintableForm)
{
    const WorkspaceEntry a{IdA, QStringLiteral("A"), 7, QStringLiteral("Neon"), {}, QStringLiteral("#FFFFFF")};
    WorkspaceEntry b = a;
    EXPECT_EQ(a, b);
    b.Symbol = QStringLiteral("");
    EXPECT_NE(a, b); // null and empty differ
    // A null symbol prints as nothing, so an empty one would look the same here although the two
    // entries compare as different.
    EXPECT_EQ(ToString(a), QStringLiteral("WorkspaceEntry { Id = 0123456789abcdef0123456789abcdef, Name = A, "
                                          "LastUsedMs = 7, Theme = Neon, Symbol = , Color = #FFFFFF }"));

    const DeletedWorkspaceEntry d1{a, 5, QStringLiteral("")};
    const DeletedWorkspaceEntry d2{WorkspaceEntry(a), 5, QStringLiteral("")};
    EXPECT_EQ(d1, d2); // the workspace compares by value

    // Catalogues compare their lists and map by identity.
    const WorkspaceCatalog c1 = WorkspaceCatalog::CreateDefault();
    const WorkspaceCatalog c2 = WorkspaceCatalog::CreateDefault();
    EXPECT_NE(c1, c2);
    const WorkspaceCatalog c3 = c1;
    EXPECT_EQ(c1, c3);
    EXPECT_TRUE(ToString(c1).startsWith(QStringLiteral("WorkspaceCatalog { Workspaces = [WorkspaceEntry { Id = default")));
    // A missing history prints as nothing, which leaves two spaces before the closing brace.
    EXPECT_TRUE(ToString(c1).endsWith(QStringLiteral("WindowAssignments = { primary = default }, DeletedWorkspaces =  }")));
}
