/*
 * Checks how the reference stored in a tab becomes a file path, and what is verified before the
 * file's text is handed out. ResolveAnyDraftReference chooses a folder by the prefix and refuses
 * what would leave it; the tables run it through Resolve, which turns a path or a refusal into one
 * comparable string. The tests after that use tabs with such references to cover length, hash,
 * size limit and decoding. The last two tests need no profile: they check how errors are classed
 * and which references count as primary drafts.
 */
#include "SessionProfile.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Velkaris::Demo;
using namespace Velkaris::Testing;
using Platform::Error;
using Platform::ErrorKind;

namespace {

// The leading "!" is the mark Resolve puts before a refusal, so these can stand in the same column
// as expected paths.
const QString BadReference = QStringLiteral("!Некорректная ссылка на черновик.");
const QString BadLegacy = QStringLiteral("!Некорректная legacy-ссылка на черновик.");
const QString LegacyOff = QStringLiteral("!Legacy profile disabled by VELKARIS_PROFILE_DIR.");

// The resolved path with the temporary folder replaced by "~", or "!" + the refusal.
QString Resolve(const StorageService& store, const QString& base, const QString& reference)
{
    try {
        QString path = store.Sessions().ResolveAnyDraftReference(reference);
        // The slash in the comparison keeps a neighbouring folder whose name merely begins like
        // the base from being shortened. A path outside the base comes back in full and so matches
        // no "~" expectation.
        if (path.startsWith(base + u'/'))
            path = u'~' + path.mid(base.size());
        return path;
    } catch (const Error& error) {
        // Checked here for every refusal, so the tables only need to list the message.
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData) << reference.toStdString();
        return u'!' + error.Message();
    }
}

// The views own no text. They point to literals and to the constants above, which outlive the
// table.
struct ReferenceCase
{
    QStringView reference;
    QStringView expected;
};

TEST(DraftReferences, Grammar)
{
    // What counts is where a path ends up, not whether it contains "..":
    // "checkpoint-1/../checkpoint-2/x" stays below the session folder and is accepted, while
    // "checkpoint-1/../../drafts/x" leaves it and is refused, although it leads to the drafts
    // folder. The two prefixed forms are stricter and take no extra folder level. A backslash is
    // refused in all three forms.
    const ReferenceCase cases[] = {
        // "standalone/": a bare file name of the drafts folder.
        {u"standalone/session-1-AB.txt", u"~/zeth-demo/drafts/session-1-AB.txt"},
        {u"standalone/closed-7-ab.txt.bak", u"~/zeth-demo/drafts/closed-7-ab.txt.bak"},
        {u"standalone/a b", u"~/zeth-demo/drafts/a b"},
        {u"standalone/", BadReference},
        {u"standalone/sub/file.txt", BadReference},
        {u"standalone/..", BadReference},
        {u"standalone/.", BadReference},
        {u"standalone//etc/passwd", BadReference},
        {u"standalone/a\\b.txt", BadReference},
        {u"standalone/..\\..\\x", BadReference},
        // "legacy/": an old checkpoint folder and one of its draft files.
        {u"legacy/checkpoint-1/draft-0.txt", u"~/session/checkpoint-1/draft-0.txt"},
        {u"legacy/checkpoint-abc/closed-draft-12.txt", u"~/session/checkpoint-abc/closed-draft-12.txt"},
        {u"legacy/checkpoint-1/closed-0.txt", BadLegacy},
        {u"legacy/checkpoint-1/x/draft-0.txt", BadLegacy},
        {u"legacy/checkpoint-1", BadLegacy},
        {u"legacy/other/draft-0.txt", BadLegacy},
        {u"legacy/checkpoint-1/", BadLegacy},
        {u"legacy//draft-0.txt", BadLegacy},
        {u"legacy/checkpoint-1/draft-0\\..\\x", BadLegacy},
        {u"legacy/checkpoint-\\../draft-0.txt", BadLegacy},
        // Anything else: a path below the data root's session folder.
        {u"checkpoint-1/draft-0.txt", u"~/zeth-demo/session/checkpoint-1/draft-0.txt"},
        {u"checkpoint-1/../checkpoint-2/x", u"~/zeth-demo/session/checkpoint-2/x"},
        {u"checkpoint-1/../../drafts/x", BadReference},
        {u"..", BadReference},
        {u".", BadReference},
        {u"", BadReference},
        {u"/etc/passwd", BadReference},
        {u"checkpoint-1\\draft-0.txt", BadReference},
        // Prefixes are case-sensitive: these are paths below the session folder.
        {u"Standalone/x.txt", u"~/zeth-demo/session/Standalone/x.txt"},
        {u"LEGACY/checkpoint-1/draft-0.txt", u"~/zeth-demo/session/LEGACY/checkpoint-1/draft-0.txt"},
    };
    // Legacy references are enabled by false. The test creates none of the files it names, so an
    // accepted path says nothing about whether the file exists.
    SessionProfile profile(false);
    for (const ReferenceCase& c : cases) {
        const QString reference = c.reference.toString();
        EXPECT_EQ(Resolve(profile.store, profile.temp.Path(), reference), c.expected.toString())
            << reference.toStdString();
    }

    // NUL would cut the path short where the kernel reads it.
    const QString withNul[] = {QStringLiteral("standalone/a") + QChar(0) + QStringLiteral("b"),
                               QStringLiteral("checkpoint-1/a") + QChar(0)};
    for (const QString& reference : withNul)
        EXPECT_EQ(Resolve(profile.store, profile.temp.Path(), reference), BadReference);
    // The refusal keeps the message of its own form, as in the table.
    EXPECT_EQ(Resolve(profile.store, profile.temp.Path(), QStringLiteral("legacy/checkpoint-1/draft-") + QChar(0)), BadLegacy);
}

TEST(DraftReferences, LegacyReferencesRefusedWhenImportIsOff)
{
    // True switches the legacy folder off. "legacy/x/y/z" and "legacy/" are malformed as well, yet
    // give the same message, so the switch is tested before the form of the reference.
    SessionProfile profile(true);
    for (const char* reference : {"legacy/checkpoint-1/draft-0.txt", "legacy/x/y/z", "legacy/"})
        EXPECT_EQ(Resolve(profile.store, profile.temp.Path(), QString::fromLatin1(reference)), LegacyOff) << reference;
}

TEST(DraftReferences, SymbolicLinksAreRefused)
{
    SessionProfile profile;
    WriteFileBytes(profile.temp.File(QStringLiteral("outside.txt")), "secret");
    // Asserted, because without the link the refusal below would have nothing to refuse. The
    // target lies outside the data root, while the link's own name is a well-formed draft name.
    ASSERT_EQ(::symlink(Platform::PathBytes(profile.temp.File(QStringLiteral("outside.txt"))).constData(),
                        Platform::PathBytes(profile.DraftFile(QStringLiteral("link.txt"))).constData()), 0);
    QDir().mkpath(profile.temp.File(QStringLiteral("elsewhere")));
    // Here the link is a folder in the middle of the path. The file named below it does not exist,
    // so the refusal comes from the link and not from the last part of the path.
    ASSERT_EQ(::symlink(Platform::PathBytes(profile.temp.File(QStringLiteral("elsewhere"))).constData(),
                        Platform::PathBytes(profile.SessionFile(QStringLiteral("checkpoint-9"))).constData()), 0);
    const QString linkMessage = QStringLiteral("!Ссылка на черновик проходит через символьную ссылку.");
    EXPECT_EQ(Resolve(profile.store, profile.temp.Path(), QStringLiteral("standalone/link.txt")), linkMessage);
    EXPECT_EQ(Resolve(profile.store, profile.temp.Path(), QStringLiteral("checkpoint-9/manifest.json")), linkMessage);

    SessionTab tab = SessionProfile::PlainTab(1);
    tab.DraftRef = QStringLiteral("standalone/link.txt");
    // Resolving this reference throws, but the validity check answers false, so callers need not
    // catch anything.
    EXPECT_FALSE(profile.store.Sessions().IsValidDraft(tab, {}, true));
}

TEST(DraftReferences, PathAndLength)
{
    SessionProfile profile;
    const SessionTab tab = profile.DraftTab(3, "hello");
    // 11 is the length of "standalone/"; what follows it is the file name in the drafts folder.
    EXPECT_EQ(profile.store.Sessions().GetDraftPath(tab), DraftsFolder(profile.store.DataRoot()) + u'/' + tab.DraftRef->mid(11));
    EXPECT_EQ(profile.store.Sessions().GetDraftLength(tab), 5);

    // No value, an empty string and spaces alone all mean "no draft".
    for (const std::optional<QString>& blank : {std::optional<QString>(), std::optional<QString>(QString()),
                                                std::optional<QString>(QStringLiteral("  "))}) {
        // The copy keeps the hash of the original tab, so the blank reference alone decides that
        // there is no draft.
        const SessionTab none = Platform::With(tab, [&](SessionTab& t) { t.DraftRef = blank; });
        EXPECT_EQ(profile.store.Sessions().GetDraftPath(none), std::nullopt);
        EXPECT_EQ(profile.store.Sessions().GetDraftLength(none), 0);
        EXPECT_EQ(profile.store.Sessions().LoadDraft(none, {}), std::nullopt);
    }
    const SessionTab missing = Platform::With(tab, [](SessionTab& t) { t.DraftRef = QStringLiteral("standalone/gone.txt"); });
    // A draft that is named but missing is an error, unlike a blank reference, whose length is 0.
    // Otherwise a lost file would look like an empty draft.
    try {
        profile.store.Sessions().GetDraftLength(missing);
        FAIL() << "a missing draft has no length";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::FileNotFound);
    }
}

TEST(DraftReferences, LoadChecksHashLimitAndEncoding)
{
    SessionProfile profile;
    const QString tooLarge = QStringLiteral("Черновик больше 8 МиБ. Используйте GetDraftPath для потокового чтения.");

    // The stored hash may be in either case; a byte-order mark stays in the text.
    SessionTab tab = profile.DraftTab(1, "\xEF\xBB\xBF" "Привет\r\n");
    // The hash is turned to lower case before loading, so an exact text comparison with a freshly
    // computed one would fail here.
    tab.DraftSha256 = tab.DraftSha256->toLower();
    EXPECT_EQ(profile.store.Sessions().LoadDraft(tab, {}), QStringLiteral("\uFEFFПривет\r\n"));

    // The file is untouched and only the recorded hash is wrong; the two cannot be told apart when
    // loading, so the message speaks of a damaged draft.
    const SessionTab altered = Platform::With(tab, [](SessionTab& t) { t.DraftSha256 = Platform::Sha256Hex("other"); });
    try {
        profile.store.Sessions().LoadDraft(altered, {});
        FAIL() << "an altered draft loads";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
        EXPECT_EQ(error.Message(), QStringLiteral("Черновик повреждён."));
    }

    // Invalid UTF-8 passes the hash test and then fails to decode.
    const SessionTab invalid = profile.DraftTab(2, "ab\xC3\x28");
    // C3 opens a two-byte sequence, but 28 is a plain "(" and cannot continue it. The different
    // error kind tells this case from a hash mismatch.
    try {
        profile.store.Sessions().LoadDraft(invalid, {});
        FAIL() << "invalid UTF-8 decodes";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Argument);
    }

    // Exactly 8 MiB loads; one byte more only when the caller lifts the limit.
    const QByteArray limit(SessionCheckpointStore::DraftLoadLimit, 'a');
    // The text is plain ASCII, so one byte gives one character and the loaded size can be compared
    // with the byte limit directly.
    const SessionTab atLimit = profile.DraftTab(3, limit);
    EXPECT_EQ(profile.store.Sessions().LoadDraft(atLimit, {})->size(), SessionCheckpointStore::DraftLoadLimit);
    const SessionTab over = profile.DraftTab(4, limit + 'b');
    try {
        profile.store.Sessions().LoadDraft(over, {});
        FAIL() << "a draft over 8 MiB loads";
    } catch (const Error& error) {
        // The kind differs from that of a damaged draft: the content may be in order, and the
        // message points to reading it as a stream.
        EXPECT_EQ(error.Kind(), ErrorKind::InputOutput);
        EXPECT_EQ(error.Message(), tooLarge);
    }
    // The third argument lifts the limit; the same tab that was refused above now loads in full.
    EXPECT_EQ(profile.store.Sessions().LoadDraft(over, {}, true)->size(), SessionCheckpointStore::DraftLoadLimit + 1);
}

TEST(DraftReferences, ErrorClasses)
{
    struct Case
    {
        ErrorKind kind;
        bool invalidCheckpoint;
        bool readFailure;
    };
    // Every kind that counts as a read failure also makes the checkpoint invalid, but not the
    // other way round. A missing file or broken content is invalid without being a read failure,
    // while a locked file or denied access is both. Cancellation is neither, so stopping a load
    // does not make a checkpoint look damaged.
    const Case cases[] = {
        {ErrorKind::InputOutput, true, true},       {ErrorKind::LockViolation, true, true},
        {ErrorKind::EndOfStream, true, true},       {ErrorKind::FileNotFound, true, false},
        {ErrorKind::DirectoryNotFound, true, false}, {ErrorKind::AccessDenied, true, true},
        {ErrorKind::Security, true, true},          {ErrorKind::InvalidData, true, false},
        {ErrorKind::Json, true, false},             {ErrorKind::InvalidOperation, true, false},
        {ErrorKind::Format, true, false},           {ErrorKind::Argument, true, false},
        {ErrorKind::ArgumentNull, true, false},     {ErrorKind::NotSupported, true, false},
        {ErrorKind::Cancelled, false, false},       {ErrorKind::KeyNotFound, false, false},
        {ErrorKind::OperatingSystem, false, false}, {ErrorKind::Cryptographic, false, false},
    };
    for (const Case& c : cases) {
        const Error error(c.kind, QStringLiteral("x"));
        EXPECT_EQ(SessionCheckpointStore::IsInvalidCheckpointException(error), c.invalidCheckpoint) << int(c.kind);
        EXPECT_EQ(SessionCheckpointStore::IsCheckpointReadFailure(error), c.readFailure) << int(c.kind);
    }
    // An exception that is not the platform's Error falls in neither group, so it is not taken for
    // a bad checkpoint.
    EXPECT_FALSE(SessionCheckpointStore::IsInvalidCheckpointException(std::runtime_error("x")));
}

TEST(DraftReferences, PrimaryDraft)
{
    struct Case
    {
        const char* reference;
        bool hasHash;
        bool primary;
    };
    // A primary draft needs all of these: the "standalone/" prefix and the ".txt" ending in
    // exactly this case, and a recorded hash. A ".bak" copy and drafts inside checkpoint folders
    // do not qualify, even with a hash.
    const Case cases[] = {
        {"standalone/session-1-AB.txt", true, true},
        {"standalone/closed-1-AB.txt", true, true},
        {"standalone/session-1-AB.txt", false, false},
        {"standalone/session-1-AB.txt.bak", true, false},
        {"Standalone/session-1-AB.txt", true, false},
        {"standalone/session-1-AB.TXT", true, false},
        {"legacy/checkpoint-1/draft-0.txt", true, false},
        {"checkpoint-1/draft.txt", true, false},
    };
    for (const Case& c : cases) {
        SessionTab tab;
        tab.DraftRef = QString::fromLatin1(c.reference);
        // "AB" repeats the hash part of the file names in the table. Without it the field stays
        // empty, which is the only difference between the first and the third case.
        if (c.hasHash)
            tab.DraftSha256 = QStringLiteral("AB");
        EXPECT_EQ(SessionCheckpointStore::HasPrimaryDraft(tab), c.primary) << c.reference << ' ' << c.hasHash;
    }
}

} // namespace
