/*
 * Decides whether a tab's text is worth checking as JSON, checks it on the pool after a pause and
 * puts the problem found into the tab's bar and error mark. ScheduleJsonValidation is the way in:
 * it stops the previous run, clears what that run showed and starts ValidateJsonAsync with a fresh
 * stop source kept in the document's Json state. That source is both the cancel switch and the
 * identity of the run. The coroutine looks the tab up anew after each wait, since the tab, its
 * editor or the window may have gone meanwhile.
 */
#include "tabs/JsonCheck.h"

#include "tabs/DocumentContent.h"
#include "tabs/EditorAttachment.h"

#include "editor/DocumentAddOns.h"
#include "editor/JsonErrorMarker.h"
#include "editor/engine/JsonLexing.h"
#include "editor/engine/TextOperationsJson.h"
#include "logs/engine/LogLevels.h"
#include "platform/Errors.h"
#include "platform/Pool.h"
#include "tabs/DocumentTabs.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QCoroSignal>
#include <QLabel>
#include <QPointer>
#include <QCoroTimer>
#include <QTimer>

#include <limits>

namespace Velkaris::Demo {

namespace {

// QChar::isSpace does not count the byte order mark, so it is tested by itself; otherwise a
// document starting with one would fail the test of its first character.
bool IsSpaceOrMark(QChar c)
{
    return c == QChar(0xFEFF) || c.isSpace();
}

// The first `limit` characters of a document line (without its break).
QString LineStart(const TextEdit::TextDocument& document, int number, int limit)
{
    const TextEdit::DocumentLine line = document.GetLineByNumber(number);
    return document.GetText(line.Offset(), std::min(line.Length(), limit));
}

} // namespace

bool JsonCheck::MightBeJsonLogLinesPrefix(const TextEdit::TextDocument& document)
{
    if (document.LineCount() < 2)
        return false;
    const QString first = LineStart(document, 1, LogLinePrefixLength);
    const QString second = LineStart(document, 2, LogLinePrefixLength);
    return !first.isEmpty() && !second.isEmpty() && Editor::TextOperations::IsJsonContainerPrefix(first) &&
           Editor::TextOperations::IsJsonContainerPrefix(second);
}

bool JsonCheck::ShouldCheckJson(const TextEdit::TextDocument& document, const std::optional<QString>& path)
{
    using namespace Editor::TextOperations;
    // The name is asked before the content: a log path is judged by its first two lines alone, and
    // only a path that fits none of these tests, or no path, reaches the content test below.
    if (path) {
        if (IsCfgPath(*path))
            return false;
        if (IsJsonDocumentPath(*path) || IsJsonLinesPath(*path))
            return true;
        if (Logs::LogLevels::IsLogPath(*path))
            return MightBeJsonLogLinesPrefix(document);
    }
    const bool longer = document.TextLength() > PrefixLength;
    const QString window = document.GetText(0, std::min(document.TextLength(), PrefixLength));
    qsizetype at = 0;
    while (at < window.size() && IsSpaceOrMark(window[at]))
        ++at;
    // Nothing but blanks so far: with 70 of them the first real character lies past the 64 read,
    // so the full check has to decide; with 10, or in an empty document, there is nothing to
    // check.
    if (at == window.size())
        return longer;
    const QChar first = window[at];
    if (first == u'[' || first == u'{')
        return true;
    if (first != u'/')
        return false;
    // Comments may come first; when they fill the whole window, the rest decides later.
    const QStringView rest = Editor::JsonLexing::SkipTrivia(QStringView(window).sliced(at));
    if (!rest.isEmpty() && (rest.front() == u'[' || rest.front() == u'{'))
        return true;
    // A lone slash at the window's end may be the first half of a comment opener cut in two, so it
    // counts as undecided, like a window full of comments. In a document that ends within the
    // window both mean no JSON.
    return longer && (rest.isEmpty() || rest == u"/");
}

void JsonCheck::ScheduleJsonValidation(MainWindow::WorkTab* tab, std::shared_ptr<const QString> text)
{
    if (DocumentContent* content = DocumentContentOf(*tab)) {
        // The running coroutine holds its own reference to the source, so dropping this one after
        // the stop request is fine.
        if (content->Json.Run) {
            content->Json.Run->request_stop();
            content->Json.Run.reset();
        }
        content->Json.LastProblem.reset();
    }
    MarkErrorAt(tab, std::nullopt);
    if (!EditorAttachment::HasJsonBarRow(tab))
        return;
    JsonCheckState& json = DocumentContentFor(*tab).Json;
    if (json.Bar) {
        json.Bar->hide();
        // A hidden bar says nothing, to screen readers either.
        json.BarText->clear();
        json.BarText->setAccessibleName(QString());
    }
    MainWindow& window = m_tabs.Window();
    if (json.ValidationDisabled || window.IsClosed() || !tab->Editor->Document())
        return;
    if (!ShouldCheckJson(*tab->Editor->Document(), tab->Path))
        return;
    // A new source for each run, so that an older run that ends late can tell that Json.Run is no
    // longer its own.
    auto source = std::make_shared<std::stop_source>();
    json.Run = source;
    window.Detach(ValidateJsonAsync(tab, tab->Editor, source, std::move(text)));
}

QCoro::Task<> JsonCheck::ValidateJsonAsync(TabRef ref, TextEdit::TextEditor* editor,
                                           std::shared_ptr<std::stop_source> source, std::shared_ptr<const QString> text)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    QPointer<TextEdit::TextEditor> guarded(editor);
    const std::stop_token token = source->get_token();
    // The window's cancellation ends the check too.
    std::stop_callback linked(window.WindowToken(), [source] { source->request_stop(); });
    // The tab, while it is still this window's tab with this editor.
    auto current = [self, ref, guarded]() -> MainWindow::WorkTab* {
        MainWindow::WorkTab* tab = ref.Get();
        if (!self || !guarded || !tab || !self->Owns(*tab) || tab->Editor != guarded)
            return nullptr;
        return tab;
    };
    MainWindow::WorkTab* tab = nullptr;
    // Clears Json.Run on every way out, exceptions included, but only while it still holds this
    // run's source; a newer run's source must stay, or the next edit could not cancel that run.
    struct Forget
    {
        std::function<MainWindow::WorkTab*()> Current;
        std::shared_ptr<std::stop_source> Source;
        ~Forget()
        {
            if (MainWindow::WorkTab* live = Current())
                if (DocumentContent* content = DocumentContentOf(*live); content && content->Json.Run == Source)
                    content->Json.Run.reset();
        }
    } forget{current, source};

    try {
        QTimer delay;
        delay.setTimerType(Qt::PreciseTimer); // a coarse timer may end 5 % early
        delay.setSingleShot(true);
        delay.start(Delay);
        // Awaited as a timer: awaiting its private timeout signal binds a null argument.
        co_await delay;
        // An edit during the pause has requested a stop by now, so a burst of typing ends in one
        // validation, that of the last edit.
        tab = current();
        if (token.stop_requested() || !tab)
            co_return;
        const std::optional<QString> path = tab->Path;
        if (path && Logs::LogLevels::IsLogPath(*path) && !MightBeJsonLogLinesPrefix(*guarded->Document()))
            co_return;
        // The pool reads an immutable snapshot; the editor goes on taking edits meanwhile.
        std::optional<TextEdit::TextSnapshot> snapshot;
        // Text handed over by the caller saves the snapshot; exactly one of the two is set when
        // the pool reads them.
        if (!text)
            snapshot = guarded->Document()->CreateSnapshot();
        std::optional<Editor::JsonProblem> problem;
        // The problem and the snapshot are captured by reference and live in this coroutine's
        // frame, which therefore has to wait for the pool's work to end.
        auto validate = [&problem, &snapshot, text, path, token] {
            const QString whole = text ? *text : snapshot->Text();
            const QString name = path.value_or(QString());
            // The test before scheduling saw only a name or a short prefix; the whole text is
            // judged here before it is validated.
            if (Editor::TextOperations::LooksLikeJson(whole, name))
                problem = Editor::TextOperations::ValidateJson(whole, name, token);
        };
        co_await Platform::RunOnPool(validate);
        tab = current();
        // With no problem there is nothing to undo: the bar and the mark were already cleared when
        // the run was scheduled.
        if (token.stop_requested() || !tab || !problem)
            co_return;
        if (!m_tabs.Editors().EnsureJsonBar(tab))
            co_return;
        // Taken after the last wait, so the reference cannot outlive the tab's content during a
        // suspension.
        JsonCheckState& json = DocumentContentFor(*tab).Json;
        json.LastProblem = problem;
        MarkErrorAt(tab, problem->Offset);
        json.BarText->setText(QStringLiteral("Ошибка JSON · строка %1, столбец %2").arg(problem->Line).arg(problem->Column));
        json.BarText->setToolTip(problem->Message);
        json.BarText->setAccessibleName(json.BarText->text());
        json.Bar->show();
    } catch (const Platform::Error& failure) {
        // Nobody waits for the check: a cancelled or refused check just shows nothing.
        if (failure.Kind() != Platform::ErrorKind::Cancelled && !failure.IsUserError())
            throw;
    }
}

void JsonCheck::MarkErrorAt(MainWindow::WorkTab* tab, std::optional<qsizetype> offset)
{
    // The marker takes an int, so a larger offset is clipped: 3000000000 becomes 2147483647.
    // MarkError below gets the offset unclipped.
    if (tab->Editor)
        if (const std::shared_ptr<Editor::DocumentAddOns> addOns = Editor::DocumentAddOns::For(*tab->Editor))
            addOns->ErrorMarker().SetOffset(offset ? std::optional<int>(int(std::min<qsizetype>(*offset, std::numeric_limits<int>::max()))) : std::nullopt);
    if (MarkError)
        MarkError(tab, offset);
}

void JsonCheck::GoToError(MainWindow::WorkTab* tab)
{
    // Does nothing when no problem is kept: scheduling empties LastProblem, and only a run that
    // found an error fills it again.
    if (const std::optional<Editor::JsonProblem>& problem = TabJsonCheck(*tab).LastProblem)
        m_tabs.Closing().SelectText(tab, int(problem->Offset), 0, true);
}

void JsonCheck::DisableCheck(MainWindow::WorkTab* tab)
{
    // The flag is set first, because the call below then cancels the run, hides the bar and stops
    // at the flag instead of starting a new check.
    DocumentContentFor(*tab).Json.ValidationDisabled = true;
    ScheduleJsonValidation(tab);
}

} // namespace Velkaris::Demo
