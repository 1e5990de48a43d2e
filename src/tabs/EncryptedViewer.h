#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace Velkaris::Demo {

// The modal read-only viewer of a decrypted text. The text lives in the viewer alone: it is
// never a tab, a draft or part of a session, and the viewer lets go of it when it closes.
class EncryptedViewer
{
public:
    static inline const QString Title = QStringLiteral("Расшифрованный текст");
    static inline const QString Notice =
        QStringLiteral("Только чтение. Velkaris не сохраняет этот текст в сессии или черновиках.");

    // Shows the text over the owner and completes when the viewer closed. The text's own
    // buffer is wiped once the viewer's document holds it.
    static QCoro::Task<> ShowDecryptedTextAsync(QWidget* owner, QString text);

    // Called with the viewer once it is shown (shown true) and once more when it has closed
    // and let go of the text, before it goes (tests read, close and inspect it).
    static void SetHook(std::function<void(QWidget* viewer, bool shown)> hook);
};

} // namespace Velkaris::Demo
