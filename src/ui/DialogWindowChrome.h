#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class QColor;
class QPushButton;
class QWidget;
class QWindow;

namespace Velkaris::Demo {

// Every dialog's own chrome: a themed title bar inside the window (drag region with the
// title, maximise/restore and close buttons) above the dialog's content, and a 1-pixel
// frame in the live chrome colour, repainted on theme switches while the dialog is open.
class DialogWindowChrome
{
public:
    // Applies the chrome to a window whose content (its layout) is already set; call once,
    // before the window is shown. Throws InvalidOperation when the window has no content.
    static void Apply(QWidget* window);

    // A flat "focus-caption" button showing `content`, with an object name (automation id),
    // accessible name and tool tip; a click runs `action`.
    static QPushButton* CaptionButton(const QString& automationId, const QString& automationName,
        const QString& toolTip, std::function<void()> action, QWidget* content);

    // How a window move is started from a title press; tests replace it to observe moves.
    using MoveStarter = std::function<void(QWindow*)>;
    static void SetMoveStarter(MoveStarter starter);

    static inline const QString MaximizeText = QStringLiteral("Развернуть");
    static inline const QString RestoreText = QStringLiteral("Восстановить размер окна");
    static inline const QString CloseName = QStringLiteral("Закрыть диалог");
    static inline const QString CloseToolTip = QStringLiteral("Закрыть");
    static inline const QString NoContentMessage =
        QStringLiteral("A dialog must have content before applying its chrome.");
};

namespace WindowFrameColor {
// The 32-bit frame colour value of a colour: red in the low byte, then green, then blue;
// alpha dropped.
std::uint32_t ToColorRef(const QColor& color);
} // namespace WindowFrameColor

} // namespace Velkaris::Demo
