/*
 * Turns a terminal's output bytes into plain text lines, and keeps a grid of the screen plus a
 * ring of rows that have scrolled off it. Feed passes bytes through FeedModel to libvterm, whose
 * callbacks change the grid and the cursor; rows the cursor has left go through EmitRowText and
 * EmitFinalLine into m_output, where TakeOutput collects them. Long runs of plain lines take a
 * shortcut past libvterm. m_emittedRows ties the paths together: it counts the rows at the top of
 * the screen whose text has been dealt with. FlushCursorLine writes an unfinished line early and
 * remembers it in m_partial, and Finish has to come after the last Feed.
 */
#include "tools/TerminalScreen.h"

#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace Velkaris::Demo::Tools {

namespace {

// Encodes one code point by its range, so U+20AC gives E2 82 AC: 0x20AC >> 12 is 2, the next six
// bits are 2 and the last six are 0x2C. Values from 0x110000 up add nothing.
void AppendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out.push_back(char(code));
    } else if (code < 0x800) {
        out.push_back(char(0xC0 | (code >> 6)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(char(0xE0 | (code >> 12)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x110000) {
        out.push_back(char(0xF0 | (code >> 18)));
        out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    }
}

void TrimTrailingBlanks(std::string& text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
}

// Counts code points by skipping continuation bytes (10xxxxxx): "é" is two bytes and counts once.
std::size_t Utf8Length(const std::string& text)
{
    std::size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Printable ASCII takes one byte and one column, so for runs of these bytes a length in bytes is
// also a width in columns. Feed and PlainLinesPrefix rely on that.
bool IsPlainByte(unsigned char c)
{
    return c >= 0x20 && c < 0x7F;
}

} // namespace

// The functions libvterm calls while it parses. The user pointer is the TerminalScreen given to
// vterm_state_set_callbacks. A result of 1 says the event was handled; 0 from ScrollRect makes
// libvterm do the scroll through MoveRect and Erase.
struct TerminalScreen::Callbacks
{
    static TerminalScreen& Of(void* user) { return *static_cast<TerminalScreen*>(user); }

    static int PutGlyph(VTermGlyphInfo* info, VTermPos position, void* user)
    {
        TerminalScreen& self = Of(user);
        if (position.row < 0 || position.row >= self.m_rows || position.col < 0 || position.col >= self.m_columns)
            return 1;
        Row& row = self.m_grid[std::size_t(position.row)];
        // A row continues the one above only if the glyph before this one filled that row's last
        // column. With 120 columns, a glyph at row 4, column 119 sets m_wrapPending and m_wrapRow
        // = 4, and the next one at row 5, column 0 marks row 5 as Continued.
        if (position.col == 0)
            row.Continued = self.m_wrapPending && position.row == self.m_wrapRow + 1;
        row.Cells[std::size_t(position.col)] = info->chars[0] ? char32_t(info->chars[0]) : U' ';
        // The further columns of a wide character hold -1: RowText skips them and ReadRing reports
        // them as trailing halves.
        for (int i = 1; i < info->width && position.col + i < self.m_columns; ++i)
            row.Cells[std::size_t(position.col + i)] = char32_t(-1);
        self.m_wrapPending = position.col + info->width >= self.m_columns;
        self.m_wrapRow = position.row;
        return 1;
    }

    static int MoveCursor(VTermPos position, VTermPos, int, void* user)
    {
        TerminalScreen& self = Of(user);
        const bool down = position.row > self.m_cursorRow;
        // The position has to be stored first, because FinalizeAboveCursor works from m_cursorRow.
        self.m_cursorRow = position.row;
        self.m_cursorColumn = position.col;
        // Rows the cursor has left downwards are final now, before anything can erase them.
        if (down)
            self.FinalizeAboveCursor();
        // The cursor waiting at the last column after it was filled is no movement.
        if (!(position.row == self.m_wrapRow && position.col == self.m_columns - 1))
            self.m_wrapPending = false;
        // The cursor went back into rows already written: what is written there now is new.
        if (position.row < self.m_emittedRows)
            self.m_emittedRows = position.row;
        return 1;
    }

    // A positive downward count moves the content up, a negative one moves it down. The grid, the
    // wrap row and m_emittedRows have to shift together, or later rows would be written twice or
    // lost.
    static int ScrollRect(VTermRect rect, int downward, int rightward, void* user)
    {
        TerminalScreen& self = Of(user);
        const bool wholeRows = rect.start_col == 0 && rect.end_col == self.m_columns;
        if (rightward != 0 || !wholeRows)
            return 0; // done as moves and erasures
        const int height = rect.end_row - rect.start_row;
        if (downward > 0) {
            // A scroll by more than the region's height clears the region; without the limit the
            // rotation would run past its end.
            const int count = std::min(downward, height);
            // Rows leaving the top of the whole screen are final, and go into the ring.
            if (rect.start_row == 0 && self.m_savedGrid.empty())
                for (int row = 0; row < count; ++row) {
                    if (rect.end_row == self.m_rows) {
                        // TakePlainLines has put these rows into the ring already, so their
                        // scrolling is only counted down here.
                        if (self.m_ringPushedAhead > 0)
                            --self.m_ringPushedAhead;
                        else
                            self.PushScrollback(self.m_grid[std::size_t(row)].Cells);
                    }
                    // m_emittedRows counts from the top, so a written row that leaves lowers it by
                    // one. With 2 rows written and a scroll by 3, rows 0 and 1 bring it down to 0
                    // and row 2 is written now.
                    if (self.m_emittedRows > 0) {
                        --self.m_emittedRows; // its text went out when the cursor left it
                        continue;
                    }
                    // This looks at the next row's flag, which is why the text is taken before the
                    // rows are rotated.
                    const bool continues = row + 1 < self.m_rows && self.m_grid[std::size_t(row + 1)].Continued;
                    self.EmitRowText(self.RowText(row), continues);
                }
            const auto first = self.m_grid.begin() + rect.start_row;
            // Rotation brings the departed rows to the bottom of the region, where they are
            // cleared and used again as the new blank rows.
            std::rotate(first, first + count, self.m_grid.begin() + rect.end_row);
            for (int row = rect.end_row - count; row < rect.end_row; ++row)
                self.ClearRow(self.m_grid[std::size_t(row)]);
            // The filled row has moved up with the rest. When a glyph fills row 23 and the wrap
            // scrolls by one, m_wrapRow becomes 22, so the next glyph on row 23 still counts as a
            // continuation.
            if (self.m_wrapRow >= rect.start_row && self.m_wrapRow < rect.end_row)
                self.m_wrapRow -= count;
        } else if (downward < 0) {
            const int count = std::min(-downward, height);
            const auto first = self.m_grid.begin() + rect.start_row;
            std::rotate(first, self.m_grid.begin() + rect.end_row - count, self.m_grid.begin() + rect.end_row);
            for (int row = rect.start_row; row < rect.start_row + count; ++row)
                self.ClearRow(self.m_grid[std::size_t(row)]);
            self.m_wrapPending = false;
        }
        // The top row of the screen has no row above it to continue. The beginning of a long line
        // that scrolled away from there waits in m_wrapped.
        if (rect.start_row < self.m_rows)
            self.m_grid[std::size_t(rect.start_row)].Continued &= rect.start_row > 0;
        return 1;
    }

    static int MoveRect(VTermRect destination, VTermRect source, void* user)
    {
        TerminalScreen& self = Of(user);
        const int width = source.end_col - source.start_col;
        // Source and destination may overlap, so the cells are copied out in full before the first
        // one is replaced.
        std::vector<std::u32string> copied;
        for (int row = source.start_row; row < source.end_row; ++row)
            copied.push_back(self.m_grid[std::size_t(row)].Cells.substr(std::size_t(source.start_col), std::size_t(width)));
        for (int i = 0; i < int(copied.size()); ++i)
            self.m_grid[std::size_t(destination.start_row + i)].Cells.replace(std::size_t(destination.start_col),
                                                                            std::size_t(width), copied[std::size_t(i)]);
        return 1;
    }

    // Erased cells become 0 rather than a space: RowText shows both as a blank, but PushScrollback
    // can drop the zeros at a row's end.
    static int Erase(VTermRect rect, int, void* user)
    {
        TerminalScreen& self = Of(user);
        for (int row = rect.start_row; row < rect.end_row; ++row) {
            Row& target = self.m_grid[std::size_t(row)];
            for (int column = rect.start_col; column < rect.end_col; ++column)
                target.Cells[std::size_t(column)] = 0;
            if (rect.start_col == 0 && rect.end_col == self.m_columns)
                target.Continued = false;
        }
        return 1;
    }

    static int SetTermProp(VTermProp property, VTermValue* value, void* user)
    {
        TerminalScreen& self = Of(user);
        if (property == VTERM_PROP_ALTSCREEN) {
            const bool on = value->boolean != 0;
            // The check on m_savedGrid makes a repeated switch harmless: a second "on" would
            // otherwise save the alternate screen over the main one. While the saved grid exists,
            // ScrollRect sends no rows to the ring or the output.
            if (on && self.m_savedGrid.empty()) {
                self.m_savedGrid = self.m_grid;
                for (Row& row : self.m_grid)
                    self.ClearRow(row);
            } else if (!on && !self.m_savedGrid.empty()) {
                self.m_grid = std::exchange(self.m_savedGrid, {});
            }
            self.m_alternateScreen = on;
        }
        return 1;
    }

    // Pen setup and the bell are accepted without effect, since the output is text alone.
    static int Accept(void*) { return 1; }
};

TerminalScreen::TerminalScreen(int rows, int columns) : m_rows(rows), m_columns(columns)
{
    m_grid.resize(std::size_t(rows));
    for (Row& row : m_grid)
        ClearRow(row);
    m_term = vterm_new(rows, columns);
    vterm_set_utf8(m_term, 1);
    m_state = vterm_obtain_state(m_term);
    // libvterm keeps the pointer to this table, so it has to outlive the constructor.
    static const VTermStateCallbacks callbacks = [] {
        VTermStateCallbacks c {};
        c.putglyph = &Callbacks::PutGlyph;
        c.movecursor = &Callbacks::MoveCursor;
        c.scrollrect = &Callbacks::ScrollRect;
        c.moverect = &Callbacks::MoveRect;
        c.erase = &Callbacks::Erase;
        c.initpen = &Callbacks::Accept;
        c.settermprop = &Callbacks::SetTermProp;
        c.bell = &Callbacks::Accept;
        return c;
    }();
    vterm_state_set_callbacks(m_state, &callbacks, this);
    // The hard reset already calls back into this object, so the grid must have its full size and
    // the callbacks must be set by now.
    vterm_state_reset(m_state, 1);
}

TerminalScreen::~TerminalScreen()
{
    vterm_free(m_term);
}

// Gives the row exactly m_columns cells, which the callbacks rely on when they index by column.
void TerminalScreen::ClearRow(Row& row) const
{
    row.Cells.assign(std::size_t(m_columns), char32_t(0));
    row.Continued = false;
}

// m_partial and m_atLineStart stay as they are: they describe the text written so far, whether or
// not it has been taken.
std::string TerminalScreen::TakeOutput()
{
    return std::exchange(m_output, {});
}

void TerminalScreen::TakeOutput(std::string& into)
{
    into.clear();
    std::swap(into, m_output);
}

void TerminalScreen::Feed(const char* bytes, std::size_t length)
{
    ++m_stamp;
    if (!m_carry.empty()) {
        // The held bytes are copied into a string of their own, since bytes points into it until
        // the end of the call, where m_carry is assigned again.
        m_joined.assign(m_carry);
        m_carry.clear();
        m_joined.append(bytes, length);
        bytes = m_joined.data();
        length = m_joined.size();
    }
    std::size_t position = 0;
    // From a blank bottom row, each plain line scrolls the whole screen by one row, so its effect
    // is known without the model. A scroll region or the alternate screen would change that, and
    // waiting text would have to be joined to the first line.
    if (m_partial.empty() && m_wrapped.empty() && m_utf8Tail.empty() && !m_scrollRegionSet && !m_alternateScreen && AtBlankBottomRow()) {
        std::size_t lines = 0;
        const std::size_t end = PlainLinesPrefix(bytes, length, lines);
        // The shortcut needs enough lines to push the whole old screen off; a shorter run goes
        // through the model.
        if (lines >= std::size_t(m_rows)) {
            TakePlainLines(bytes, end, lines);
            position = end;
        }
    }
    // A plain beginning of a line waits for its end, so the next run of plain lines can
    // start on a blank row.
    std::size_t tail = length;
    while (tail > position && bytes[tail - 1] != '\n')
        --tail;
    // The held text is shorter than a row, so it cannot wrap. A '\r' is allowed as its last byte
    // because the '\n' may come with the next call. FlushCursorLine and Finish pass on what is
    // still held.
    bool plainTail = length - tail < std::size_t(m_columns);
    for (std::size_t i = tail; plainTail && i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        plainTail = IsPlainByte(c) || (c == '\r' && i + 1 == length);
    }
    const std::size_t modelEnd = plainTail ? tail : length;
    if (modelEnd > position)
        FeedModel(bytes + position, modelEnd - position);
    if (modelEnd < length)
        m_carry.assign(bytes + modelEnd, length - modelEnd);
}

void TerminalScreen::FeedModel(const char* bytes, std::size_t length)
{
    std::string joined;
    if (!m_utf8Tail.empty()) {
        joined = std::exchange(m_utf8Tail, {});
        joined.append(bytes, length);
        bytes = joined.data();
        length = joined.size();
    }
    // The screen model takes a character split between two writes as two bad ones: the
    // beginning of an unfinished sequence waits for its end.
    std::size_t lead = length;
    // Looks back for the lead byte of the last character. For a chunk ending in E2 82, the second
    // byte from the end is a lead that needs 3 bytes and has 2, so both wait in m_utf8Tail; with
    // AC present as well, nothing is held.
    for (std::size_t back = 1; back <= 3 && back <= length; ++back) {
        const auto c = static_cast<unsigned char>(bytes[length - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        const std::size_t needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (needed > back)
            lead = length - back;
        break;
    }
    m_utf8Tail.assign(bytes + lead, length - lead);
    ScanControlState(bytes, lead);
    vterm_input_write(m_term, bytes, lead);
    // While the cursor stays on the bottom row and lines scroll, MoveCursor sees no downward move,
    // so finished rows are written here.
    FinalizeAboveCursor();
}

// Returns the offset just after the last complete plain line and adds the number of lines to
// `lines`, which the caller sets to 0. A line that reaches m_columns bytes ends the run, since it
// would fill its row: with 120 columns, 119 bytes is the longest accepted.
std::size_t TerminalScreen::PlainLinesPrefix(const char* bytes, std::size_t length, std::size_t& lines) const
{
    std::size_t i = 0;
    std::size_t lineStart = 0;
    while (i < length) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (IsPlainByte(c)) {
            if (++i - lineStart >= std::size_t(m_columns))
                break;
        } else if (c == '\r' && i + 1 < length && bytes[i + 1] == '\n') {
            ++lines;
            i += 2;
            lineStart = i;
        } else {
            break;
        }
    }
    return lineStart;
}

void TerminalScreen::TakePlainLines(const char* bytes, std::size_t length, std::size_t lines)
{
    // Every row on the screen would scroll off before the last rows of the run: they go
    // first, then the lines that would only have passed through, and the screen model sees
    // the last rows itself, so that it ends as it would have.
    for (int row = m_emittedRows; row < m_rows - 1; ++row)
        EmitRowText(RowText(row), ContinuesOnNextRow(row));
    // Marks the old rows as written, so the model's scrolling takes them off this count one by one
    // without writing them again.
    m_emittedRows = m_rows - 1;
    // The ring sees the same order: the screen's rows, then the lines passing through; the
    // model's scrolling of those screen rows later is not counted twice.
    const std::size_t direct = lines - std::size_t(m_rows - 1);
    // Rows that would leave the ring again before this run ends are only counted.
    const std::size_t pushes = std::size_t(m_rows - 1) + direct;
    const std::size_t capacity = std::size_t(RingRows - m_rows);
    std::size_t skipped = 0;
    if (pushes > capacity) {
        skipped = pushes - capacity;
        // The present scrollback is pushed out as well as the skipped rows. With a capacity of
        // 1000, 300 rows held and 1500 pushes, 500 are skipped and the count rises by 800. It has
        // to be added before ClearScrollback sets m_scrollbackCount to 0.
        m_rowsLeftTop += m_scrollbackCount + skipped;
        ClearScrollback();
    }
    std::size_t pushed = 0;
    for (int row = 0; row < m_rows - 1; ++row)
        if (pushed++ >= skipped)
            PushScrollback(m_grid[std::size_t(row)].Cells);
    m_ringPushedAhead = m_rows - 1;
    std::size_t i = 0;
    m_output.reserve(m_output.size() + length);
    for (std::size_t line = 0; line < direct; ++line) {
        // The '\r' is certain to be found: PlainLinesPrefix counted these lines by their "\r\n",
        // and direct is less than that count.
        const char* end = static_cast<const char*>(std::memchr(bytes + i, '\r', length - i));
        const std::size_t stop = std::size_t(end - bytes);
        std::size_t textEnd = stop;
        while (textEnd > i && bytes[textEnd - 1] == ' ')
            --textEnd;
        m_output.append(bytes + i, textEnd - i);
        m_output.push_back('\n');
        // The ring gets the line with its trailing blanks, the output without them.
        if (pushed++ >= skipped)
            PushScrollback(bytes + i, bytes + stop);
        i = stop + 2;
    }
    // The lines were appended without Write, so the flag is set by hand.
    m_atLineStart = true;
    FeedModel(bytes + i, length - i);
}

bool TerminalScreen::AtBlankBottomRow() const
{
    return m_cursorRow == m_rows - 1 && m_cursorColumn == 0 && RowText(m_rows - 1).empty();
}

// Follows escape sequences beside libvterm to learn what Feed's shortcut depends on. State 0 is
// text, 1 follows ESC, 2 is inside ESC [. The state is kept between calls, so a sequence may be
// split across chunks.
void TerminalScreen::ScanControlState(const char* bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const char c = bytes[i];
        switch (m_scanState) {
        case 0:
            if (c == '\x1b')
                m_scanState = 1;
            break;
        case 1:
            if (c == '[') {
                m_scanState = 2;
                m_scanParameters.clear();
            } else {
                if (c == 'c') // full reset
                    m_scrollRegionSet = m_alternateScreen = false;
                m_scanState = c == '\x1b' ? 1 : 0;
            }
            break;
        default:
            if ((c >= '0' && c <= '9') || c == ';' || c == '?' || (c >= 0x20 && c <= 0x2F)) {
                if (m_scanParameters.size() < 64)
                    m_scanParameters.push_back(c);
            } else if (c == '\x1b') {
                m_scanState = 1;
            } else {
                // "Erase saved lines": the ring's scrollback goes too.
                if (c == 'J' && m_scanParameters == "3")
                    ClearScrollback();
                // "5;20" sets a region, while no parameters or ";" alone removes it. With '?' the
                // final 'r' is a different command and is left out.
                if (c == 'r' && m_scanParameters.find('?') == std::string::npos)
                    m_scrollRegionSet = !(m_scanParameters.empty() || m_scanParameters == ";");
                if ((c == 'h' || c == 'l') && !m_scanParameters.empty() && m_scanParameters[0] == '?') {
                    // Starts after the '?' and takes the modes between semicolons: "?25;1049"
                    // gives "25" and "1049". After the last one, start is size + 1 and the loop
                    // ends.
                    std::size_t start = 1;
                    while (start <= m_scanParameters.size()) {
                        std::size_t end = m_scanParameters.find(';', start);
                        if (end == std::string::npos)
                            end = m_scanParameters.size();
                        const std::string mode = m_scanParameters.substr(start, end - start);
                        if (mode == "47" || mode == "1047" || mode == "1049")
                            m_alternateScreen = c == 'h';
                        start = end + 1;
                    }
                }
                m_scanState = 0;
            }
            break;
        }
    }
}

// Finds the first screen row of the line the cursor is in: with the cursor on row 7 and rows 6 and
// 7 continued, that is row 5.
int TerminalScreen::CursorLineStart() const
{
    int row = m_cursorRow;
    while (row > 0 && m_grid[std::size_t(row)].Continued)
        --row;
    return row;
}

bool TerminalScreen::ContinuesOnNextRow(int row) const
{
    return row + 1 < m_rows && m_grid[std::size_t(row + 1)].Continued;
}

// Stops at the start of the cursor's own line, so a wrapped line is not written while it may still
// grow. The maximum keeps rows already written from being written again; MoveCursor is where the
// count goes back.
void TerminalScreen::FinalizeAboveCursor()
{
    const int start = CursorLineStart();
    for (int row = m_emittedRows; row < start; ++row)
        EmitRowText(RowText(row), ContinuesOnNextRow(row));
    m_emittedRows = std::max(m_emittedRows, start);
}

std::string TerminalScreen::RowText(const Row& row, int columns) const
{
    std::string text;
    for (int column = 0; column < columns; ++column) {
        const char32_t code = row.Cells[std::size_t(column)];
        if (code == char32_t(-1))
            continue; // the right half of a wide character
        AppendUtf8(text, code ? std::uint32_t(code) : std::uint32_t(' '));
    }
    return text;
}

std::string TerminalScreen::RowText(int row) const
{
    std::string text = RowText(m_grid[std::size_t(row)], m_columns);
    TrimTrailingBlanks(text);
    return text;
}

void TerminalScreen::EmitRowText(std::string text, bool continues)
{
    if (continues) {
        // A row that wrapped was filled to its end: blanks there belong to the line.
        m_wrapped += text;
        m_wrapped.append(std::size_t(std::max(0, m_columns - int(Utf8Length(text)))), ' ');
        return;
    }
    // Blanks are trimmed after the pieces are joined, so those at a wrap stay inside the line.
    std::string line = std::exchange(m_wrapped, {}) + text;
    TrimTrailingBlanks(line);
    EmitFinalLine(line);
}

// Completes a line of which FlushCursorLine may have written the beginning. If "$ " went out and
// the line is now "$ ls", only "ls" and the line end follow.
void TerminalScreen::EmitFinalLine(const std::string& line)
{
    if (m_partial.empty()) {
        Write(line + '\n');
        return;
    }
    const std::string partial = std::exchange(m_partial, {});
    std::string rest;
    if (line.compare(0, partial.size(), partial) == 0 && line.size() >= partial.size()) {
        rest = line.substr(partial.size());
    } else if (partial.compare(0, line.size(), line) == 0
               && partial.find_first_not_of(' ', line.size()) == std::string::npos) {
        // Only the blanks before the cursor were written beyond the final text.
    } else {
        // The line was rewritten after its beginning went out: it follows on a line of its own.
        if (!m_atLineStart)
            Write("\n");
        Write(line + '\n');
        return;
    }
    // The text is out already, so only its line end may be due, and not even that if the viewer
    // has supplied it.
    if (rest.empty()) {
        if (!m_atLineStart)
            Write("\n");
        return;
    }
    Write(rest + '\n');
}

void TerminalScreen::FlushCursorLine()
{
    ++m_stamp;
    // A short prompt such as "$ " has no line end and would still be held by Feed, so the model
    // gets it now.
    if (!m_carry.empty()) {
        const std::string carried = std::exchange(m_carry, {});
        FeedModel(carried.data(), carried.size());
    }
    const int start = CursorLineStart();
    std::string text = m_wrapped;
    for (int row = std::max(start, m_emittedRows); row < m_cursorRow; ++row)
        text += RowText(m_grid[std::size_t(row)], m_columns);
    std::string last = RowText(m_cursorRow);
    // Blanks up to the cursor belong to a prompt ("Имя? ").
    const std::size_t cursorBytes = RowText(m_grid[std::size_t(m_cursorRow)], std::min(m_cursorColumn, m_columns)).size();
    if (last.size() < cursorBytes)
        last.resize(cursorBytes, ' ');
    text += last;
    if (text.find_first_not_of(' ') == std::string::npos)
        return;
    // When the line has merely grown, just the new part goes out: "10" followed by "10%" writes
    // "%".
    if (text.compare(0, m_partial.size(), m_partial) == 0 && text.size() >= m_partial.size()) {
        Write(text.substr(m_partial.size()));
    } else {
        if (!m_atLineStart)
            Write("\n");
        Write(text);
    }
    // m_emittedRows is not moved: the row is still open, and EmitFinalLine compares its final text
    // with this one.
    m_partial = text;
}

// Without this, the next line end or rewritten line would add a second break after the one the
// viewer has shown.
void TerminalScreen::NoteLineEndedByViewer()
{
    m_atLineStart = true;
}

void TerminalScreen::Finish()
{
    ++m_stamp;
    if (!m_utf8Tail.empty()) {
        const std::string unfinished = std::exchange(m_utf8Tail, {});
        // Goes directly to libvterm, since FeedModel would hold the incomplete sequence back
        // again.
        vterm_input_write(m_term, unfinished.data(), unfinished.size());
    }
    if (!m_carry.empty()) {
        const std::string carried = std::exchange(m_carry, {});
        FeedModel(carried.data(), carried.size());
    }
    int last = -1;
    // Blank rows below the last text are not written, but those between texts are.
    for (int row = m_rows - 1; row >= m_emittedRows; --row)
        if (!RowText(row).empty()) {
            last = row;
            break;
        }
    for (int row = m_emittedRows; row <= last; ++row)
        EmitRowText(RowText(row), row < last && ContinuesOnNextRow(row));
    // Nothing is left to continue the joined text, so an empty last piece ends the line.
    if (!m_wrapped.empty())
        EmitRowText({}, false);
    m_emittedRows = std::max(m_emittedRows, last + 1);
    if (!m_partial.empty() && last < 0)
        EmitFinalLine(m_partial);
}

void TerminalScreen::Write(const std::string& text)
{
    if (text.empty())
        return;
    m_output += text;
    m_atLineStart = text.back() == '\n';
}

// Returns the slot for the newest row, which the caller must overwrite, since it may hold an old
// row. When the ring is full, the oldest slot is reused: with capacity 5 and start 2, slot 2 is
// handed out and start becomes 3, which makes slot 2 the last in order.
std::u32string& TerminalScreen::NextScrollbackSlot()
{
    // Scrollback and screen share RingRows, so together they fit the height that Ring reports.
    const std::size_t capacity = std::size_t(RingRows - m_rows);
    if (m_scrollback.size() < capacity)
        m_scrollback.resize(capacity);
    if (m_scrollbackCount == capacity) {
        std::u32string& oldest = m_scrollback[m_scrollbackStart];
        m_scrollbackStart = (m_scrollbackStart + 1) % capacity;
        ++m_rowsLeftTop;
        return oldest;
    }
    return m_scrollback[(m_scrollbackStart + m_scrollbackCount++) % capacity];
}

// Only cells that hold 0 are cut from the end; blanks that were written stay.
void TerminalScreen::PushScrollback(const std::u32string& cells)
{
    std::size_t length = std::min<std::size_t>(cells.size(), std::size_t(m_columns));
    while (length > 0 && cells[length - 1] == 0)
        --length;
    NextScrollbackSlot().assign(cells, 0, length);
}

void TerminalScreen::PushScrollback(const char* begin, const char* end)
{
    end = std::min(end, begin + m_columns);
    NextScrollbackSlot().assign(begin, end);
}

// The slots keep their storage for reuse. m_rowsLeftTop is left alone, so a caller that wants the
// dropped rows counted adds them first.
void TerminalScreen::ClearScrollback()
{
    m_scrollbackStart = 0;
    m_scrollbackCount = 0;
}

// Rows are numbered from the oldest scrollback row, with the screen after them: 100 rows above a
// 24-row screen put the window at 100 to 123, and a cursor on screen row 5 at 105.
TerminalScreen::RingState TerminalScreen::Ring() const
{
    const int above = int(m_scrollbackCount);
    RingState state;
    state.Info.Width = m_columns;
    state.Info.Height = RingRows;
    state.Info.CursorColumn = m_cursorColumn;
    state.Info.CursorRow = above + m_cursorRow;
    state.Info.WindowTop = above;
    state.Info.WindowBottom = above + m_rows - 1;
    state.RowsLeftTop = m_rowsLeftTop;
    state.Stamp = m_stamp;
    return state;
}

void TerminalScreen::ReadRing(int top, int count, std::vector<ConsoleCell>& cells) const
{
    // Rows outside the ring, and columns past the end of a shortened scrollback row, keep this
    // default cell. A negative count gives an empty result.
    cells.assign(std::size_t(std::max(count, 0)) * std::size_t(m_columns), ConsoleCell {});
    const int above = int(m_scrollbackCount);
    for (int i = 0; i < count; ++i) {
        const int row = top + i;
        const std::u32string* source = nullptr;
        if (row >= 0 && row < above)
            source = &m_scrollback[(m_scrollbackStart + std::size_t(row)) % m_scrollback.size()];
        else if (row >= above && row - above < m_rows)
            source = &m_grid[std::size_t(row - above)].Cells;
        if (!source)
            continue;
        ConsoleCell* out = cells.data() + std::size_t(i) * std::size_t(m_columns);
        for (std::size_t column = 0; column < source->size() && column < std::size_t(m_columns); ++column) {
            const char32_t code = (*source)[column];
            if (code == char32_t(-1))
                out[column].TrailingHalf = true;
            else
                out[column].Char = code;
        }
    }
}

} // namespace Velkaris::Demo::Tools
