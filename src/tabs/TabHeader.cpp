/*
 * Turns a tab's state into the texts shown for it and picks the colouring of an editor's text.
 * UpdateTab refreshes the header and, for the active tab, goes on to UpdateStatus, which sets the
 * caption and status and then the position text of an editor or a log view. Both position methods
 * write the same window label without checking which tab is active, so that is up to their caller.
 * SetSyntax stands apart from this path and depends only on the editor and the file path.
 */
#include "tabs/TabHeader.h"

#include "editor/DocumentAddOns.h"
#include "editor/MultiCaretEditing.h"
#include "editor/engine/TextOperationsJson.h"
#include "logs/LogLevelColorizer.h"
#include "platform/LineNumbers.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "textedit/HighlightingDefinition.h"
#include "textedit/HighlightingManager.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/DocumentTabItem.h"
#include "window/WindowWidgets.h"

#include <QFileInfo>
#include <QLabel>

namespace Velkaris::Demo {

namespace {

const QString Separator = QStringLiteral(" · ");

// Whether an editor's text counts as JSON for its colouring: by the file name, or, for a
// text without one, by how it starts.
bool JsonApplies(const TextEdit::TextEditor& editor, const std::optional<QString>& path)
{
    using namespace Editor::TextOperations;
    // With a path the content is not looked at, and a cfg path is ruled out before the JSON names
    // are tried.
    if (path)
        return !IsCfgPath(*path) && (IsJsonDocumentPath(*path) || IsJsonLinesPath(*path));
    const TextEdit::TextDocument* document = editor.Document();
    if (!document)
        return false;
    // The beginning is enough to decide, and keeps the test cheap while typing.
    constexpr int window = 4096;
    // The smaller length keeps the read inside the document: a text of 100 characters is taken
    // whole, one of 10000 only up to 4096.
    const QString start = document->GetText(0, std::min(document->TextLength(), window));
    return LooksLikeJson(start, QStringView());
}

} // namespace

// While the home page is shown no tab counts as active, even though the group still has a selected
// one.
bool TabHeader::IsActive(MainWindow::WorkTab* tab) const
{
    MainWindow& window = m_tabs.Window();
    return !window.HomeShown() && window.SelectedIn(window.ActiveGroup()) == tab;
}

// A pinned and modified "a.txt" gives "a.txt, закреплено, изменено"; with neither mark the title
// stands alone.
QString TabHeader::AccessibleName(const QString& title, bool pinned, bool dirty)
{
    QString name = title;
    if (pinned)
        name += QStringLiteral(", закреплено");
    if (dirty)
        name += QStringLiteral(", изменено");
    return name;
}

void TabHeader::UpdateTab(MainWindow::WorkTab* tab)
{
    // The tab's own Title() reads the untitled name it was last given.
    if (!tab->Path)
        tab->UntitledName = m_tabs.Untitled().UntitledName(tab);
    // A custom title wins over the file name, and the untitled name is used only when there is
    // neither.
    QString title;
    if (tab->CustomTitle)
        title = *tab->CustomTitle;
    else if (tab->Path)
        title = QFileInfo(*tab->Path).fileName();
    else
        title = tab->UntitledName;
    m_tabs.Untitled().UpdateDraftLineCount(tab);
    DocumentTabItem* header = tab->Header();
    // The second text is the full path, which tells apart two tabs with the same file name;
    // without a path it repeats the title.
    header->SetTitle(title, tab->Path.value_or(title));
    tab->RefreshHeaderMark();
    header->SetPinned(tab->IsPinned);
    header->setAccessibleName(AccessibleName(title, tab->IsPinned, tab->Dirty));
    // Caption and status line are shared by the window's tabs, so the update of a background tab
    // ends here.
    if (IsActive(tab))
        UpdateStatus(tab);
}

void TabHeader::UpdateStatus(MainWindow::WorkTab* tab)
{
    MainWindow& window = m_tabs.Window();
    // Read back from the header, so the title has to be set there first, as UpdateTab does.
    window.SetCaption(tab->Header()->Title());
    if (tab->Editor) {
        // The parts are joined in order, for example "Изменено · /tmp/a.txt", with the disk status
        // last when there is one.
        QString status = tab->Dirty ? QStringLiteral("Изменено") : QStringLiteral("Сохранено");
        status += Separator;
        status += tab->Path.value_or(MainWindow::UntitledTitle);
        if (TabFile(*tab).DiskStatus)
            status += Separator + *TabFile(*tab).DiskStatus;
        window.SetStatus(status);
        UpdateEditorPosition(tab, *tab->Editor);
        return;
    }
    // Without an editor no saved or modified state is shown, only the path, which is empty for a
    // tab that has none.
    window.SetStatus(tab->Path.value_or(QString()));
    UpdateLogPosition(tab);
}

void TabHeader::UpdateEditorPosition(MainWindow::WorkTab* tab, TextEdit::TextEditor& editor)
{
    TextEdit::TextArea& area = *editor.TextArea();
    // The text area may have no selection object, which counts as nothing selected.
    const std::int32_t selection = area.Selection() ? area.Selection()->Length() : 0;
    QString text = FormatCaretStatus(area.Caret().Line(), selection, false);
    text += QStringLiteral(" · Стлб. ") + LineNumbers::Format(area.Caret().Column());
    text += Separator + EncodingName(TabFormat(*tab).Encoding);
    text += Separator + LineEndingName(TabFormat(*tab).Ending);
    if (const int carets = Editor::MultiCaretEditing::Count(area); carets > 1)
        text += QStringLiteral(" · Курсоры: ") + LineNumbers::Format(carets);
    m_tabs.Window().FormatTextLabel->setText(text);
}

void TabHeader::UpdateLogPosition(MainWindow::WorkTab* tab)
{
    auto view = TabLogView(*tab);
    QString mode;
    if (view && view->EditLoadedPages())
        mode = TabPagedDraft(*tab) ? QStringLiteral("Редактирование черновика") : QStringLiteral("Редактор по страницам");
    else if (tab->IsLog())
        mode = QStringLiteral("Просмотр лога");
    // The mode stands alone until the view reports a position; then the caret text goes in front
    // of it.
    QString text = mode;
    if (view)
        if (const std::optional<LogView::Position> position = view->TextPosition())
            text = FormatCaretStatus(position->Line.Value, std::int32_t(position->SelectionLength), position->IsPage) +
                   Separator + mode;
    m_tabs.Window().FormatTextLabel->setText(text);
}

QString TabHeader::FormatCaretStatus(std::int64_t line, std::int32_t selection, bool onPage)
{
    QString text = QStringLiteral("Строка ") + LineNumbers::Format(line);
    if (onPage)
        text += QStringLiteral(" на странице");
    return text + QStringLiteral(" · Выделено ") + LineNumbers::Format(selection) + QStringLiteral(" симв.");
}

void TabHeader::SetSyntax(TextEdit::TextEditor& editor, const std::optional<QString>& path)
{
    std::shared_ptr<TextEdit::IHighlightingDefinition> definition;
    // For JSON and for a text without a path the definition stays null, and setting null below
    // also removes one left from an earlier file name.
    if (path && !JsonApplies(editor, path))
        definition = TextEdit::HighlightingManager::GetDefinitionByPath(*path);
    // Compared by pointer, so a definition already in use is not set a second time.
    if (editor.SyntaxHighlighting() != definition)
        editor.SetSyntaxHighlighting(std::move(definition));
    // Called for non-JSON paths as well, so the add-ons also learn when a text stops being JSON
    // after a change of name.
    if (const std::shared_ptr<Editor::DocumentAddOns> addOns = Editor::DocumentAddOns::For(editor))
        addOns->UpdateJson(path);
    Logs::LogLevelColorizer::FollowPath(editor, path);
}

QString TabHeader::EncodingName(TextEncodingKind kind)
{
    return DisplayName(kind);
}

QString TabHeader::LineEndingName(LineEndingKind kind)
{
    // The status line shows the kinds by their own names ("Lf", "CrLf", "Cr", "Mixed").
    return ToString(kind);
}

} // namespace Velkaris::Demo
