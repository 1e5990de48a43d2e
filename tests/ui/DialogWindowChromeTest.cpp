/*
 * Drives DialogWindowChrome on real dialogs: the fixture builds a dialog with content, applies the
 * chrome, then finds the generated title bar parts by object name and sends them mouse events or
 * clicks. Window moves are diverted into a list, so a drag can be counted without the window
 * system taking over the pointer. The theme state and the move starter are global, so they are set
 * before each test and put back after it. The frame colour is read from dynamic properties on the
 * dialog.
 */
#include "platform/Errors.h"
#include "ui/DialogWindowChrome.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>

namespace Velkaris::Demo {
namespace {

class DialogChrome : public ::testing::Test
{
protected:
    // Resetting first makes the following Apply count as a first switch, so a test does not
    // inherit the theme the previous one ended with.
    void SetUp() override
    {
        FocusTheme::State().ResetForTests();
        FocusTheme::Apply(AppTheme::Focus);
        // Records each requested move; the lambda captures this, so it may stay installed only
        // while the fixture lives.
        DialogWindowChrome::SetMoveStarter([this](QWindow* window) { moves.push_back(window); });
    }
    void TearDown() override
    {
        // The recorder points into this fixture, which is destroyed right after TearDown, so a
        // starter without captures that really asks the window system replaces it.
        DialogWindowChrome::SetMoveStarter([](QWindow* window) {
            if (window)
                window->startSystemMove();
        });
        FocusTheme::State().ResetForTests();
    }

    // A dialog with a label and a button, chrome applied.
    std::unique_ptr<QDialog> MakeDialog(bool fixedSize)
    {
        auto dialog = std::make_unique<QDialog>();
        dialog->setWindowTitle(QStringLiteral("Параметры"));
        auto* layout = new QVBoxLayout(dialog.get());
        label = new QLabel(QStringLiteral("Текст"), dialog.get());
        layout->addWidget(label);
        layout->addWidget(new QPushButton(QStringLiteral("OK"), dialog.get()));
        if (fixedSize)
            dialog->setFixedSize(300, 160);
        else
            dialog->resize(300, 160);
        // Apply comes last because it refuses a dialog without content, and whether maximising is
        // offered depends on the fixed size set above.
        DialogWindowChrome::Apply(dialog.get());
        return dialog;
    }

    // Finds a chrome part by object name and type. A missing part is reported with its name and
    // returned as null; the expectation does not end the test.
    template <typename T = QWidget>
    static T* Part(QDialog& dialog, const char* name)
    {
        T* part = dialog.findChild<T*>(QLatin1String(name));
        EXPECT_NE(part, nullptr) << name;
        return part;
    }

    // Delivers one mouse event directly to the target and returns whether it was left accepted,
    // which is how the tests tell a handled event from one passed on.
    static bool Send(QWidget* target, QEvent::Type type, Qt::MouseButton button)
    {
        const QPointF at(20, 10);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        // A move carries no button of its own but reports the left one as held: Send(drag,
        // MouseMove, NoButton) yields button NoButton and buttons LeftButton, which is a drag.
        QMouseEvent event(type, at, target->mapToGlobal(at), button == Qt::NoButton ? Qt::NoButton : button,
            type == QEvent::MouseMove ? Qt::MouseButtons(Qt::LeftButton) : held, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
        return event.isAccepted();
    }

    std::vector<QWindow*> moves;
    QLabel* label = nullptr;
};

TEST_F(DialogChrome, WindowWithoutContentIsRefusedUnchanged)
{
    QDialog dialog;
    const Qt::WindowFlags flags = dialog.windowFlags();
    try {
        DialogWindowChrome::Apply(&dialog);
        FAIL() << "no error";
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.Kind(), Platform::ErrorKind::InvalidOperation);
        EXPECT_EQ(error.Message(), QStringLiteral("A dialog must have content before applying its chrome."));
    }
    EXPECT_EQ(dialog.windowFlags(), flags);
    EXPECT_TRUE(dialog.children().isEmpty());
}

TEST_F(DialogChrome, BuildsTitleBarAboveTheContent)
{
    auto dialog = MakeDialog(false);
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    auto* content = Part(*dialog, "DialogChromeContent");
    EXPECT_TRUE(content->isAncestorOf(label)) << "the content moved below the title bar";
    auto* titleBar = Part(*dialog, "DialogChromeTitleBar");
    EXPECT_GE(titleBar->minimumHeight(), 36);
    EXPECT_EQ(Part(*dialog, "DialogChromeTitle")->accessibleName(), QStringLiteral("Параметры"));
    auto* close = Part<QPushButton>(*dialog, "DialogChromeClose");
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Закрыть диалог"));
    EXPECT_EQ(close->toolTip(), QStringLiteral("Закрыть"));
    EXPECT_TRUE(StyleClasses::Has(dialog.get(), StyleClass::FocusDialog));
    EXPECT_TRUE(StyleClasses::Has(close, StyleClass::FocusCaptionClose));

    // The title is taken when the chrome is applied; a later window title does not reach the bar.
    dialog->setWindowTitle(QStringLiteral("Другое"));
    EXPECT_EQ(Part(*dialog, "DialogChromeTitle")->accessibleName(), QStringLiteral("Параметры"));

    dialog->show();
    EXPECT_TRUE(dialog->isVisible());
    close->click();
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(DialogChrome, ResizableDialogMaximisesAndRestoresFromTheTitle)
{
    auto dialog = MakeDialog(false);
    dialog->show();
    auto* maximize = Part<QPushButton>(*dialog, "DialogChromeMaximize");
    auto* maximizeGlyph = Part(*dialog, "DialogChromeMaximizeGlyph");
    auto* restoreGlyph = Part(*dialog, "DialogChromeRestoreGlyph");
    auto* drag = Part(*dialog, "DialogChromeDragRegion");
    EXPECT_FALSE(maximize->isHidden());
    EXPECT_EQ(maximize->toolTip(), QStringLiteral("Развернуть"));
    EXPECT_EQ(maximize->accessibleName(), QStringLiteral("Развернуть"));
    EXPECT_FALSE(maximizeGlyph->isHidden());
    EXPECT_TRUE(restoreGlyph->isHidden());

    EXPECT_TRUE(Send(drag, QEvent::MouseButtonDblClick, Qt::LeftButton));
    // The state change may arrive as a posted event, so the queue is run before the state and
    // glyphs are read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->isMaximized());
    EXPECT_TRUE(maximizeGlyph->isHidden());
    EXPECT_FALSE(restoreGlyph->isHidden());
    EXPECT_EQ(maximize->toolTip(), QStringLiteral("Восстановить размер окна"));
    EXPECT_EQ(maximize->accessibleName(), QStringLiteral("Восстановить размер окна"));

    EXPECT_TRUE(Send(drag, QEvent::MouseButtonDblClick, Qt::LeftButton));
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog->isMaximized());
    EXPECT_EQ(maximize->toolTip(), QStringLiteral("Развернуть"));

    maximize->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->isMaximized());
    maximize->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog->isMaximized());
    EXPECT_TRUE(moves.empty());
}

TEST_F(DialogChrome, FixedSizeDialogNeverMaximises)
{
    auto dialog = MakeDialog(true);
    dialog->show();
    auto* maximize = Part<QPushButton>(*dialog, "DialogChromeMaximize");
    EXPECT_TRUE(maximize->isHidden());
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    // Hiding the button is not enough: both ways to maximise, the double click and a programmatic
    // click on the hidden button, are tried and must leave 300 by 160.
    Send(Part(*dialog, "DialogChromeDragRegion"), QEvent::MouseButtonDblClick, Qt::LeftButton);
    maximize->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog->isMaximized());
    EXPECT_EQ(dialog->size(), QSize(300, 160));
}

TEST_F(DialogChrome, LeftDragMovesAndRightPressIsLeftAlone)
{
    auto dialog = MakeDialog(false);
    dialog->show();
    auto* drag = Part(*dialog, "DialogChromeDragRegion");

    EXPECT_FALSE(Send(drag, QEvent::MouseButtonPress, Qt::RightButton)) << "not marked handled";
    EXPECT_FALSE(Send(drag, QEvent::MouseButtonDblClick, Qt::RightButton));
    EXPECT_TRUE(moves.empty());

    // The press arms the move, the first move event with the left button held starts it, and a
    // further one without a new press adds nothing: the count goes 0, 1, 1.
    EXPECT_TRUE(Send(drag, QEvent::MouseButtonPress, Qt::LeftButton));
    EXPECT_TRUE(moves.empty()) << "the move waits for the pointer to move";
    EXPECT_TRUE(Send(drag, QEvent::MouseMove, Qt::NoButton));
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0], dialog->windowHandle());
    Send(drag, QEvent::MouseMove, Qt::NoButton);
    EXPECT_EQ(moves.size(), 1u) << "one move per press";
}

TEST_F(DialogChrome, FrameFollowsThemeSwitchesOnlyWhileOpen)
{
    auto dialog = MakeDialog(false);
    EXPECT_FALSE(dialog->property("frameColorRef").isValid()) << "nothing before it opens";
    dialog->show();
    EXPECT_EQ(dialog->property("frameColorRef").toUInt(), 2564637u);
    // Later counts are compared with this one, so the test does not depend on how many updates
    // showing the dialog takes.
    const int updates = dialog->property("frameColorUpdates").toInt();

    FocusTheme::Apply(AppTheme::Neon);
    EXPECT_EQ(dialog->property("frameColorUpdates").toInt(), updates + 1);
    // Neon chrome is 09 0B 15 in red, green, blue order; the value has the bytes reversed, 15 0B
    // 09.
    EXPECT_EQ(dialog->property("frameColorRef").toUInt(), 0x150B09u);
    FocusTheme::ApplyGlass(60); // glass leaves the frame alone
    EXPECT_EQ(dialog->property("frameColorUpdates").toInt(), updates + 1);

    dialog->close();
    // The closed dialog must miss this switch: count and colour stay at the Neon values until it
    // is shown again.
    FocusTheme::Apply(AppTheme::ViceCity);
    EXPECT_EQ(dialog->property("frameColorUpdates").toInt(), updates + 1);
    EXPECT_EQ(dialog->property("frameColorRef").toUInt(), 0x150B09u);

    dialog->show(); // opened again: listening again, with the current colour
    EXPECT_EQ(dialog->property("frameColorRef").toUInt(), 0x1E1215u);
}

TEST(WindowFrameColor, ColorRefPutsRedInTheLowByteAndDropsAlpha)
{
    // 0x1D + 0x22 * 256 + 0x27 * 65536 = 29 + 8704 + 2555904 = 2564637, the same value the Focus
    // frame has above.
    EXPECT_EQ(WindowFrameColor::ToColorRef(QColor(0x1D, 0x22, 0x27)), 2564637u);
    EXPECT_EQ(WindowFrameColor::ToColorRef(QColor(0xFF, 0, 0, 0x10)), 0xFFu);
    EXPECT_EQ(WindowFrameColor::ToColorRef(QColor(0, 0, 0xFF)), 0xFF0000u);
}

} // namespace
} // namespace Velkaris::Demo
