#include "tools/TerminalScreen.h"

#include <gtest/gtest.h>

#include <string>

using Velkaris::Demo::Tools::TerminalScreen;

namespace {

// Feeds the bytes in pieces of `step` (0: at once) and returns all text after the finish.
std::string Render(const std::string& bytes, std::size_t step = 0, int rows = 5, int columns = 20)
{
    TerminalScreen screen(rows, columns);
    if (step == 0)
        step = bytes.size() ? bytes.size() : 1;
    for (std::size_t i = 0; i < bytes.size(); i += step)
        screen.Feed(bytes.data() + i, std::min(step, bytes.size() - i));
    screen.Finish();
    return screen.TakeOutput();
}

std::string PlainLines(int from, int to)
{
    std::string text;
    for (int i = from; i <= to; ++i)
        text += std::to_string(i) + "\r\n";
    return text;
}

std::string Lines(int from, int to)
{
    std::string text;
    for (int i = from; i <= to; ++i)
        text += std::to_string(i) + "\n";
    return text;
}

// Repeated 'x's and a tail: (building these with + trips a false warning of the compiler).
std::string Xs(std::size_t count, const std::string& tail)
{
    std::string text(count, 'x');
    text += tail;
    return text;
}

struct ScreenCase
{
    const char* Name;
    std::string Bytes;
    std::string Expected;
};

TEST(TerminalScreen, WritesTheTextOfFinalRowsWithoutEscapes)
{
    const ScreenCase cases[] = {
        {"colour escapes", "\x1b[31mred\x1b[0m\r\n", "red\n"},
        {"carriage return overwrites", "a\rb\r\n", "b\n"},
        {"trailing blanks dropped", "ab   \r\n", "ab\n"},
        {"soft wrap joined", Xs(25, "\r\n"), Xs(25, "\n")},
        {"wrap keeps inner blanks", Xs(19, "  y\r\n"), Xs(19, "  y\n")},
        {"line as wide as the screen is no wrap", Xs(20, "\r\nnext\r\n"), Xs(20, "\nnext\n")},
        {"erase to end of line", "abcdef\r\x1b[3C\x1b[K\r\n", "abc\n"},
        {"cursor back and rewrite", "abc\x1b[2Dz\r\n", "azc\n"},
        {"title sequence hidden", "\x1b]0;title\x07text\r\n", "text\n"},
        {"Cyrillic", "Привет\r\n", "Привет\n"},
        {"last row without line end", "one\r\ntwo", "one\ntwo\n"},
        {"clear screen then text", "old\r\n\x1b[H\x1b[2Jnew\r\n", "old\nnew\n"},
        {"many rows scroll through", Lines(1, 12), Lines(1, 12)},
    };
    for (const ScreenCase& c : cases) {
        std::string bytes = c.Bytes;
        // The line discipline turns "\n" into CR LF; the cases above that use a bare "\n"
        // stand for that.
        if (bytes.find('\r') == std::string::npos) {
            std::string converted;
            for (char ch : bytes)
                converted += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
            bytes = converted;
        }
        EXPECT_EQ(Render(bytes), c.Expected) << c.Name;
        EXPECT_EQ(Render(bytes, 1), c.Expected) << c.Name << " (byte by byte)";
    }
}

TEST(TerminalScreen, PlainRunsComeOutLikeRowsThatScrolledThrough)
{
    // Runs long enough to go around the screen model, after text the model holds, split at
    // every kind of boundary.
    const std::string head = "\x1b[1mhead\x1b[0m\r\npartial ";
    const std::string run = PlainLines(1, 400);
    const std::string expected = "head\npartial 1\n" + Lines(2, 400) + "tail\n";
    for (std::size_t step : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(64), std::size_t(333)})
        EXPECT_EQ(Render(head + run + "tail", step), expected) << "step " << step;
    // Lines as wide as the screen wrap; the plain path must not swallow them.
    const std::string wide = PlainLines(1, 10) + std::string(30, 'w') + "\r\n" + PlainLines(11, 20);
    EXPECT_EQ(Render(wide, 4), Lines(1, 10) + std::string(30, 'w') + "\n" + Lines(11, 20));
}

TEST(TerminalScreen, SplitUtf8ComesOutWhole)
{
    const std::string text = "ёжик 漢字 🙂\r\n";
    for (std::size_t step = 1; step <= 4; ++step)
        EXPECT_EQ(Render(text, step), "ёжик 漢字 🙂\n") << "step " << step;
}

TEST(TerminalScreen, ThePromptRowIsWrittenOnceAndContinued)
{
    TerminalScreen screen(5, 40);
    const std::string prompt = "Имя? ";
    screen.Feed(prompt.data(), prompt.size());
    EXPECT_EQ(screen.TakeOutput(), "") << "the cursor's row waits for a quiet moment";
    screen.FlushCursorLine();
    EXPECT_EQ(screen.TakeOutput(), "Имя? ");
    screen.FlushCursorLine();
    EXPECT_EQ(screen.TakeOutput(), "") << "nothing new: nothing repeated";

    // The view echoed the answer with its own line break; the program's line end adds none.
    screen.NoteLineEndedByViewer();
    const std::string after = "\r\nHello\r\n";
    screen.Feed(after.data(), after.size());
    EXPECT_EQ(screen.TakeOutput(), "Hello\n");

    // Without the view's line break, a continued prompt row only adds what is new.
    const std::string more = "Password:";
    screen.Feed(more.data(), more.size());
    screen.FlushCursorLine();
    const std::string rest = " ok\r\n";
    screen.Feed(rest.data(), rest.size());
    screen.Finish();
    EXPECT_EQ(screen.TakeOutput(), "Password: ok\n");
}

TEST(TerminalScreen, ARewrittenPromptRowStartsANewLine)
{
    TerminalScreen screen(5, 40);
    const std::string first = "10%";
    screen.Feed(first.data(), first.size());
    screen.FlushCursorLine();
    const std::string second = "\r20%\r\n";
    screen.Feed(second.data(), second.size());
    EXPECT_EQ(screen.TakeOutput(), "10%\n20%\n");
}

} // namespace
