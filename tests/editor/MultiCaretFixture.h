/*
 * Gives each multi-caret test a fresh document, editor and handler. The handler's two callbacks
 * lead back into the fixture: canApply decides whether edits may go through, and reports collects
 * the messages. Tests set the text first and then the carets, and read the set back in one form,
 * whether the area holds a multi-selection or an ordinary one.
 */
#pragma once

// An editor on screen (offscreen platform) with the keyboard focus and a multi-caret
// handler attached, with helpers to set and read the caret set.

#include "editor/MultiCaretEditing.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <span>
#include <vector>

namespace Velkaris::Demo::Editor {

// Has to stand in the namespace of CaretRange for GoogleTest to find it. Anchor comes first, so
// (6,3) is a backward selection.
inline void PrintTo(const CaretRange& range, std::ostream* os)
{
    *os << '(' << range.Anchor << ',' << range.Caret << ')';
}

} // namespace Velkaris::Demo::Editor

namespace Velkaris::Demo::Editor::Testing {

class MultiCaretFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.resize(480, 320);
        editor.SetDocument(&document);
        editor.show();
        QApplication::setActiveWindow(&editor);
        // If this fails, the test body is skipped but TearDown still runs, with no handler yet.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
        // The callbacks read the members when called, so a test can replace canApply later.
        handler = MultiCaretEditing::Create(Area(), [this](std::span<const CaretEdit> edits) { return canApply(edits); },
                                            [this](const QString& message) { reports.push_back(message); });
        Area().Focus();
        editor.UpdateLayout();
    }

    void TearDown() override
    {
        if (handler)
            handler->Dispose();
    }

    TextEdit::TextArea& Area() { return *editor.TextArea(); }
    TextEdit::TextView& View() { return *editor.TextView(); }

    void SetText(const QString& text)
    {
        document.SetText(text);
        // Setting the text must not count as a step, as tests compare the undo count with exact
        // numbers.
        document.UndoStack().ClearAll();
        editor.UpdateLayout();
    }

    // The caret set as ranges: those of a multi-selection, else the one primary range.
    std::vector<CaretRange> Ranges()
    {
        if (const auto* multi = dynamic_cast<const MultiCaretEditing::MultiSelection*>(Area().Selection().get()))
            return multi->Ranges();
        return {MultiCaretEditing::Primary(Area())};
    }

    int PrimaryIndex()
    {
        // Without a multi-selection, 0 fits the single range that Ranges() returns.
        if (const auto* multi = dynamic_cast<const MultiCaretEditing::MultiSelection*>(Area().Selection().get()))
            return multi->PrimaryIndex();
        return 0;
    }

    // Null for an ordinary selection. The pointer belongs to the area's selection, so fetch it
    // again after the carets change.
    const MultiCaretEditing::MultiSelection* Multi()
    {
        return dynamic_cast<const MultiCaretEditing::MultiSelection*>(Area().Selection().get());
    }

    // One plain caret, no selection.
    void PlaceCaret(int offset)
    {
        Area().SetSelection(nullptr);
        Area().Caret().SetOffset(offset);
    }

    // Plain carets at the offsets, the last one primary.
    void Carets(std::vector<int> offsets)
    {
        std::vector<CaretRange> ranges;
        for (const int offset : offsets)
            ranges.push_back({offset, offset});
        // A failure here leaves just this helper; the calling test goes on.
        ASSERT_TRUE(handler->SetCarets(ranges, static_cast<int>(ranges.size()) - 1, std::nullopt));
    }

    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Qt's codes for such letters are their Unicode values, while keys like Escape or the
        // arrows lie far above 0xffff and go to QTest. The code is that of the capital, hence
        // toLower() for the typed text.
        if (key > 0xff && key < 0x10000) {
            // A letter of another layout (QTest knows only Latin ones).
            QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(QChar(static_cast<char16_t>(key))).toLower());
            QApplication::sendEvent(&View(), &press);
            QKeyEvent release(QEvent::KeyRelease, key, modifiers);
            QApplication::sendEvent(&View(), &release);
            return;
        }
        QTest::keyClick(&View(), key, modifiers);
    }

    // Declared before the editor, so it is destroyed after the editor that shows it.
    TextEdit::TextDocument document;
    TextEdit::TextEditor editor;
    std::shared_ptr<MultiCaretEditing> handler;
    std::function<bool(std::span<const CaretEdit>)> canApply = [](std::span<const CaretEdit>) { return true; };
    std::vector<QString> reports;
};

} // namespace Velkaris::Demo::Editor::Testing
