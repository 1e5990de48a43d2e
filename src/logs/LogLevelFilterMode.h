#pragma once

#include "logs/LogFilterPaging.h"
#include "logs/engine/LogLevelFilter.h"
#include "textedit/document/Event.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

class QLabel;
class QLayout;
class QWidget;

namespace Velkaris::TextEdit {
class TextDocument;
class TextEditor;
struct WheelEventArgs;
}

namespace Velkaris::Demo::Editor {
class GroupedLineNumberMargin;
class SelectionAutoScroll;
}

namespace Velkaris::Demo::Logs {

class LogFileProof;
class LogLevelBands;
class LogLevelFilterPanel;
class LogModel;
class LogSearchSession;

// The level filter of a log view: the panel of level toggles above the text and, while some
// level is unticked, a second read-only text over the page text that holds only the lines of
// the ticked levels from the whole file, read a page at a time on the pool through a
// descriptor of its own and numbered with the lines they have in the file. The wheel and
// drag selections run on past either end of the filtered page. It owns its widgets, its
// pages and its reads; the view that holds it is told through the host's calls.
class LogLevelFilterMode : public QObject
{
public:
    // What the filter reads of the view and tells it.
    struct Host
    {
        std::shared_ptr<LogModel> Model;
        // The file as the view last saw it: a read expects it, or it grown.
        const LogFileProof* Proof = nullptr;
        // Lines the loaded search hits number.
        const LogSearchSession* Search = nullptr;
        // Stops the line-number lookups when the view ends.
        std::stop_token Lifetime;
        // Runs a task on its own, reporting what escapes it.
        std::function<void(QCoro::Task<>)> Launch;
        // The filtered text covers the page text (true) or no longer does (false).
        std::function<void(bool covered)> Covered;
        // What the buttons show may have changed: the filter opened or closed, a read began or ended.
        std::function<void()> Changed;
        // The part of the file the filtered text shows moved.
        std::function<void()> ViewportMoved;
        // The filtered page's figures changed.
        std::function<void()> FiguresChanged;
        // A read ended (shown, dropped or failed).
        std::function<void()> ReadEnded;
    };

    // Builds the filtered text beside the page text in `pageGrid` and the panel under the
    // header of `root`; both stay hidden until the filter opens.
    LogLevelFilterMode(Host host, TextEdit::TextEditor& pageText, QLayout* pageGrid, QLayout* root);
    ~LogLevelFilterMode() override;

    bool IsOpen() const noexcept { return m_paging.IsOpen(); }
    // Open with some level unticked: the filtered text is what the view shows.
    bool Shown() const;
    bool Reading() const noexcept { return m_paging.Reading(); }
    // Shows the panel, the text in the page text's size and wrapping; the first toggle takes
    // the focus.
    void Open(double fontSize, bool wordWrap);
    // Hides the panel and the filtered text, ticks every level again.
    void Close();
    // The view ends: the running read stops and nothing is applied any more.
    void Shutdown();
    void SetWordWrap(bool on);

    // "Вперёд" / "Назад" through the filtered pages; back with nothing kept reads the matches
    // before the shown page.
    QCoro::Task<> NavigateAsync(bool forward);
    bool CanGoBack() const;
    bool CanGoForward() const noexcept { return m_paging.Next().has_value(); }
    // Continuous scrolling past the filtered page: delta < 0 asks for the rows after the page
    // (a wheel turn down, in notches; a drag at the bottom edge gives −1), > 0 for the rows
    // before it. True when a read started.
    bool TryContinueScroll(double delta, std::function<bool()> stillAtEdge = {});
    // Rows appended to the file join the last filtered page (the tail tick calls it).
    QCoro::Task<> RefreshAppendedAsync();
    // Another file took the old one's place: the filtered text starts again at the top.
    QCoro::Task<> ReloadFromStartAsync();
    // New search hits may number lines the gutter shows as unknown.
    void SearchLinesChanged();

    // What the status line shows of the filtered page: its rows and the file's lines they
    // are ("Строк на странице · N", "Строки A–B"); empty texts while no page is in.
    std::pair<QString, QString> Figures() const;
    // The part of the file (from the hidden start) the filtered text shows, as fractions of
    // the minimap's height; none while there is nothing to mark.
    std::optional<std::pair<double, double>> MinimapBand() const;
    // Gives the page text back the caret and selection it had when the filter covered it.
    void RestorePageSelection();

    LogLevelFilterPanel* Panel() const noexcept { return m_panel; }
    TextEdit::TextEditor* Text() const noexcept;
    QString StatusText() const;
    // Null while no filtered page is shown.
    const FilterPage* Page() const noexcept { return m_paging.Page() ? &*m_paging.Page() : nullptr; }
    std::size_t HistoryDepth() const noexcept { return m_paging.HistoryDepth(); }
    // The file's 1-based line of every line of the filtered text, when known (what the gutter
    // shows).
    const std::vector<std::optional<LineNumber>>& GutterLines() const noexcept { return m_gutterLines; }

private:
    struct Scroll;
    void OnLevelsChanged();
    void ShowFiltered();
    void ShowSource();
    QCoro::Task<> LoadPageAsync(FilterCursor cursor, bool extend, bool backward, std::shared_ptr<const Scroll> scroll = nullptr);
    void ApplyScroll(const Scroll& scroll, const FilterPage& page, int position, const FilterCursor& cursor,
                     ByteCount length, std::int64_t generation);
    bool AtScrollEdge(bool forward) const;
    void OnPointerWheel(TextEdit::WheelEventArgs& args);
    QCoro::Task<> RefreshLineNumbersAsync(std::int64_t generation);
    void ShowPageStart(const FilterPage& page, std::int64_t generation);
    void UpdateGutter();
    void ApplyTheme();
    FilterCursor FromHiddenStart() const;

    Host m_host;
    TextEdit::TextEditor& m_pageText;
    bool m_shutDown = false;
    LogFilterPaging m_paging;

    LogLevelFilterPanel* m_panel = nullptr;
    QWidget* m_bar = nullptr;
    QLabel* m_status = nullptr;
    QPointer<TextEdit::TextEditor> m_text;
    std::unique_ptr<TextEdit::TextDocument> m_document;
    LogLevelBands* m_bands = nullptr;
    Editor::GroupedLineNumberMargin* m_gutter = nullptr;
    std::vector<std::optional<LineNumber>> m_gutterLines;
    // The page text's caret and selection when the filtered text covered it.
    int m_savedCaret = 0;
    int m_savedSelectionStart = 0;
    int m_savedSelectionEnd = 0;
    // Drag selections of the filtered text: at an edge they read on past the page.
    std::shared_ptr<Editor::SelectionAutoScroll> m_autoScroll;
    TextEdit::EventConnections m_connections;
};

} // namespace Velkaris::Demo::Logs
