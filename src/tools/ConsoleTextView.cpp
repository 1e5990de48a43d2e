/*
 * Shows the growing end of a text file in a read-only editor with a status line below. Timer ticks
 * start ReadOutputAsync, which reads new bytes on a pool thread, holds back an unfinished UTF-8
 * character, decodes the rest and passes it to Append. Append adds or replaces text, trims it to
 * TextLimit and scrolls down if the view was at its end. A read can outlive the widget, so the
 * file is shared and the widget is checked again after the wait. Polls never overlap, which leaves
 * Position and Tail with one user at a time.
 */
#include "tools/ConsoleTextView.h"

#include "editor/DragAutoScroll.h"
#include "editor/SearchHighlights.h"
#include "logs/engine/LenientDecoders.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Pool.h"
#include "textedit/Caret.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/Selection.h"
#include "textedit/document/TextDocument.h"
#include "textedit/document/UndoStack.h"
#include "ui/FocusTheme.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace Velkaris::Demo::Tools {

// The capture file as the view reads it: the descriptor, shared with a read in flight (so a
// disposed view's file closes only when that read is done), and the next byte to read.
struct ConsoleTextView::Source
{
    Platform::UniqueFd Fd;
    std::int64_t Position = 0;
    // The beginning of a UTF-8 sequence whose end has not been read yet.
    std::string Tail;
};

namespace {

// Plain data from the pool thread, which touches neither the widget nor its Source. Jumped means
// that bytes were skipped before this chunk, so the shown text must be replaced, not extended.
struct ConsoleChunk
{
    std::string Bytes;
    std::int64_t NextPosition = 0;
    bool Jumped = false;
};

bool IsUtf8Continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

ConsoleChunk ReadConsoleChunk(int fd, std::int64_t position, std::int64_t limit)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("fstat"));
    const std::int64_t length = info.st_size;
    ConsoleChunk chunk;
    // With a limit of 250,000, a length of 1,000,000 and a position of 100,000, reading moves on
    // to 750,000. The limit counts bytes here, while Append applies the same number to UTF-16
    // units.
    if (position < length - limit) {
        // Only the last part is worth reading: it starts at a character's first byte.
        position = length - limit;
        char probe[4];
        for (;;) {
            const ssize_t got = ::pread(fd, probe, sizeof probe, position);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                Platform::ThrowErrno(errno, QStringLiteral("pread"));
            // Landing on the 82 of E2 82 AC skips 82 and AC and stops at the next first byte. If
            // the whole probe was continuation bytes, the loop probes further on; an empty read is
            // the end of the file.
            ssize_t skip = 0;
            while (skip < got && IsUtf8Continuation(static_cast<unsigned char>(probe[skip])))
                ++skip;
            position += skip;
            if (skip < got || got == 0)
                break;
        }
        chunk.Jumped = true;
    }
    // A file now shorter than the position would give a negative size; it becomes an empty chunk
    // and the position stays.
    const std::int64_t wanted = std::max<std::int64_t>(std::min(limit, length - position), 0);
    chunk.Bytes.resize(std::size_t(wanted));
    std::size_t filled = 0;
    while (filled < chunk.Bytes.size()) {
        const ssize_t got = ::pread(fd, chunk.Bytes.data() + filled, chunk.Bytes.size() - filled,
                                    position + std::int64_t(filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            Platform::ThrowErrno(errno, QStringLiteral("pread"));
        if (got == 0)
            break;
        filled += std::size_t(got);
    }
    chunk.Bytes.resize(filled);
    chunk.NextPosition = position + std::int64_t(filled);
    return chunk;
}

// Where the complete characters of `bytes` end: an unfinished sequence at the end waits.
std::size_t CompleteUtf8Prefix(const std::string& bytes)
{
    // For 61 E2 82 the search passes 82 and finds E2 at back = 2; it needs 3 bytes, so the result
    // is 1 and E2 82 wait. Three steps are enough, because three continuation bytes already
    // complete the longest sequence. If no first byte is found, nothing is held back.
    const std::size_t length = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= length; ++back) {
        const auto c = static_cast<unsigned char>(bytes[length - back]);
        if (IsUtf8Continuation(c))
            continue;
        const std::size_t needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return needed > back ? length - back : length;
    }
    return length;
}

} // namespace

ConsoleTextView::ConsoleTextView(const QString& path, double fontSize, bool wordWrap, std::optional<QString> fontFamily,
                                 QWidget* parent)
    : QWidget(parent), m_source(std::make_shared<Source>())
{
    setObjectName(QStringLiteral("ConsoleTextView"));
    const QByteArray local = QFile::encodeName(path);
    m_source->Fd = Platform::UniqueFd(::open(local.constData(), O_RDONLY | O_CLOEXEC));
    if (!m_source->Fd.IsOpen())
        Platform::ThrowErrno(errno, QStringLiteral("open"), path);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setRowStretch(0, 1);

    // It has no parent yet: the grid makes it a child of this widget. The destructor still deletes
    // it by hand, because Qt deletes children after the members, m_document among them, are gone.
    m_editor = new TextEdit::TextEditor();
    m_editor->setObjectName(QStringLiteral("ConsoleText"));
    m_editor->setAccessibleName(QStringLiteral("Текст консоли"));
    m_editor->SetIsReadOnly(true);
    m_editor->SetShowLineNumbers(true);
    m_document = std::make_shared<TextEdit::TextDocument>();
    m_document->UndoStack().SetSizeLimit(0);
    m_editor->SetDocument(m_document.get());
    const auto applyColours = [this] {
        m_editor->SetBackground(QBrush(FocusTheme::State().Editor.Color()));
        m_editor->SetForeground(QBrush(FocusTheme::State().Text.Color()));
    };
    applyColours();
    connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, this, applyColours);
    m_highlights = std::make_shared<Editor::SearchHighlights>(*m_editor);
    m_editor->TextArea()->TextView()->BackgroundRenderers().Add(m_highlights);
    m_autoScroll = Editor::SelectionAutoScroll::Attach(*m_editor->TextArea());
    grid->addWidget(m_editor, 0, 0);

    m_status = new QLabel();
    m_status->setObjectName(QStringLiteral("ConsoleStatus"));
    m_status->setContentsMargins(8, 4, 8, 4);
    m_status->setWordWrap(true);
    m_status->setVisible(false);
    grid->addWidget(m_status, 1, 0);

    SetAppearance(fontSize, wordWrap, std::move(fontFamily));
    UpdateStatus();

    m_timer = new QTimer(this);
    m_timer->setInterval(PollIntervalMs);
    // The inner lambda captures nothing: captures would live in a temporary that is gone before
    // the coroutine resumes, while parameters are kept in the coroutine's own frame.
    connect(m_timer, &QTimer::timeout, this, [this] {
        // The tick's task runs on by itself; an unexpected failure only ends the polling.
        [](QPointer<ConsoleTextView> self, QCoro::Task<> read) -> QCoro::Task<> {
            try {
                co_await std::move(read);
            } catch (...) {
                if (self)
                    self->m_timer->stop();
            }
        }(this, ReadOutputAsync());
    });
    m_timer->start();
}

ConsoleTextView::~ConsoleTextView()
{
    Dispose();
    // The editor lets go of the document before the document goes.
    delete m_editor;
}

void ConsoleTextView::SetAppearance(double fontSize, bool wordWrap, std::optional<QString> fontFamily)
{
    m_editor->SetFontFamily(fontFamily ? *fontFamily : FocusTheme::ViewerFontFamily());
    m_editor->SetFontSize(fontSize);
    m_editor->SetWordWrap(wordWrap);
}

void ConsoleTextView::ReportDisconnected(const QString& message)
{
    m_disconnectMessage = message;
    UpdateStatus();
}

void ConsoleTextView::UpdateStatus()
{
    // A disconnect or read failure message wins over the truncation notice; with neither, the
    // label is hidden.
    QString text;
    if (m_disconnectMessage)
        text = *m_disconnectMessage;
    else if (m_truncated)
        text = QStringLiteral("Показан конец вывода. Для более ранних строк включите «Режим лога».");
    m_status->setText(text);
    m_status->setAccessibleName(text);
    m_status->setVisible(!text.isEmpty());
}

QString ConsoleTextView::StatusText() const
{
    return m_status->text();
}

bool ConsoleTextView::IsPolling() const
{
    return m_timer->isActive();
}

void ConsoleTextView::Dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_timer->stop();
    // A read in flight holds its own share of the file and closes it when it is done.
    m_source.reset();
}

QCoro::Task<> ConsoleTextView::ReadOutputAsync()
{
    if (m_disposed || m_reading)
        co_return;
    m_reading = true;
    QPointer<ConsoleTextView> self(this);
    // Dispose may reset m_source during the wait. This copy keeps the descriptor open, so the
    // number given to the pool cannot come to mean another file.
    std::shared_ptr<Source> source = m_source;
    std::optional<ConsoleChunk> chunk;
    std::optional<QString> failure;
    try {
        const int fd = source->Fd.Get();
        const std::int64_t position = source->Position;
        auto read = [fd, position] { return ReadConsoleChunk(fd, position, TextLimit); };
        chunk = co_await Platform::RunOnPool(read);
    } catch (const Platform::Error& error) {
        // These three kinds become a status message. Others go on to the caller, which for a timer
        // tick stops the polling.
        if (!error.IsInputOutput() && error.Kind() != Platform::ErrorKind::OperatingSystem
            && error.Kind() != Platform::ErrorKind::AccessDenied)
            throw;
        failure = error.Message();
    }
    if (!self)
        co_return;
    m_reading = false;
    if (m_disposed) {
        Q_EMIT ReadFinished();
        co_return;
    }
    if (failure) {
        m_disconnectMessage = QStringLiteral("Не удалось прочитать текст консоли. ") + *failure;
        m_timer->stop();
        UpdateStatus();
        Q_EMIT ReadFinished();
        co_return;
    }
    source->Position = chunk->NextPosition;
    // The bytes that would finish the kept tail were skipped by the jump, so joining it to this
    // chunk would make a broken character.
    if (chunk->Jumped)
        source->Tail.clear();
    std::string bytes = std::move(source->Tail) + chunk->Bytes;
    const std::size_t complete = CompleteUtf8Prefix(bytes);
    source->Tail = bytes.substr(complete);
    bytes.resize(complete);
    const QString text = Logs::LenientDecoding::Decode(
        TextCodec::Utf8, std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
    // A jump goes on even with empty text, because the old text must still be replaced.
    if (text.isEmpty() && !chunk->Jumped) {
        if (m_disconnectMessage)
            m_timer->stop();
        Q_EMIT ReadFinished();
        co_return;
    }
    Append(text, chunk->Jumped);
    Q_EMIT ReadFinished();
}

void ConsoleTextView::Append(const QString& text, bool replace)
{
    TextEdit::TextArea* area = m_editor->TextArea();
    const auto& selection = area->Selection();
    TextEdit::ScrollViewer* viewer = m_editor->ScrollViewer();
    // Taken before the text changes, since new text raises the extent. With an extent of 1000 and
    // a viewport of 300, an offset of 699 or more counts as being at the end.
    const bool follow = (!selection || selection->IsEmpty())
                        && viewer->Offset().y() >= viewer->Extent().height() - viewer->Viewport().height() - 1;
    TextEdit::TextDocument* document = m_editor->Document();
    if (replace) {
        document->Replace(0, document->TextLength(), text);
        ++m_cuts;
    } else
        document->Insert(document->TextLength(), text);
    bool removed = false;
    const int length = document->TextLength();
    if (length > TextLimit) {
        int cut = length - TextLimit;
        const TextEdit::DocumentLine line = document->GetLineByOffset(cut);
        // For a length of 250,100 the cut is 100; if the line there starts at 80 with a total
        // length of 60, the cut moves to 140. The last line, or one longer than the limit, is cut
        // inside instead, one unit later if the cut would split a surrogate pair.
        if (cut != line.Offset() && line.TotalLength() <= TextLimit && line.NextLine())
            cut = line.Offset() + line.TotalLength();
        else if (cut > 0 && QChar::isHighSurrogate(document->GetCharAt(cut - 1).unicode())
                 && QChar::isLowSurrogate(document->GetCharAt(cut).unicode()))
            ++cut;
        document->Remove(0, cut);
        ++m_cuts;
        removed = true;
    }
    if ((replace || removed) && !m_truncated) {
        m_truncated = true;
        UpdateStatus();
    }
    if (follow) {
        TextEdit::Caret& caret = area->Caret();
        caret.SetOffset(document->TextLength());
        caret.BringCaretToView(0);
    }
}

} // namespace Velkaris::Demo::Tools
