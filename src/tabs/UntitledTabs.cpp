/*
 * Names untitled tabs after their first line of text, shows a draft's line count in its header,
 * and creates and renames tabs. A tab's content may be in an editor, a log view or a stored
 * session record, so the name and the count are taken from the first of these that applies.
 * Renaming writes the title to the tab and to its stored records before the session is saved.
 */
#include "tabs/UntitledTabs.h"

#include "platform/LineNumbers.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/DocumentTabItem.h"
#include "window/TabTransfer.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QPointer>
#include <QTextStream>

namespace Velkaris::Demo {

namespace {

void Retitle(MainWindow::WorkTab& tab, std::optional<SessionTab>& record)
{
    if (!record)
        return;
    // The record is replaced by a changed copy that also takes the tab's current pin state. The
    // header mark is refreshed after the replacement so that it sees the new record.
    std::optional<SessionTab> copy = tab.WithCurrentPinState(record);
    copy->CustomTitle = tab.CustomTitle;
    record = std::move(copy);
    tab.RefreshHeaderMark();
}

} // namespace

QString UntitledTabs::NameOfFirstLine(QStringView firstLine, int limit)
{
    // The cut comes before the trim, which bounds the work on a huge line. A line whose first part
    // up to the limit is all blanks therefore gets the default title.
    const QStringView trimmed = firstLine.first(std::min<qsizetype>(firstLine.size(), FirstLineLimit)).trimmed();
    if (trimmed.isEmpty())
        return MainWindow::UntitledTitle;
    // Scalar values: a surrogate pair is one, each part of a joined sequence counts.
    qsizetype end = 0;
    // The limit counts characters while end counts UTF-16 units. With limit 3, "a😀bc" moves end
    // through 1, 3 and 4 and gives "a😀b". An unpaired surrogate counts as one.
    for (int taken = 0; taken < limit && end < trimmed.size(); ++taken) {
        const bool pair = trimmed[end].isHighSurrogate() && end + 1 < trimmed.size() && trimmed[end + 1].isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return trimmed.first(end).toString();
}

QString UntitledTabs::ReadUntitledTitle(QTextStream& reader)
{
    QString line;
    line.reserve(64);
    QChar c;
    // Reading character by character stops at the first line break or the limit, so a long draft
    // is not read in full. An empty stream gives the default title.
    while (line.size() < FirstLineLimit && !reader.atEnd()) {
        reader >> c;
        // The status is tested before appending, so a failed read adds no character.
        if (reader.status() != QTextStream::Ok || c == u'\r' || c == u'\n')
            break;
        line.append(c);
    }
    return NameOfFirstLine(line, DraftTitleLength);
}

QString UntitledTabs::UntitledName(MainWindow::WorkTab* tab) const
{
    // An editor with empty text falls through to the stored records.
    if (tab->Editor && tab->Document && tab->Document->TextLength() > 0) {
        const TextEdit::TextDocument& document = *tab->Document;
        const TextEdit::DocumentLine first = document.GetLineByNumber(1);
        const QString line = document.GetText(first.Offset(), std::min(first.Length(), FirstLineLimit));
        return NameOfFirstLine(line, m_tabs.Window().Session()->Settings.UntitledTabLimit);
    }
    // The first record present decides. If it has no stored name the default title is returned,
    // without trying the next record.
    const std::optional<SessionTab>* records[] = {&tab->DeferredTab, &TabPagedDraft(*tab)};
    for (const std::optional<SessionTab>* record : records)
        if (*record)
            return (*record)->UntitledName.value_or(MainWindow::UntitledTitle);
    return MainWindow::UntitledTitle;
}

void UntitledTabs::UpdateDraftLineCount(MainWindow::WorkTab* tab)
{
    std::optional<std::int64_t> count;
    if (tab->Editor && tab->Document)
        count = tab->Document->LineCount();
    else if (auto view = TabLogView(*tab)) {
        // A view that has no count yet leaves it unset, and the header then shows nothing.
        if (const std::optional<Logs::LineCount> lines = view->DisplayLineCount())
            count = lines->Value;
    } else if (tab->DeferredTab)
        count = tab->DeferredTab->LineCount;
    const bool visible = m_tabs.Window().Session()->Settings.ShowDraftLineCount && !tab->Path && count.has_value();
    tab->Header()->SetLineCount(visible ? LineNumbers::Format(*count) + QStringLiteral(" стр.") : QString(), visible);
}

MainWindow::WorkTab* UntitledTabs::AddUntitledTab(const QString& text, bool select)
{
    MainWindow& window = m_tabs.Window();
    std::function<void(MainWindow::WorkTab*)> focus;
    // The focus request is captured before the new tab is added and selected, since those steps
    // may move the focus. It is run after the selection.
    if (select)
        focus = m_tabs.Closing().CaptureEditorFocusRequest();
    MainWindow::WorkTab* tab = window.AddTabTo(window.ActiveGroup(), std::nullopt, false);
    DocumentContent& content = DocumentContentFor(*tab);
    m_tabs.Editors().AttachEditor(tab, text);
    // A secondary window's draft goes back to its workspace's primary storage when it closes.
    TabTransfer::TrackDetachedDraft(window, *tab);
    if (!text.isEmpty()) {
        // A tool's result is unsaved even though the undo history starts at it.
        tab->Dirty = true;
        content.RestoredDirty = true;
        window.UpdateTab(tab);
    }
    if (select) {
        window.Select(tab);
        focus(tab);
    }
    return tab;
}

QCoro::Task<> UntitledTabs::RenameTabAsync(TabRef ref)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    const MainWindow::WorkTab* tab = m_tabs.CurrentTab(ref);
    if (!tab)
        co_return;
    QString initial = tab->CustomTitle.value_or(tab->Header() ? tab->Header()->Title() : QString());
    const std::optional<QString> answer =
        co_await window.PromptAsync(QStringLiteral("Переименовать вкладку"),
                                    QStringLiteral("Название вкладки. Оставьте поле пустым для автоматического названия."),
                                    initial);
    if (!answer || !self || window.IsClosing())
        co_return;
    // The reference is resolved again because the tab may have been closed while the prompt was
    // open.
    MainWindow::WorkTab* renamed = m_tabs.CurrentTab(ref);
    if (!renamed)
        co_return;
    const QString trimmed = answer->trimmed();
    // A blank answer removes the custom title and brings back the automatic one, while a cancelled
    // prompt has already returned without changing anything.
    renamed->CustomTitle = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    // A tab without an editor shows its stored record: it carries the title too.
    Retitle(*renamed, renamed->DeferredTab);
    if (DocumentContent* content = DocumentContentOf(*renamed))
        Retitle(*renamed, content->Log.PagedDraft);
    window.UpdateTab(renamed);
    co_await m_tabs.SaveWorkspaceSessionAsync();
}

} // namespace Velkaris::Demo
