#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QTimer;

namespace Velkaris::TextEdit {
class TextDocument;
class TextEditor;
}

namespace Velkaris::Demo::Editor {
class SearchHighlights;
class SelectionAutoScroll;
}

namespace Velkaris::Demo::Tools {

// The light way to watch a console capture: a read-only editor showing the end of the
// capture file (polled every 150 ms, at most the last 250,000 characters kept) and a one-line
// status under it. It follows the end while the user has not selected anything or scrolled
// up; older text is dropped at line starts.
class ConsoleTextView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int PollIntervalMs = 150;
    static constexpr int TextLimit = 250'000;

    // Opens the file (its errors reach the caller) and starts polling.
    ConsoleTextView(const QString& path, double fontSize, bool wordWrap, std::optional<QString> fontFamily,
                    QWidget* parent = nullptr);
    ~ConsoleTextView() override;

    TextEdit::TextEditor* Editor() const { return m_editor; }
    const std::shared_ptr<TextEdit::TextDocument>& Document() const { return m_document; }
    // Raised each time text was dropped from the beginning or replaced as a whole: offsets
    // taken before no longer point at the same text. Appending leaves it alone.
    std::int64_t Cuts() const { return m_cuts; }
    void SetAppearance(double fontSize, bool wordWrap, std::optional<QString> fontFamily);
    // The capture ended: the message replaces the notice; polling stops once a tick finds
    // nothing new.
    void ReportDisconnected(const QString& message);
    void UpdateStatus();
    // Stops polling; a read in flight closes the file when it finishes. Only the first call acts.
    void Dispose();

    QString StatusText() const;
    bool IsTruncated() const { return m_truncated; }
    bool IsPolling() const;

    // One poll (what the timer runs).
    QCoro::Task<> ReadOutputAsync();

Q_SIGNALS:
    // A poll has finished (read or not).
    void ReadFinished();

private:
    struct Source;

    void Append(const QString& text, bool replace);

    TextEdit::TextEditor* m_editor = nullptr;
    std::shared_ptr<TextEdit::TextDocument> m_document;
    QLabel* m_status = nullptr;
    QTimer* m_timer = nullptr;
    std::shared_ptr<Source> m_source;
    std::shared_ptr<Editor::SearchHighlights> m_highlights;
    std::shared_ptr<Editor::SelectionAutoScroll> m_autoScroll;
    std::optional<QString> m_disconnectMessage;
    std::int64_t m_cuts = 0;
    bool m_truncated = false;
    bool m_reading = false;
    bool m_disposed = false;
};

} // namespace Velkaris::Demo::Tools
