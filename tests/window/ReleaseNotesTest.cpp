/*
 * Checks the release notes view from the bottom up: inline runs, then blocks, then the title of a
 * history entry, and at last the widgets built from them. The parsing tests are tables of input
 * and expected values compared as whole structures, so a wrong weight, size or colour fails as a
 * wrong text does. The widget tests click real buttons and replace the function that opens a page
 * with one that records the address.
 */
#include "WindowTestSupport.h"

#include "window/ReleaseNotes.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

namespace Velkaris::Testing {
namespace {

namespace View = Demo::ReleaseNotesView;
using View::MarkdownBlock;
using View::MarkdownRun;
using Kind = View::MarkdownBlockKind;
using Color = View::MarkdownColor;

// Sets the text alone; weight, font family and colour keep the defaults of MarkdownRun, which the
// parser must also produce for unformatted text.
MarkdownRun Plain(const QString& text)
{
    return MarkdownRun{text};
}
MarkdownRun Bold(const QString& text)
{
    return MarkdownRun{text, 600, {}, Color::Text};
}
MarkdownRun Code(const QString& text)
{
    return MarkdownRun{text, 400, View::CodeFamily, Color::Text};
}
// A link differs from plain text by its colour. The address is not part of the run, so the
// expected values cannot show it.
MarkdownRun Link(const QString& text)
{
    return MarkdownRun{text, 400, {}, Color::Accent};
}

TEST(ReleaseNotesMarkdownTest, InlineRunsOfOneLine)
{
    struct Case
    {
        const char* text;
        std::vector<MarkdownRun> runs;
    };
    // A marker formats only when it is closed and has something inside. "****" and "**open only"
    // therefore stay one plain run each with their asterisks, and "[a](b" keeps its brackets
    // because the address is never closed.
    const Case cases[] = {
        {"a **bold** b", {Plain("a "), Bold("bold"), Plain(" b")}},
        {"****", {Plain("****")}},
        {"**open only", {Plain("**open only")}},
        {"run `make` now", {Plain("run "), Code("make"), Plain(" now")}},
        {"``", {Plain("``")}},
        {"see [the page](https://x/y) too", {Plain("see "), Link("the page"), Plain(" too")}},
        {"[no link here", {Plain("[no link here")}},
        {"[a](b", {Plain("[a](b")}},
        // Formatting does not nest: the inside of a run stays as written.
        {"**a `b` c**", {Bold("a `b` c")}},
        {"`**x**`", {Code("**x**")}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(View::MarkdownRuns(QString::fromUtf8(c.text)), c.runs);
    }
}

TEST(ReleaseNotesMarkdownTest, BlocksOfTheNotes)
{
    // Paragraphs and list items share the size 13; for headings the size depends on the level and
    // is passed in.
    const auto paragraph = [](std::vector<MarkdownRun> runs) {
        return MarkdownBlock{Kind::Paragraph, 13, {}, std::move(runs)};
    };
    const auto heading = [](int size, const QString& text) {
        return MarkdownBlock{Kind::Heading, size, {}, {MarkdownRun{text, 600, {}, Color::Text}}};
    };
    const auto item = [](const QString& marker, std::vector<MarkdownRun> runs) {
        return MarkdownBlock{Kind::ListItem, 13, marker, std::move(runs)};
    };
    struct Case
    {
        std::optional<QString> text;
        std::vector<MarkdownBlock> blocks;
    };
    // Limits are tested from both sides: "#" gives size 17 and "##" 15, while five signs or a
    // missing space leave a paragraph; five digits before the dot make a list item, six do not.
    // Neighbouring lines join with one space, so "one\r\ntwo" becomes "one two", and a blank line
    // starts a new paragraph. Code fence lines vanish without splitting the paragraph around them.
    const Case cases[] = {
        {std::nullopt, {}},
        {QStringLiteral(" \r\n\t"), {}},
        {QStringLiteral("## Fixes"), {heading(15, QStringLiteral("Fixes"))}},
        {QStringLiteral("# Title"), {heading(17, QStringLiteral("Title"))}},
        {QStringLiteral("##### Five"), {paragraph({Plain(QStringLiteral("##### Five"))})}},
        {QStringLiteral("#Tight"), {paragraph({Plain(QStringLiteral("#Tight"))})}},
        {QStringLiteral("1. one"), {item(QStringLiteral("1."), {Plain(QStringLiteral("one"))})}},
        {QStringLiteral("12345. five digits"), {item(QStringLiteral("12345."), {Plain(QStringLiteral("five digits"))})}},
        {QStringLiteral("123456. six digits"), {paragraph({Plain(QStringLiteral("123456. six digits"))})}},
        {QStringLiteral("1a. letter"), {paragraph({Plain(QStringLiteral("1a. letter"))})}},
        {QStringLiteral("- dash\n* star\n+ plus"),
         {item(QStringLiteral("•"), {Plain(QStringLiteral("dash"))}), item(QStringLiteral("•"), {Plain(QStringLiteral("star"))}),
          item(QStringLiteral("•"), {Plain(QStringLiteral("plus"))})}},
        {QStringLiteral("-word"), {paragraph({Plain(QStringLiteral("-word"))})}},
        {QStringLiteral("one\r\ntwo\n\nthree"),
         {paragraph({Plain(QStringLiteral("one two"))}), paragraph({Plain(QStringLiteral("three"))})}},
        {QStringLiteral("before\n```\ncode line\n```\nafter"),
         {paragraph({Plain(QStringLiteral("before code line after"))})}},
        {QStringLiteral("text\n## Head\nmore"),
         {paragraph({Plain(QStringLiteral("text"))}), heading(15, QStringLiteral("Head")),
          paragraph({Plain(QStringLiteral("more"))})}},
        // A heading is semi-bold text colour throughout; a link in it keeps the accent.
        {QStringLiteral("## See [docs](u)"),
         {MarkdownBlock{Kind::Heading, 15, {}, {MarkdownRun{QStringLiteral("See "), 600, {}, Color::Text},
                                                MarkdownRun{QStringLiteral("docs"), 600, {}, Color::Accent}}}}},
        {QStringLiteral("- **New:** fast"), {item(QStringLiteral("•"), {Bold(QStringLiteral("New:")), Plain(QStringLiteral(" fast"))})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(View::MarkdownBlocks(c.text), c.blocks);
    }
}

TEST(ReleaseNotesMarkdownTest, HistoryTitles)
{
    struct Case
    {
        const char* body; // nullptr: no body
        const char* title;
    };
    // The title is the version, four spaces and the first sentence worth showing, with its
    // formatting and final dots removed. In "# Velkaris 1.2.3\n- Faster search. Also more." the
    // heading merely repeats the version, so the list item is used and cut at its first full stop,
    // which gives "Faster search". When nothing suitable is found, the version stands alone.
    const Case cases[] = {
        {nullptr, "1.2.3"},
        {"", "1.2.3"},
        {"## Что нового\nВыпуск для Linux x64.", "1.2.3"},
        {"# Velkaris 1.2.3\n- Faster search. Also more.", "1.2.3    Faster search"},
        {"Fixed the `tail` crash...", "1.2.3    Fixed the tail crash"},
        {"See [the page](https://x) for details.", "1.2.3    See the page for details"},
        // A leading link line and the plain lines after it introduce the notes.
        {"[Download](https://x)\nIntro text\n1. numbered\n### Новые возможности\n* **Themes** arrive", "1.2.3    Themes arrive"},
        {"**[Download](https://x)**\nplain\n## Big change. Details", "1.2.3    Big change"},
        {"[Only](link)\nplain text", "1.2.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body ? c.body : "<none>");
        // A null body becomes an absent optional rather than a string, which is the form notes
        // without a text take.
        const Demo::Update::ReleaseNotes notes{QStringLiteral("1.2.3"), QString(),
                                               c.body ? std::optional<QString>(QString::fromUtf8(c.body)) : std::nullopt};
        EXPECT_EQ(View::ReleaseHistoryTitle(notes), QString::fromUtf8(c.title));
    }
}

TEST(ReleaseNotesMarkdownTest, ReleasePageGuard)
{
    struct Case
    {
        std::optional<QString> address;
        bool opens;
    };
    // The scheme must be https and the host may be in any letter case, but the path is
    // case-sensitive. A user name, a port or ".." segments lead to a refusal even when the rest of
    // the address matches.
    const Case cases[] = {
        {QStringLiteral("https://github.com/Tolvek/Velkaris/releases/tag/v1.2.3"), true},
        {QStringLiteral("https://GITHUB.com/Tolvek/Velkaris/releases/tag/v1.2.3"), true},
        {QStringLiteral("http://github.com/Tolvek/Velkaris/releases/tag/v1.2.3"), false},
        {QStringLiteral("https://example.com/Tolvek/Velkaris/releases/tag/v1.2.3"), false},
        {QStringLiteral("https://github.com/Other/Velkaris/releases/tag/v1.2.3"), false},
        {QStringLiteral("https://github.com/tolvek/velkaris/releases/tag/v1.2.3"), false},
        {QStringLiteral("/Tolvek/Velkaris/releases/tag/v1.2.3"), false},
        {QStringLiteral("https://github.com/Tolvek/Velkaris/releases/../../../evil"), false},
        {QStringLiteral("https://user@github.com/Tolvek/Velkaris/releases/tag/v1"), false},
        {QStringLiteral("https://github.com:8443/Tolvek/Velkaris/releases/tag/v1"), false},
        {QString(), false},
        {std::nullopt, false},
    };
    std::vector<QUrl> opened;
    View::SetReleasePageOpener([&opened](const QUrl& url) { opened.push_back(url); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(View::IsOpenableReleasePage(c.address), c.opens);
        opened.clear();
        // The button is built for refused addresses too, so the refusal has to happen on the
        // click. The test owns the button, as it is created without a parent.
        std::unique_ptr<QPushButton> button(View::ReleasePageButton(c.address));
        EXPECT_EQ(button->text(), QStringLiteral("Открыть выпуск на GitHub"));
        button->click();
        // Must be an ASSERT, because front() below needs an element.
        ASSERT_EQ(opened.size(), c.opens ? 1u : 0u);
        if (c.opens) {
            EXPECT_EQ(opened.front(), QUrl(*c.address));
        }
    }
    // The opener refers to the local vector and must not stay installed after the test.
    View::SetReleasePageOpener(nullptr);
}

TEST(ReleaseNotesMarkdownTest, CollapsedHistoryEntryIsBuiltOnFirstExpansionOnly)
{
    const Demo::Update::ReleaseNotes notes{QStringLiteral("2.0.0"), QStringLiteral("https://github.com/Tolvek/Velkaris/releases/tag/v2.0.0"),
                                           QStringLiteral("## Что нового\n- Темы")};
    std::unique_ptr<QWidget> collapsed(View::BuildReleaseHistoryItem(notes, false));
    // Searches the tree again on each call, so it counts the content widgets that exist at that
    // moment.
    const auto contents = [&collapsed] {
        return collapsed->findChildren<QWidget*>(QStringLiteral("ReleaseHistoryContent")).size();
    };
    // A collapsed entry has no content widget at all, not a hidden one; the first click creates
    // it.
    EXPECT_EQ(contents(), 0);
    auto* header = collapsed->findChild<QToolButton*>(QStringLiteral("ReleaseHistoryHeader"));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->accessibleName(), QStringLiteral("2.0.0    Темы"));
    header->click();
    EXPECT_EQ(contents(), 1);
    QWidget* built = collapsed->findChild<QWidget*>(QStringLiteral("ReleaseHistoryContent"));
    // Two clicks collapse and expand the entry again. The count of 1 and the same pointer prove
    // that the content was kept, neither rebuilt nor doubled.
    header->click();
    header->click();
    EXPECT_EQ(contents(), 1);
    EXPECT_EQ(collapsed->findChild<QWidget*>(QStringLiteral("ReleaseHistoryContent")), built);

    // With true the content exists straight away and no click is needed.
    std::unique_ptr<QWidget> expanded(View::BuildReleaseHistoryItem(
        Demo::Update::ReleaseNotes{QStringLiteral("1.0.0"), QString(), std::nullopt}, true));
    QWidget* body = expanded->findChild<QWidget*>(QStringLiteral("ReleaseHistoryContent"));
    ASSERT_TRUE(body);
    QStringList texts;
    for (QLabel* label : body->findChildren<QLabel*>())
        texts.append(label->accessibleName());
    // Without a body, the one label inside the content is the replacement text.
    EXPECT_EQ(texts, QStringList{View::MissingNotesText});
    // The page button is present even when there are no notes to show.
    EXPECT_TRUE(body->findChild<QPushButton*>(QStringLiteral("ReleasePageButton")));
}

} // namespace
} // namespace Velkaris::Testing
