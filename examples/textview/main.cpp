// Shows a text file in the editor control, with line numbers, a colourising line
// transformer and a status line; the text can be edited (typing, selections with the
// mouse and keyboard, Alt+drag blocks, Insert for overstrike, undo and redo, cut, copy
// and paste). Nothing is saved.
//
//   velkaris_example_textview FILE [--wrap] [--line N] [--size WxH] [--highlight]
//       [--block L1,C1,L2,C2] [--type TEXT] [--first-line N] [--dark]
//       [--screenshot OUT.png [--wait MS]]
//
// --first-line numbers the lines from N (a page of a large log) with the program's grouped
// line-number margin and puts the program's viewport scroll bar beside the text; --dark
// shows dark colours.
//
// --highlight draws a fixed rounded range through a background renderer; --block selects
// a block from line L1 column C1 to line L2 column C2 (columns may lie past the line
// ends); --type enters TEXT as if typed. With --screenshot the window is drawn once
// (after MS milliseconds with --wait, 300 without), saved as PNG and the program exits.

#include "editor/GroupedLineNumberMargin.h"
#include "editor/ViewportScrollBar.h"
#include "textedit/BackgroundGeometryBuilder.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/Margins.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "textedit/document/TextSegment.h"

#include <QApplication>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

using namespace Velkaris::TextEdit;

namespace {

// Numbers blue, quoted strings green, the words "error" and "warning" bold red/orange.
class DemoColorizer final : public DocumentColorizingTransformer
{
protected:
    void ColorizeLine(const DocumentLine& line) override
    {
        const VisualLine* visual = CurrentVisualLine();
        // A chunked long line has elements only near the viewport: colour just that part.
        if (visual->Elements().empty())
            return;
        const VisualLineElement& last = visual->Elements().back();
        const int from = visual->StartOffset() + visual->Elements().front().RelativeTextOffset;
        const int length = std::min(line.EndOffset(), visual->StartOffset() + last.RelativeTextOffset + last.DocumentLength) - from;
        if (length <= 0)
            return;
        const QString text = CurrentView()->Document()->GetText(from, length);
        static const QRegularExpression pattern(QStringLiteral(R"("(?:[^"\\]|\\.)*"|\b\d+(?:\.\d+)?\b|\b(?:error|warning)\b)"),
            QRegularExpression::CaseInsensitiveOption);
        for (auto it = pattern.globalMatch(text); it.hasNext();) {
            const auto match = it.next();
            const QString word = match.captured().toLower();
            const int start = from + static_cast<int>(match.capturedStart());
            const int end = start + static_cast<int>(match.capturedLength());
            if (word.startsWith(u'"')) {
                ChangeLinePart(start, end, [](VisualLineElement& e) { e.TextRunProperties.SetForegroundBrush(QColor(0x1a, 0x7f, 0x37)); });
            } else if (word == u"error" || word == u"warning") {
                const QColor colour = word == u"error" ? QColor(0xc0, 0x1c, 0x28) : QColor(0xc6, 0x6a, 0x00);
                ChangeLinePart(start, end, [colour](VisualLineElement& e) {
                    e.TextRunProperties.SetForegroundBrush(colour);
                    e.TextRunProperties.FontWeight = QFont::Bold;
                });
            } else {
                ChangeLinePart(start, end, [](VisualLineElement& e) { e.TextRunProperties.SetForegroundBrush(QColor(0x1f, 0x4f, 0xb0)); });
            }
        }
    }
};

// Draws a fixed range the way a selection will look: rounded, outlined rectangles.
class DemoHighlight final : public IBackgroundRenderer
{
public:
    explicit DemoHighlight(TextSegment segment) : m_segment(segment) {}
    KnownLayer Layer() const override { return KnownLayer::Selection; }
    void Draw(TextView& view, QPainter& painter) override
    {
        BackgroundGeometryBuilder builder;
        builder.SetCornerRadius(3);
        builder.SetAlignToWholePixels(true);
        builder.AddSegment(view, m_segment);
        const QPainterPath path = builder.CreateGeometry();
        if (path.isEmpty())
            return;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x35, 0x84, 0xe4), 1));
        painter.setBrush(QColor(0x35, 0x84, 0xe4, 60));
        painter.drawPath(path);
    }

private:
    TextSegment m_segment;
};

TextRope ReadUtf8(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return {};
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    TextRopeBuilder builder;
    while (!file.atEnd()) {
        const QByteArray block = file.read(1 << 20);
        if (block.isEmpty())
            break;
        QString text = decoder(block);
        text.remove(u'\r'); // the control holds LF text
        builder.Append(text);
    }
    return builder.Build();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr,
            "usage: %s FILE [--wrap] [--line N] [--size WxH] [--highlight] [--block L1,C1,L2,C2] [--type TEXT] "
            "[--first-line N] [--dark] [--screenshot OUT.png [--wait MS]]\n",
            argv[0]);
        return 2;
    }
    bool wrap = false;
    int line = 1;
    QSize size(900, 600);
    QString screenshot;
    bool highlight = false;
    QList<int> block;
    QString typed;
    int wait = 300;
    std::optional<qint64> firstLine;
    bool dark = false;
    for (int i = 2; i < args.size(); ++i) {
        if (args[i] == u"--first-line" && i + 1 < args.size())
            firstLine = args[++i].toLongLong();
        else if (args[i] == u"--dark")
            dark = true;
        else if (args[i] == u"--highlight")
            highlight = true;
        else if (args[i] == u"--block" && i + 1 < args.size()) {
            for (const QString& part : args[++i].split(u','))
                block << part.toInt();
        } else if (args[i] == u"--wait" && i + 1 < args.size())
            wait = std::max(0, args[++i].toInt());
        else if (args[i] == u"--type" && i + 1 < args.size())
            typed = args[++i];
        else if (args[i] == u"--wrap")
            wrap = true;
        else if (args[i] == u"--line" && i + 1 < args.size())
            line = args[++i].toInt();
        else if (args[i] == u"--size" && i + 1 < args.size()) {
            const QStringList parts = args[++i].split(u'x');
            if (parts.size() == 2)
                size = QSize(parts[0].toInt(), parts[1].toInt());
        } else if (args[i] == u"--screenshot" && i + 1 < args.size())
            screenshot = args[++i];
    }

    QString error;
    TextRope content = ReadUtf8(args[1], error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(args[1]), qPrintable(error));
        return 1;
    }
    TextDocument document(std::move(content));

    TextEditor editor;
    editor.setWindowTitle(args[1]);
    editor.SetFontFamily(QStringLiteral("DejaVu Sans Mono"));
    editor.SetFontSize(14);
    editor.SetForeground(dark ? QColor(0xd4, 0xd8, 0xde) : QColor(0x24, 0x29, 0x2f));
    editor.SetBackground(dark ? QColor(0x1e, 0x21, 0x26) : QColor(0xfb, 0xfb, 0xfa));
    editor.SetLineNumbersForeground(dark ? QColor(0x6e, 0x76, 0x81) : QColor(0x8c, 0x95, 0x9f));
    editor.SetShowLineNumbers(true);
    if (dark) {
        QPalette palette = editor.palette();
        palette.setColor(QPalette::Window, QColor(0x1e, 0x21, 0x26));
        palette.setColor(QPalette::WindowText, QColor(0xd4, 0xd8, 0xde));
        palette.setColor(QPalette::Button, QColor(0x2a, 0x2e, 0x35));
        palette.setColor(QPalette::Base, QColor(0x1e, 0x21, 0x26));
        palette.setColor(QPalette::Dark, QColor(0x5a, 0x62, 0x6d));
        palette.setColor(QPalette::Mid, QColor(0x4a, 0x50, 0x59));
        editor.setPalette(palette);
    }
    editor.SetWordWrap(wrap);
    editor.SetDocument(&document);
    TextView& view = *editor.TextView();
    view.LineTransformers().Add(std::make_shared<DemoColorizer>());
    // Highlight from the middle of the first visible line to the middle of the fourth.
    const DocumentLine first = document.GetLineByNumber(std::clamp(line, 1, document.LineCount()));
    const DocumentLine fourth = document.GetLineByNumber(std::clamp(line + 3, 1, document.LineCount()));
    const int start = first.Offset() + first.Length() / 3;
    const int end = fourth.Offset() + fourth.Length() / 2;
    if (highlight)
        view.BackgroundRenderers().Add(std::make_shared<DemoHighlight>(TextSegment(start, std::max(0, end - start))));

    // Editing: caret and selection colours, and a status line under the text.
    TextArea& area = *editor.TextArea();
    if (firstLine) {
        using namespace Velkaris::Demo::Editor;
        if (GroupedLineNumberMargin* margin = GroupedLineNumberMargin::ReplaceExisting(editor))
            margin->SetFirstLineNumber(*firstLine);
        editor.ScrollViewer()->SetVerticalScrollBarVisibility(ScrollBarVisibility::Hidden);
        auto* bar = new ViewportScrollBar(&editor);
        editor.Grid()->addWidget(bar, 0, 1);
        bar->SetOwner(editor.ScrollViewer());
    }
    area.SetCaretBrush(dark ? QColor(0xd4, 0xd8, 0xde) : QColor(0x24, 0x29, 0x2f));
    area.SetSelectionBrush(QColor(0x35, 0x84, 0xe4, 70));
    area.SetSelectionBorder(QPen(QColor(0x35, 0x84, 0xe4), 1));
    auto* status = new QLabel(&editor);
    status->setContentsMargins(6, 2, 6, 2);
    editor.Grid()->addWidget(status, 1, 0);
    const auto updateStatus = [&] {
        const Caret& caret = area.Caret();
        const auto& selection = area.Selection();
        QString text = QStringLiteral("Line %1, column %2").arg(caret.Line()).arg(caret.VisualColumn() + 1);
        if (!selection->IsEmpty())
            text += QStringLiteral("   selected %1").arg(selection->Length());
        if (dynamic_cast<const RectangleSelection*>(selection.get()))
            text += QStringLiteral(" (block of %1 lines)").arg(selection->Segments().size());
        text += area.OverstrikeMode() ? QStringLiteral("   OVR") : QStringLiteral("   INS");
        if (document.UndoStack().CanUndo())
            text += QStringLiteral("   modified");
        status->setText(text);
    };
    EventConnections statusConnections;
    statusConnections += area.Caret().PositionChanged().Add(updateStatus);
    statusConnections += area.SelectionChanged().Add(updateStatus);
    statusConnections += area.OverstrikeModeChanged().Add(updateStatus);
    statusConnections += document.TextChanged().Add(updateStatus);
    updateStatus();

    editor.resize(size);
    editor.show();
    editor.UpdateLayout();
    editor.ScrollViewer()->SetOffset(QPointF(0, view.GetVisualTopByDocumentLine(line)));
    editor.activateWindow();
    area.Focus();
    area.Caret().SetOffset(first.Offset());
    if (block.size() == 4) {
        // Columns count from 1; past a line's end they lie in virtual space.
        const auto at = [&](int lineNumber, int column) {
            lineNumber = std::clamp(lineNumber, 1, document.LineCount());
            const int length = document.GetLineByNumber(lineNumber).Length();
            return column - 1 <= length ? TextViewPosition{lineNumber, column, -1, false}
                                        : TextViewPosition{lineNumber, length + 1, column - 1, false};
        };
        auto selection = std::make_shared<RectangleSelection>(area, at(block[0], block[1]), at(block[2], block[3]));
        area.SetSelection(selection);
        area.Caret().SetPosition(selection->EndPosition());
    }
    if (!typed.isEmpty())
        area.PerformTextInput(typed);

    if (!screenshot.isEmpty()) {
        QTimer::singleShot(wait, &app, [&] {
            editor.UpdateLayout();
            const QPixmap pixmap = editor.grab();
            const bool saved = pixmap.save(screenshot, "PNG");
            std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(screenshot));
            app.exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
