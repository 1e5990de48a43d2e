/*
 * Checks how a list of library digests is parsed, reduced to a version and used to write the
 * libraries into a cache folder named after that version. FakePayload takes the build's place: it
 * holds short byte strings, derives the digest list from them and serves both through a resource
 * callback, so a test can swap or drop one resource while the expected digests stay as they were.
 * The parse tests work on lists in memory. The cache fixture gives each test a temporary base
 * folder, materializes into it and then looks at folder names, file contents and the answer of
 * IsComplete. Messages are compared word for word, so changing a text means changing it here too.
 */
#include "common/TestSupport.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "startup/NativePayloadBootstrap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <variant>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Velkaris::Testing {
namespace {

using Demo::NativePayloadBootstrap;
using Demo::Platform::Error;
using Demo::Platform::ErrorKind;
using HashMap = NativePayloadBootstrap::HashMap;

// One spelling ties three things together: the key in the fake payload, the first field of a list
// line and the file name inside the cache folder.
const QString Xcb = QStringLiteral("libqxcb.so");
const QString Offscreen = QStringLiteral("libqoffscreen.so");
const QString Glx = QStringLiteral("libqxcb-glx-integration.so");
const QString Compose = QStringLiteral("libcomposeplatforminputcontextplugin.so");
const QString Ibus = QStringLiteral("libibusplatforminputcontextplugin.so");
const QString SvgIcon = QStringLiteral("libqsvgicon.so");
const QString Svg = QStringLiteral("libqsvg.so");

// The true flag asks for upper-case digits, the form used in the embedded list; a test that wants
// lower case converts the result.
QString Upper(const QByteArray& bytes)
{
    return Demo::Platform::Sha256Hex(bytes, true);
}

// Small stand-in libraries and the digest list the build would write for them.
struct FakePayload
{
    // The contents differ from one library to the next, so the digests differ too and two
    // libraries mixed up would not pass as each other.
    QHash<QString, QByteArray> Bytes{{Xcb, "xcb plugin bytes"},         {Offscreen, "offscreen plugin bytes"},
                                     {Glx, "glx bytes"},                {Compose, "compose input context"},
                                     {Ibus, "ibus input context"},      {SvgIcon, "svg icon engine"},
                                     {Svg, "svg image format"}};
    // Keyed by the full resource name, prefix included. An entry here leaves Bytes alone, so
    // List() still carries the digest of the original bytes; that is how a test gets a resource
    // unlike its digest.
    QHash<QString, QByteArray> Overrides; // resource name -> other bytes
    QStringList Missing;                  // resource names that do not exist
    // Mutable because the callback counts through a const payload; List() and Hashes() called
    // directly do not add to it.
    mutable int Reads = 0;

    // Writes the lines in the order of LibraryNames(), with CR LF after each, the last included. A
    // library name without an entry in Bytes would get the digest of empty bytes instead of
    // failing, so Bytes must keep up with LibraryNames().
    QByteArray List() const
    {
        QByteArray list;
        for (const QString& name : NativePayloadBootstrap::LibraryNames())
            list += name.toUtf8() + ' ' + Upper(Bytes.value(name)).toUtf8() + "\r\n";
        return list;
    }

    // The callback keeps a pointer to this payload, so the payload must outlive it. Changes to
    // Missing or Overrides made afterwards still show through.
    NativePayloadBootstrap::Resources Resources() const
    {
        return [this](const QString& resource) -> std::optional<QByteArray> {
            // Counted before the lookup, so a request that ends with nothing counts as well.
            ++Reads;
            // The order decides: Missing wins over Overrides, and both win over the digest list
            // and the libraries, so even the list itself can be dropped or replaced.
            if (Missing.contains(resource))
                return std::nullopt;
            if (Overrides.contains(resource))
                return Overrides.value(resource);
            if (resource == QLatin1String(NativePayloadBootstrap::HashListResource))
                return List();
            const QString prefix = QString::fromLatin1(NativePayloadBootstrap::ResourcePrefix);
            // The prefix is required: the prefix followed by "libqxcb.so" leaves the key
            // "libqxcb.so", while the bare name is answered with nothing.
            if (!resource.startsWith(prefix) || !Bytes.contains(resource.mid(prefix.size())))
                return std::nullopt;
            return Bytes.value(resource.mid(prefix.size()));
        };
    }

    // Goes through the real parser, so the tests that use it as their expectation rely on the
    // parse tests for its correctness.
    HashMap Hashes() const { return NativePayloadBootstrap::ParsePayloadHashes(List()); }
};

// Lets an expected listing be written in any order. Folder names that are digests sort by their
// digits, which a test cannot foresee.
QStringList SortedNames(QStringList names)
{
    names.sort();
    return names;
}

// The kind of the error the action raised; nothing when it raised none.
std::optional<ErrorKind> KindOf(const std::function<void()>& action, QString* message = nullptr)
{
    // Only Error is caught here; an exception of another type leaves the helper and fails the
    // test. The message is left untouched when nothing is raised, so a reused variable may still
    // hold an earlier text.
    try {
        action();
    } catch (const Error& error) {
        if (message)
            *message = error.Message();
        return error.Kind();
    }
    return std::nullopt;
}

// The list's lines for the given names, in that order, each ended by the given text.
QString Lines(const FakePayload& payload, const QStringList& names, const QString& end, bool lowerDigits = false)
{
    QString text;
    for (const QString& name : names) {
        // The inner lookup by the lower-case name is the fallback for a name written in capitals:
        // "LIBQSVGICON.SO" is not a key, "libqsvgicon.so" is. The name itself goes into the line
        // as given.
        const QString digest = Upper(payload.Bytes.value(name, payload.Bytes.value(name.toLower())));
        text += name + u' ' + (lowerDigits ? digest.toLower() : digest) + end;
    }
    return text;
}

TEST(NativePayloadParseTest, ReadsListsInEveryLineEndingCaseAndOrder)
{
    const FakePayload payload;
    const QStringList names = NativePayloadBootstrap::LibraryNames();
    QStringList reversed(names.rbegin(), names.rend());
    // Index 1 of the reversed list is the SVG icon engine. Since the result must equal the
    // expected map, a name in capitals has to be stored under its usual spelling.
    reversed[1] = reversed[1].toUpper();
    const QString lfList = Lines(payload, names, QStringLiteral("\n"));
    // Between them the lists cover CR LF, LF and CR alone as line ends. The byte-order mark is one
    // character inside the QString and becomes its three bytes again in toUtf8().
    const QByteArray lists[] = {
        payload.List(),
        ("\xEF\xBB\xBF" + lfList.left(lfList.size() - 1)).toUtf8(), // BOM, no end after the last line
        Lines(payload, reversed, QStringLiteral("\r"), true).toUtf8(),
    };
    const HashMap expected = payload.Hashes();
    ASSERT_EQ(expected.size(), std::size_t(names.size()));
    // The expected map comes from the parser as well, so two entries are compared with digests
    // computed directly; otherwise the parser would only be measured against itself.
    EXPECT_EQ(expected.at(Xcb), Demo::Platform::Sha256::Hash(payload.Bytes[Xcb]));
    EXPECT_EQ(expected.at(Svg), Demo::Platform::Sha256::Hash(payload.Bytes[Svg]));
    for (const QByteArray& list : lists) {
        SCOPED_TRACE(list.toStdString());
        const HashMap parsed = NativePayloadBootstrap::ParsePayloadHashes(list);
        EXPECT_EQ(parsed, expected);
        // The version depends on names and digests only, not on the order of the lines.
        EXPECT_EQ(NativePayloadBootstrap::ComputePayloadVersion(parsed), NativePayloadBootstrap::ComputePayloadVersion(expected));
    }
    const QString version = NativePayloadBootstrap::ComputePayloadVersion(expected);
    // A SHA-256 digest has 32 bytes, written as two hex digits each, hence 64 characters. The next
    // check demands lower case, although the list holds its digests in capitals.
    EXPECT_EQ(version.size(), 64);
    EXPECT_EQ(version, version.toLower());
}

TEST(NativePayloadParseTest, RefusesMalformedListsWithTheirMessages)
{
    const FakePayload payload;
    const QString x = Upper(payload.Bytes[Xcb]);
    const QString g = Upper(payload.Bytes[Glx]);
    // Every line but the last one, the GLX integration's.
    QStringList others = NativePayloadBootstrap::LibraryNames();
    others.removeOne(Glx);
    // Six valid lines with only the GLX integration's missing. Each bad line below is appended to
    // them, so nothing but that line can be the cause of the refusal.
    const QString good = Lines(payload, others, QStringLiteral("\n"));
    struct Case
    {
        QString List;
        QString Message;
    };
    const QString malformed = QStringLiteral("Недопустимая запись контрольной суммы встроенной библиотеки.");
    // Shape is told apart from content: 63 digits make a malformed entry, while 63 digits and a
    // 'G' have the right length and fail as a digest. The capital LIBQXCB.SO is refused because
    // the list already names that library; the same kind of spelling is accepted above when it
    // appears once. An empty list counts as a missing library, not as a malformed line, and one
    // line end may close the list but a second one makes a blank line.
    const Case cases[] = {
        {good + Glx + u' ' + g + QStringLiteral("\n\n"), malformed},            // blank line
        {good + Glx + QStringLiteral("  ") + g, malformed},                      // two spaces
        {good + Glx + u' ' + g + u' ', malformed},                               // trailing space
        {good + u' ' + g, malformed},                                            // no name
        {good + Glx + g, malformed},                                             // no space
        {good + Glx + u' ' + g.left(63), malformed},                             // short digest
        {good + QStringLiteral("libqvnc.so ") + g, QStringLiteral("Недопустимое имя встроенной библиотеки в контрольных суммах: libqvnc.so.")},
        {good + Xcb.toUpper() + u' ' + x, QStringLiteral("Недопустимое имя встроенной библиотеки в контрольных суммах: LIBQXCB.SO.")},
        {good + Glx + u' ' + g.left(63) + u'G', QStringLiteral("Недопустимая контрольная сумма встроенной библиотеки libqxcb-glx-integration.so.")},
        {good, QStringLiteral("В списке контрольных сумм отсутствует встроенная библиотека.")},
        {QString(), QStringLiteral("В списке контрольных сумм отсутствует встроенная библиотека.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.List.toStdString());
        QString message;
        EXPECT_EQ(KindOf([&] { NativePayloadBootstrap::ParsePayloadHashes(c.List.toUtf8()); }, &message), ErrorKind::InvalidData);
        EXPECT_EQ(message, c.Message);
    }
}

TEST(NativePayloadParseTest, EmbeddedListNamesTheEmbeddedPlugins)
{
    const auto resources = NativePayloadBootstrap::EmbeddedResources();
    const std::optional<QByteArray> list = resources(QString::fromLatin1(NativePayloadBootstrap::HashListResource));
    ASSERT_TRUE(list.has_value());
    // One line per plugin in the fixed order, upper-case digits, CR LF after each.
    const QStringList& names = NativePayloadBootstrap::LibraryNames();
    ASSERT_EQ(names, (QStringList{Xcb, Offscreen, Glx, Compose, Ibus, SvgIcon, Svg}));
    const QList<QByteArray> lines = list->split('\n');
    // Splitting gives one piece more than there are separators: seven lines, each ended by LF,
    // make eight pieces, the last one empty.
    ASSERT_EQ(lines.size(), names.size() + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(lines[i].startsWith(QByteArray(NativePayloadBootstrap::LibraryNames()[i].toUtf8() + ' ')));
        EXPECT_TRUE(lines[i].endsWith('\r'));
        // Puts the whole line in capitals and then restores only the name. A digest digit 'a'
        // would come back as 'A' and differ, so equality means that the digits were capitals from
        // the start.
        EXPECT_EQ(lines[i], lines[i].toUpper().replace(NativePayloadBootstrap::LibraryNames()[i].toUpper().toUtf8(),
                                                         NativePayloadBootstrap::LibraryNames()[i].toUtf8()));
    }
    const std::optional<HashMap> hashes = NativePayloadBootstrap::ReadPayloadHashes(resources);
    ASSERT_TRUE(hashes.has_value());
    for (const QString& name : NativePayloadBootstrap::LibraryNames()) {
        const std::optional<QByteArray> bytes = resources(QString::fromLatin1(NativePayloadBootstrap::ResourcePrefix) + name);
        ASSERT_TRUE(bytes.has_value()) << name.toStdString();
        // An empty or token resource would still match a digest computed from it, so the size is
        // checked apart from the digest.
        EXPECT_GT(bytes->size(), 1000);
        EXPECT_EQ(Demo::Platform::Sha256::Hash(*bytes), hashes->at(name));
    }
    // A list that does not exist gives an empty result and no error, unlike a list that exists but
    // is malformed.
    EXPECT_FALSE(NativePayloadBootstrap::ReadPayloadHashes([](const QString&) { return std::optional<QByteArray>(); }));
}

TEST(NativePayloadParseTest, FirstWindowLeavesOutWhatItsPlatformAndInputMethodDoNotUse)
{
    struct Case
    {
        QByteArray Platform;
        QByteArray InputMethod;
        QStringList Deferred;
    };
    // The lists are compared element by element, so the answer must keep the order of
    // LibraryNames(). In "xcb:display=:5" only the part before the first colon names the platform,
    // and the blanks around " ibus " do not count. The compose plugin is not deferred in these
    // cases, whatever the input method.
    const Case cases[] = {
        {"xcb", "", {Offscreen, Glx, Ibus, SvgIcon, Svg}},
        {"xcb", "compose", {Offscreen, Glx, Ibus, SvgIcon, Svg}},
        // The toolkit loads the IBus input context on the first window only when asked to.
        {"xcb", "ibus", {Offscreen, Glx, SvgIcon, Svg}},
        {"xcb:display=:5", " ibus ", {Offscreen, Glx, SvgIcon, Svg}},
        {"offscreen", "", {Xcb, Glx, Ibus, SvgIcon, Svg}},
        {"offscreen", "ibus", {Xcb, Glx, SvgIcon, Svg}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NativePayloadBootstrap::NotNeededForFirstWindow(c.Platform, c.InputMethod), c.Deferred)
            << c.Platform.toStdString() << " / " << c.InputMethod.toStdString();
}

class NativePayloadCacheTest : public ::testing::Test
{
protected:
    // Only a path: the fixture does not create the folder, so the first Materialize() has to, and
    // a test may put a link there instead.
    QString Base() const { return m_temp.File(QStringLiteral("base")); }
    QString NativeRoot() const { return Base() + QStringLiteral("/native"); }
    // Computed anew from the payload at each call, so changing m_payload in a test would also move
    // Normal().
    QString Version() const { return NativePayloadBootstrap::ComputePayloadVersion(m_payload.Hashes()); }
    QString Normal() const { return NativeRoot() + u'/' + Version(); }

    QString Materialize() { return NativePayloadBootstrap::MaterializePayloadsIn(Base(), m_payload.Resources(), m_payload.Hashes()); }
    QStringList Entries() const
    {
        // Hidden entries are included so that a leftover folder whose name starts with a dot is
        // seen. A cache root that does not exist gives an empty list.
        return QDir(NativeRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    TempFolder m_temp;
    FakePayload m_payload;
};

TEST_F(NativePayloadCacheTest, FirstWriteThenReuseWithoutWriting)
{
    const QString folder = Materialize();
    EXPECT_EQ(folder, Normal());
    EXPECT_EQ(Entries(), QStringList{Version()});
    for (const QString& name : NativePayloadBootstrap::LibraryNames())
        EXPECT_EQ(ReadFileBytes(folder + u'/' + NativePayloadBootstrap::RelativePath(name)), m_payload.Bytes[name]);
    EXPECT_TRUE(NativePayloadBootstrap::IsComplete(folder, m_payload.Hashes()));
    // Masking leaves just the read bit for others; the empty set means that other users cannot
    // read the profile folder.
    EXPECT_EQ(QFileInfo(Base()).permissions() & QFileDevice::ReadOther, QFileDevice::Permissions());

    // Hashes() inside Materialize() builds the list directly and not through the callback, so an
    // unchanged counter really means that no resource was requested.
    const int readsBefore = m_payload.Reads;
    EXPECT_EQ(Materialize(), Normal());
    EXPECT_EQ(m_payload.Reads, readsBefore) << "a complete cache is reused without reading the resources";
    EXPECT_EQ(Entries(), QStringList{Version()});
}

TEST_F(NativePayloadCacheTest, IncompleteFoldersAreLeftAndReplacedBySiblings)
{
    Materialize();
    ASSERT_TRUE(QFile::remove(Normal() + QStringLiteral("/platforms/libqxcb.so")));
    // The damaged folder is not mended in place. The first call writes a complete sibling, and the
    // second finds that sibling complete and returns it again.
    EXPECT_EQ(Materialize(), Normal() + QStringLiteral("-repaired"));
    EXPECT_EQ(Materialize(), Normal() + QStringLiteral("-repaired"));

    // Both damaged: other content under a library's name, and a library replaced by a link.
    WriteFileBytes(Normal() + QStringLiteral("-repaired/platforms/libqoffscreen.so"), "other bytes");
    const QString third = Materialize();
    EXPECT_TRUE(third.startsWith(Normal() + u'-'));
    // One dash and an identifier of 32 characters make 33. The fixed "-repaired" name is taken by
    // a damaged folder at this point, so the name has to be a fresh one.
    EXPECT_EQ(third.size(), Normal().size() + 33);
    EXPECT_TRUE(Demo::Platform::IsId32(third.mid(Normal().size() + 1)));
    // The normal folder, the repaired one and the new one: neither damaged folder was deleted.
    EXPECT_EQ(Entries().size(), 3);
    for (const QString& entry : Entries())
        EXPECT_FALSE(entry.startsWith(u'.')) << entry.toStdString();

    // A link in place of a verified library makes the folder incomplete.
    const QString normalCopy = m_temp.File(QStringLiteral("elsewhere.so"));
    // The link's target holds exactly the right bytes, so a check of the digest alone would pass;
    // the refusal below can only come from the file being a link.
    WriteFileBytes(normalCopy, m_payload.Bytes[Glx]);
    const QString repairedGlx = Normal() + QStringLiteral("-repaired/xcbglintegrations/libqxcb-glx-integration.so");
    // Undoes the damage done above first. The folder must be complete before the link is placed,
    // or the last check would prove nothing about links.
    WriteFileBytes(Normal() + QStringLiteral("-repaired/platforms/libqoffscreen.so"), m_payload.Bytes[Offscreen]);
    EXPECT_TRUE(NativePayloadBootstrap::IsComplete(Normal() + QStringLiteral("-repaired"), m_payload.Hashes()));
    ASSERT_TRUE(QFile::remove(repairedGlx));
    ASSERT_TRUE(QFile::link(normalCopy, repairedGlx));
    EXPECT_FALSE(NativePayloadBootstrap::IsComplete(Normal() + QStringLiteral("-repaired"), m_payload.Hashes()));
}

TEST_F(NativePayloadCacheTest, EveryLibraryIsCheckedWhicheverThreadTakesIt)
{
    // The check shares the libraries between two threads: a damaged one is found wherever it is
    // in the list.
    const QString folder = Materialize();
    for (const QString& name : NativePayloadBootstrap::LibraryNames()) {
        const QString path = folder + u'/' + NativePayloadBootstrap::RelativePath(name);
        // One library is damaged per round and restored at its end, so each check has a single
        // reason to fail.
        WriteFileBytes(path, "other bytes");
        EXPECT_FALSE(NativePayloadBootstrap::IsComplete(folder, m_payload.Hashes())) << name.toStdString();
        WriteFileBytes(path, m_payload.Bytes[name]);
    }
    // Confirms that the restores worked, so the refusals above came from the damaged library of
    // their own round.
    EXPECT_TRUE(NativePayloadBootstrap::IsComplete(folder, m_payload.Hashes()));
}

TEST_F(NativePayloadCacheTest, ACacheOfAnEarlierBuildWithFewerPluginsIsLeftAndNotReused)
{
    // An earlier build carried only the platform plugins: its version covered three names.
    Demo::Platform::Sha256 sha;
    // Feeds each name as UTF-8 followed by its raw digest bytes, without separators, in the same
    // relative order as LibraryNames().
    for (const QString& name : {Xcb, Offscreen, Glx}) {
        sha.Update(name.toUtf8());
        sha.Update(Demo::Platform::Sha256::Hash(m_payload.Bytes[name]));
    }
    const QString earlier = NativeRoot() + u'/' + Demo::Platform::ToHex(sha.Final(), false);
    // Were both names equal, the test would be filling the folder that Materialize() is about to
    // look at.
    ASSERT_NE(earlier, Normal());
    QDir().mkpath(earlier + QStringLiteral("/platforms"));
    QDir().mkpath(earlier + QStringLiteral("/xcbglintegrations"));
    for (const QString& name : {Xcb, Offscreen, Glx})
        WriteFileBytes(earlier + u'/' + NativePayloadBootstrap::RelativePath(name), m_payload.Bytes[name]);
    // A folder with the earlier plugins only is not complete for this build.
    EXPECT_FALSE(NativePayloadBootstrap::IsComplete(earlier, m_payload.Hashes()));

    EXPECT_EQ(Materialize(), Normal());
    EXPECT_TRUE(NativePayloadBootstrap::IsComplete(Normal(), m_payload.Hashes()));
    // Which of the two digests sorts first is not known in advance, so the expected names are
    // sorted like the listing.
    EXPECT_EQ(Entries(), SortedNames({QFileInfo(earlier).fileName(), Version()}));
    EXPECT_EQ(QDir(earlier + QStringLiteral("/platforms")).entryList(QDir::Files, QDir::Name), (QStringList{Offscreen, Xcb}));
    // The earlier folder has not been topped up with the plugins it lacked; the new ones went into
    // a folder of their own.
    EXPECT_FALSE(QFileInfo::exists(earlier + QStringLiteral("/iconengines")));
}

TEST_F(NativePayloadCacheTest, AFolderWrittenMeanwhileByAnotherProcessIsLeftToIt)
{
    // While this process stages its copy, another one completes the normal folder.
    FakePayload racing;
    // Points into racing, which is declared first and therefore outlives it.
    const auto inner = racing.Resources();
    bool written = false;
    const NativePayloadBootstrap::Resources resources = [&](const QString& name) {
        if (!written && name.endsWith(Xcb)) {
            // Set before the nested call, so the other writer runs once only. The nested call is
            // given inner and not this wrapper, so it cannot come back here.
            written = true;
            NativePayloadBootstrap::MaterializePayloadsIn(Base(), inner, racing.Hashes());
        }
        return inner(name);
    };
    const QString ours = NativePayloadBootstrap::MaterializePayloadsIn(Base(), resources, racing.Hashes());
    // The nested call took the normal name while our copy was being staged, so our copy ends
    // beside it under a suffixed name and both are complete.
    EXPECT_TRUE(ours.startsWith(Normal() + u'-')) << ours.toStdString();
    EXPECT_TRUE(NativePayloadBootstrap::IsComplete(ours, racing.Hashes()));
    EXPECT_TRUE(NativePayloadBootstrap::IsComplete(Normal(), racing.Hashes()));
    EXPECT_EQ(Entries().size(), 2) << Entries().join(u' ').toStdString();
    // Later starts use the normal folder again.
    EXPECT_EQ(Materialize(), Normal());
}

TEST_F(NativePayloadCacheTest, LinkedBaseOrCacheRootIsRefused)
{
    const QString real = m_temp.File(QStringLiteral("real"));
    QDir().mkpath(real);
    ASSERT_TRUE(QFile::link(real, Base()));
    QString message;
    EXPECT_EQ(KindOf([&] { Materialize(); }, &message), ErrorKind::InvalidData);
    EXPECT_EQ(message, QStringLiteral("Корневая папка Velkaris не должна быть ссылкой."));

    // Removes the link itself and not the folder it points to; the plain base folder then takes
    // its place, so that only the cache root is a link.
    ASSERT_TRUE(QFile::remove(Base()));
    QDir().mkpath(Base());
    ASSERT_TRUE(QFile::link(real, NativeRoot()));
    EXPECT_EQ(KindOf([&] { Materialize(); }, &message), ErrorKind::InvalidData);
    EXPECT_EQ(message, QStringLiteral("Папка кеша библиотек Velkaris не должна быть ссылкой."));
    // Both links led to this folder, so its being empty shows that nothing was written through
    // either before the refusal.
    EXPECT_TRUE(QDir(real).isEmpty());
}

// A profile on a mount of its own (another disk, a tmpfs, a bind mount) is a plain folder,
// and so is a cache root that is a mount: both are used, not refused as links.
TEST_F(NativePayloadCacheTest, ABaseOrCacheRootOnItsOwnMountIsUsed)
{
    for (const bool cacheRootMounted : {false, true}) {
        SCOPED_TRACE(cacheRootMounted ? "cache root mounted" : "profile base mounted");
        // Clears what the previous round left, since a complete cache would be reused instead of
        // written.
        QDir(Base()).removeRecursively();
        const QString mounted = cacheRootMounted ? NativeRoot() : Base();
        QDir().mkpath(mounted);
        const auto outcome = RunOnPrivateMount(mounted, [&] {
            // The error is turned into a number here because the outcome carries only an int; its
            // text goes to standard error.
            try {
                const QString folder = Materialize();
                return folder == Normal() && NativePayloadBootstrap::IsComplete(folder, m_payload.Hashes()) ? 0 : 1;
            } catch (const Error& error) {
                std::fprintf(stderr, "refused: %s\n", error.Message().toUtf8().constData());
                return 2;
            }
        });
        // The skip leaves the whole test at once, the remaining round included.
        if (const auto* none = std::get_if<NoPrivateMount>(&outcome))
            GTEST_SKIP() << "a mounted profile needs a private mount: " << none->Reason.toStdString();
        EXPECT_EQ(std::get<int>(outcome), 0) << "1: no complete cache folder; 2: refused (see the line above)";
    }
}

TEST_F(NativePayloadCacheTest, FailedWritesLeaveNoStagingFolder)
{
    struct Case
    {
        const char* Name;
        std::function<void(FakePayload&)> Break;
        ErrorKind Kind;
        QString Message;
    };
    const QString prefix = QString::fromLatin1(NativePayloadBootstrap::ResourcePrefix);
    // A resource that is absent is invalid data. One that differs from its digest is found when
    // the cached library is checked, so it counts as an input/output error. Both names carry the
    // prefix, since the callback looks them up in full.
    const Case cases[] = {
        {"missing resource", [&](FakePayload& p) { p.Missing.append(prefix + Offscreen); }, ErrorKind::InvalidData,
         QStringLiteral("Не найден встроенный ресурс libqoffscreen.so.")},
        {"resource unlike its digest", [&](FakePayload& p) { p.Overrides.insert(prefix + Glx, "tampered"); }, ErrorKind::InputOutput,
         QStringLiteral("Не удалось проверить кешированную библиотеку libqxcb-glx-integration.so.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FakePayload broken;
        c.Break(broken);
        QString message;
        EXPECT_EQ(KindOf([&] { NativePayloadBootstrap::MaterializePayloadsIn(Base(), broken.Resources(), broken.Hashes()); }, &message),
                  c.Kind);
        EXPECT_EQ(message, c.Message);
        EXPECT_TRUE(Entries().isEmpty()) << Entries().join(u' ').toStdString();
    }
    // A failing file primitive (the second library's creation) cleans up the same way.
    Demo::Platform::Faults::FailNth(4);
    EXPECT_EQ(KindOf([&] { Materialize(); }), ErrorKind::InputOutput);
    // Cleared before the last call, which must succeed and so shows that the failed attempt left
    // nothing in its way.
    Demo::Platform::Faults::Clear();
    EXPECT_TRUE(Entries().isEmpty()) << Entries().join(u' ').toStdString();
    EXPECT_EQ(Materialize(), Normal());
}

TEST_F(NativePayloadCacheTest, ChecksReportUnreadableLibrariesAsErrors)
{
    Materialize();
    const QString offscreen = Normal() + QStringLiteral("/platforms/libqoffscreen.so");
    QFile::setPermissions(offscreen, QFileDevice::Permissions());
    // Root may open a file without any permission bits, so opening it is tried first; the case
    // cannot be produced under such rights.
    if (QFile(offscreen).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "running with rights that read any file";
    // A library that cannot be read is not reported as an incomplete folder: the check raises an
    // error instead of answering false.
    EXPECT_EQ(KindOf([&] { NativePayloadBootstrap::IsComplete(Normal(), m_payload.Hashes()); }), ErrorKind::AccessDenied);
}

} // namespace
} // namespace Velkaris::Testing
