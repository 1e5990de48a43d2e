/*
 * Gives tests a shown, active editor on a document of its own, with helpers that turn the notation
 * into editor state and back. Set writes the text first and then places caret and selection in it;
 * State reads the same document and puts the markers back. Key lays the editor out after the key
 * press and PointOf before it measures, while PointOfColumn works on the layout as it stands.
 */
#pragma once

#include "common/QStringPrinter.h"

// An editor on screen (offscreen platform) with the keyboard focus, and a notation for
// its state: the text with "|" at the caret and "[" "]" around the selection.

#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

namespace Velkaris::TextEdit::Testing {

// GoogleTest makes a new fixture for each test, so nothing carries over between tests; cases
// looped over inside one test do share the editor and start afresh with Set.
class EditingFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.resize(480, 320);
        editor.SetDocument(&document);
        editor.show();
        QApplication::setActiveWindow(&editor);
        // A failed assertion in SetUp keeps the test body from running, which would otherwise send
        // keys to a window without focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
        Area().Focus();
        editor.UpdateLayout();
    }

    TextArea& Area() { return *editor.TextArea(); }
    TextView& View() { return *editor.TextView(); }

    // Sets the text and the caret and selection from the notation.
    void Set(const QString& notation)
    {
        QString text;
        int caret = -1, open = -1, close = -1;
        // A marker's offset is the length of the text gathered so far, so markers take up no room:
        // "a[bc|]d" gives the text "abcd" with open 1, caret 3 and close 3.
        for (const QChar c : notation) {
            if (c == u'|')
                caret = static_cast<int>(text.size());
            else if (c == u'[')
                open = static_cast<int>(text.size());
            else if (c == u']')
                close = static_cast<int>(text.size());
            else
                text += c;
        }
        document.SetText(text);
        // Undo in a test must not reach back past the starting text.
        document.UndoStack().ClearAll();
        editor.UpdateLayout();
        Area().Caret().SetOffset(caret < 0 ? 0 : caret);
        // The selection runs from its anchor to the caret. With the caret at "[" the anchor is
        // "]", so "a[|bc]d" runs from 3 back to 1; otherwise the anchor is "[". A "[" therefore
        // needs a "|" too.
        if (open >= 0)
            Area().SetSelection(Selection::Create(Area(), caret == open ? close : open, caret));
    }

    QString State()
    {
        const QString text = document.Text();
        const int caret = Area().Caret().Offset();
        const auto surrounding = Area().Selection()->SurroundingSegment();
        QString out;
        // Goes one past the last character, so that markers at the end of the text are written. At
        // equal offsets the order is "[", "|", "]", which keeps the caret inside the brackets.
        for (int i = 0; i <= text.size(); ++i) {
            if (surrounding && Area().Selection()->Length() > 0 && i == surrounding->StartOffset)
                out += u'[';
            if (i == caret)
                out += u'|';
            if (surrounding && Area().Selection()->Length() > 0 && i == surrounding->EndOffset)
                out += u']';
            if (i < text.size())
                out += text[i];
        }
        return out;
    }

    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&View(), key, modifiers);
        editor.UpdateLayout();
    }

    // The view point of a document offset (middle of its line).
    QPoint PointOf(int offset)
    {
        editor.UpdateLayout();
        const DocumentLine line = document.GetLineByOffset(offset);
        // Columns count from 1; a visual column of -1 leaves it to be worked out from the column.
        const TextViewPosition position{line.LineNumber(), offset - line.Offset() + 1, -1, false};
        const QPointF point = View().GetVisualPosition(position, VisualYPosition::LineMiddle) - View().ScrollOffset();
        return QPoint(static_cast<int>(std::lround(point.x())), static_cast<int>(std::lround(point.y())));
    }

    // The view point of a visual column of a line (virtual space included).
    QPoint PointOfColumn(int lineNumber, int visualColumn)
    {
        const int length = document.GetLineByNumber(lineNumber).Length();
        // Past the end the column stays behind the last character and the visual column carries
        // the rest: in a line of 3 characters, visual column 5 becomes column 4 with visual column
        // 5.
        const TextViewPosition position = visualColumn <= length ? TextViewPosition{lineNumber, visualColumn + 1, -1, false}
                                                                 : TextViewPosition{lineNumber, length + 1, visualColumn, false};
        const QPointF point = View().GetVisualPosition(position, VisualYPosition::LineMiddle) - View().ScrollOffset();
        return QPoint(static_cast<int>(std::lround(point.x())), static_cast<int>(std::lround(point.y())));
    }

    // Declared before the editor, which is given a pointer to it: members are destroyed in reverse
    // order, so the document outlives the editor.
    TextDocument document;
    TextEditor editor;
};

} // namespace Velkaris::TextEdit::Testing
