#pragma once

// The immutable text of the editor control: a persistent balanced tree of shared chunks.
//
// Every offset and length counts UTF-16 code units (QChar). A rope never changes once
// built: editing operations return a new rope that shares all untouched chunks and tree
// nodes with the old one, so a copy is O(1) and any thread may read a rope while another
// thread derives new ropes from it (reference counts are atomic; nothing is ever written
// after construction).
//
// Lines: a line ends after each LF. When the LF is preceded by CR, the CR belongs to the
// line's delimiter (DelimiterLength 2). A lone CR is an ordinary character: the editor
// holds LF text (decoders convert), and CR LF appears only where a command puts it in on
// purpose, so CR-only breaks are not worth a second index.
//
// Cost: length, line count and copies are O(1); character, range, line and offset
// look-ups and every edit are O(log n) in the number of leaves. A leaf holds a few
// thousand characters of a shared chunk, which carries a sorted index of its LF positions;
// a line look-up usually ends inside one leaf after a single descent.

#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>

namespace Velkaris::TextEdit {

namespace Detail {
struct RopeNode;
struct LeafHit;
} // namespace Detail

class DocumentLine;
class TextReader;

class TextRope
{
public:
    // The empty text.
    TextRope() = default;
    // Shares the string's buffer (Qt implicit sharing); the text is not copied. Throws
    // std::length_error for strings longer than INT_MAX units.
    explicit TextRope(const QString& text);

    int TextLength() const noexcept;
    bool IsEmpty() const noexcept { return TextLength() == 0; }

    // Throws std::out_of_range unless 0 <= offset < TextLength().
    QChar GetCharAt(int offset) const;
    // The whole text; shares the original buffer when the rope is one untouched string,
    // otherwise one copy of the text.
    QString Text() const;
    // Throws std::out_of_range unless the range lies inside the text.
    QString GetText(int offset, int length) const;
    // Copies the range into `target`, which must hold `length` units.
    void CopyTo(int offset, int length, QChar* target) const;
    // Visits the range piece by piece in text order, without copying; `visit` returns
    // false to stop. Returns false when stopped early.
    bool ForEachPiece(int offset, int length, const std::function<bool(QStringView)>& visit) const;

    // Persistent editing: each returns a new rope sharing what did not change.
    TextRope GetRange(int offset, int length) const;
    TextRope Inserted(int offset, const TextRope& text) const;
    TextRope Removed(int offset, int length) const;
    TextRope Replaced(int offset, int length, const TextRope& text) const;
    // Inserts a short text by copying it into the neighbouring small chunk when that keeps
    // the chunk small (typing does not fragment the tree); otherwise like Inserted.
    TextRope Inserted(int offset, QStringView text) const;
    static TextRope Concat(const TextRope& left, const TextRope& right);

    // 1 + the number of LF characters.
    int LineCount() const noexcept;
    // Throws std::out_of_range unless 1 <= number <= LineCount().
    DocumentLine GetLineByNumber(int number) const;
    // The line holding the offset; throws std::out_of_range unless 0 <= offset <= length.
    DocumentLine GetLineByOffset(int offset) const;

    // A reader over the whole text, or over the range (throws std::out_of_range for a
    // range outside the text). The reader holds this rope, so it stays valid whatever
    // happens to the document it came from.
    TextReader CreateReader() const;
    TextReader CreateReader(int offset, int length) const;

    // Same tree (not a comparison of contents).
    bool IsSameAs(const TextRope& other) const noexcept { return m_root == other.m_root; }
    // Content comparison.
    bool ContentEquals(const TextRope& other) const;

    // Checks the tree's invariants (balance, cached lengths and break counts); for tests.
    bool CheckInvariants() const;

private:
    friend class TextRopeBuilder;
    explicit TextRope(std::shared_ptr<const Detail::RopeNode> root) : m_root(std::move(root)) {}
    DocumentLine LineAt(int number, int start, const Detail::LeafHit& hit, int next) const;

    std::shared_ptr<const Detail::RopeNode> m_root;
};

// Builds a rope from decoded blocks without a second copy of the text: each appended
// QString is kept (implicitly shared) as the storage of its chunks. A decoder that reuses
// one buffer should append a QStringView, which copies that block once into the rope.
// Not thread-safe itself, but may run on any thread; the result may be handed anywhere.
class TextRopeBuilder
{
public:
    TextRopeBuilder();
    ~TextRopeBuilder();
    TextRopeBuilder(const TextRopeBuilder&) = delete;
    TextRopeBuilder& operator=(const TextRopeBuilder&) = delete;

    // Keeps the block's buffer; blocks under 1,024 units are copied together into
    // larger chunks so that tiny appends do not make tiny chunks.
    void Append(const QString& block);
    // Copies the units.
    void Append(QStringView block);
    int TextLength() const noexcept { return m_length; }
    // The rope of everything appended; the builder is empty afterwards.
    TextRope Build();

private:
    void FlushPending();
    void AddShared(const QString& storage, qsizetype begin, qsizetype length);

    struct Leaves;
    std::unique_ptr<Leaves> m_leaves;
    QString m_pending;
    int m_length = 0;
};

// One line of a text as it was when the line was looked up: a value, not a live object.
// It keeps the rope it came from, so NextLine and PreviousLine walk that same text even
// after the document has changed; look the line up again after an edit.
class DocumentLine
{
public:
    DocumentLine() = default;

    // 1-based.
    int LineNumber() const noexcept { return m_number; }
    // Offset of the first character.
    int Offset() const noexcept { return m_offset; }
    // Length without the delimiter.
    int Length() const noexcept { return m_totalLength - m_delimiterLength; }
    // Length with the delimiter.
    int TotalLength() const noexcept { return m_totalLength; }
    // Offset + Length: where the delimiter starts.
    int EndOffset() const noexcept { return m_offset + Length(); }
    // 0 on the last line, 1 for LF, 2 for CR LF.
    int DelimiterLength() const noexcept { return m_delimiterLength; }
    std::optional<DocumentLine> NextLine() const;
    std::optional<DocumentLine> PreviousLine() const;
    // The rope the line belongs to.
    const TextRope& Text() const noexcept { return m_text; }

    friend bool operator==(const DocumentLine& a, const DocumentLine& b) noexcept
    {
        return a.m_text.IsSameAs(b.m_text) && a.m_number == b.m_number;
    }

private:
    friend class TextRope;
    DocumentLine(TextRope text, int number, int offset, int totalLength, int delimiterLength)
        : m_text(std::move(text)), m_number(number), m_offset(offset), m_totalLength(totalLength),
          m_delimiterLength(delimiterLength)
    {
    }

    TextRope m_text;
    int m_number = 0;
    int m_offset = 0;
    int m_totalLength = 0;
    int m_delimiterLength = 0;
};

// Reads a range of a rope sequentially in chunks of the caller's size.
class TextReader
{
public:
    TextReader() = default;

    // Copies up to `count` units into `buffer`; returns how many, 0 at the end.
    int Read(QChar* buffer, int count);
    // The next unit, or -1 at the end; Read advances past it.
    int Peek() const;
    // The next unit, or -1 at the end.
    int Read();
    QString ReadToEnd();
    // Units left.
    int Remaining() const noexcept { return m_end - m_position; }

private:
    friend class TextRope;
    TextReader(TextRope text, int offset, int end) : m_text(std::move(text)), m_position(offset), m_end(end) {}

    TextRope m_text;
    int m_position = 0;
    int m_end = 0;
};

} // namespace Velkaris::TextEdit
