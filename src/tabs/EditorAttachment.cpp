#include "tabs/EditorAttachment.h"

#include "editor/DocumentAddOns.h"
#include "logs/LogLevelColorizer.h"
#include "editor/EditorExtensions.h"

#include "platform/FileSystem.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentFileState.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "tabs/TabHeader.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "ui/AfterPendingPaints.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace Velkaris::Demo {

namespace {

// The JSON error bar above the editor; the background JSON check fills and shows it.
QWidget* BuildJsonBar(QLabel*& text, std::function<void()> goToError, std::function<void()> disableCheck)
{
    auto* bar = new ThemedBox();
    bar->setObjectName(QStringLiteral("JsonBar"));
    bar->SetBackground([] { return FocusTheme::State().DangerSurface.Color(); });
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(8);
    text = new QLabel();
    text->setObjectName(QStringLiteral("JsonBarText"));
    text->setWordWrap(true);
    auto recolour = [text] {
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, FocusTheme::State().Danger.Color());
        text->setPalette(palette);
    };
    recolour();
    QObject::connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, text, recolour);
    row->addWidget(text, 1);
    QPushButton* go = MainWindow::Button(QStringLiteral("Перейти к ошибке"), std::move(goToError));
    go->setObjectName(QStringLiteral("JsonGoToError"));
    StyleClasses::Add(go, StyleClass::FocusOutline);
    row->addWidget(go);
    QPushButton* disable = MainWindow::Button(QStringLiteral("Отключить проверку"), std::move(disableCheck));
    disable->setObjectName(QStringLiteral("JsonDisableCheck"));
    row->addWidget(disable);
    bar->hide();
    return bar;
}

} // namespace

EditorAttachment::EditorAttachment(DocumentTabs& tabs) : m_tabs(tabs) {}

EditorAttachment::~EditorAttachment() = default;

void EditorAttachment::AttachEditor(MainWindow::WorkTab* tab, const QString& text)
{
    auto document = std::make_shared<TextEdit::TextDocument>(text);
    DocumentFileState::For(*document, TabFormat(*tab))->MarkSaved();
    AttachEditor(tab, std::move(document), true);
}

void EditorAttachment::AttachEditor(MainWindow::WorkTab* tab, std::shared_ptr<TextEdit::TextDocument> document,
                                    bool reset)
{
    MainWindow& window = m_tabs.Window();
    window.EnsureIdleUnloadTimer();
    // Taken before the clean-ups below run: one of them drops a prepared editor not taken.
    Prepared made;
    if (auto prepared = m_prepared.find(tab->Id); prepared != m_prepared.end()) {
        made = std::move(prepared->second);
        m_prepared.erase(prepared);
        ApplyWindowAppearance(*made.Editor); // the window's font or wrap may have changed since
    }
    DetachEditor(tab);
    // An editor replaces a log view.
    LogMode::CloseLogView(tab);
    if (DocumentContent* content = DocumentContentOf(*tab))
        content->Log.PagedDraft.reset();
    DocumentContentFor(*tab).IsAttachingLog = false;
    tab->RefreshHeaderMark();
    tab->LastActivated = window.Now();
    if (!made.Editor)
        made = MakeEditor(tab->Id);

    TextEdit::TextEditor* editor = made.Editor;
    editor->SetDocument(document.get());
    tab->Document = document;
    tab->Editor = editor;
    if (reset) {
        tab->Dirty = false;
        DocumentContentFor(*tab).RestoredDirty = false;
    }

    QPointer<MainWindow> owner(&window);
    // Every handler finds its tab again by id, so a closed tab is never touched.
    auto findTab = TabFinder(window, tab->Id);
    QPointer<TextEdit::TextEditor> guarded(editor);

    if (made.Grid) {
        tab->Item->SetContent(made.Grid.release());
    } else if (made.Placed) {
        // Shown during the read, under its cover: only the cover goes.
        if (tab->Item->Content() != made.Placed)
            tab->Item->SetContent(made.Placed);
        if (made.Cover) {
            made.Cover->hide();
            made.Cover->deleteLater();
        }
        editor->setEnabled(true);
        editor->setUpdatesEnabled(true);
    }

    std::vector<std::function<void()>>& cleanup = DocumentContentFor(*tab).Disposers;
    // The theme recolours the text view.
    QMetaObject::Connection themed =
        QObject::connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, editor, [guarded] {
            if (guarded)
                guarded->update();
        });
    cleanup.push_back([themed] { QObject::disconnect(themed); });
    auto textChanged = std::make_shared<TextEdit::EventConnection>(editor->TextChanged().Add([this, findTab, guarded, owner] {
        MainWindow::WorkTab* current = findTab();
        if (!current || current->Editor != guarded)
            return;
        ++DocumentContentFor(*current).Revision;
        current->LastActivated = owner->Now();
        // Without a file name the content decides the colouring; the folds follow every edit.
        TabHeader::SetSyntax(*guarded, current->Path);
        UpdateDirtyState(current, guarded.data());
        owner->UpdateTab(current);
        m_tabs.Json().ScheduleJsonValidation(current);
    }));
    cleanup.push_back([textChanged] { textChanged->Disconnect(); });
    auto caretMoved = [findTab, guarded, owner] {
        MainWindow::WorkTab* current = findTab();
        if (current && current->Editor == guarded && !owner->HomeShown() &&
            owner->SelectedIn(owner->ActiveGroup()) == current)
            owner->UpdateStatus(current);
    };
    auto caretConnection =
        std::make_shared<TextEdit::EventConnection>(editor->TextArea()->Caret().PositionChanged().Add(caretMoved));
    cleanup.push_back([caretConnection] { caretConnection->Disconnect(); });
    auto selectionConnection =
        std::make_shared<TextEdit::EventConnection>(editor->TextArea()->SelectionChanged().Add(caretMoved));
    cleanup.push_back([selectionConnection] { selectionConnection->Disconnect(); });
    cleanup.push_back(std::exchange(made.Extensions, nullptr));
    auto wiring = std::make_shared<DocumentWiring>();
    editor->TextView()->Services().AddService<DocumentWiring>(wiring);
    WireDocument(tab, *editor, *wiring);
    cleanup.push_back([guarded, wiring] {
        wiring->Undo();
        if (guarded)
            guarded->TextView()->Services().RemoveService<DocumentWiring>();
    });

    TabHeader::SetSyntax(*editor, tab->Path);
    window.UpdateTab(tab);
    m_tabs.Json().ScheduleJsonValidation(tab);
    m_tabs.Watching().WatchEditorFile(tab);
    m_tabs.EditorAttached(tab);
}

void EditorAttachment::WireDocument(MainWindow::WorkTab* tab, TextEdit::TextEditor& editor, DocumentWiring& wiring,
                                    Editor::DocumentMinimap* minimap)
{
    // The format is the document's, shared by every tab that shows it.
    std::shared_ptr<DocumentFileState> file = DocumentFileState::For(*tab->Document, TabFormat(*tab));
    DocumentContentFor(*tab).Format = file->Format();
    auto findTab = TabFinder(m_tabs.Window(), tab->Id);
    QPointer<TextEdit::TextEditor> guarded(&editor);
    std::vector<std::function<void()>>& cleanup = wiring.Cleanup;
    auto formatChanged = std::make_shared<TextEdit::EventConnection>(
        file->Changed().Add([findTab, guarded](const Editor::EditorFileFormat& format) {
            if (MainWindow::WorkTab* current = findTab(); current && current->Editor == guarded)
                DocumentContentFor(*current).Format = format;
        }));
    cleanup.push_back([formatChanged] { formatChanged->Disconnect(); });
    auto savedChanged = std::make_shared<TextEdit::EventConnection>(file->SavedStateChanged().Add([this, findTab, guarded] {
        if (MainWindow::WorkTab* current = findTab())
            UpdateDirtyState(current, guarded.data());
    }));
    cleanup.push_back([savedChanged] { savedChanged->Disconnect(); });
    // JSON colouring, folding, error marker and bracket completion, and the minimap.
    std::shared_ptr<Editor::DocumentAddOns> addOns = Editor::DocumentAddOns::Attach(
        editor,
        [findTab, guarded] {
            const MainWindow::WorkTab* current = findTab();
            return current && current->Editor == guarded && !current->Path;
        },
        minimap);
    wiring.AddOns = addOns;
    cleanup.push_back([addOns] { addOns->Detach(); });
    // Log lines in their levels' colours (on for ".log" paths: TabHeader::SetSyntax decides).
    Logs::LogLevelColorizer::Attach(editor);
    cleanup.push_back([guarded] {
        if (guarded)
            Logs::LogLevelColorizer::Detach(*guarded);
    });
}

bool EditorAttachment::ReplaceDocument(MainWindow::WorkTab* tab, std::shared_ptr<TextEdit::TextDocument> document)
{
    TextEdit::TextEditor* editor = tab->Editor.data();
    const std::shared_ptr<DocumentWiring> wiring =
        editor && tab->Document ? editor->TextView()->Services().GetService<DocumentWiring>() : nullptr;
    // Only an editor the tab shows now: a load that put its surface in the editor's place
    // attaches a new one.
    if (!wiring || TabLogView(*tab) || TabPagedDraft(*tab) || (tab->Content && tab->Content->IsAttachingView()) ||
        editor->parentWidget() != tab->Item->Content())
        return false;
    MainWindow& window = m_tabs.Window();
    DocumentContentFor(*tab).File.DiskSnapshot.reset();
    // The minimap stays in place for the new text: a new one would be styled and laid out
    // again, and the window painted twice.
    Editor::DocumentMinimap* minimap = wiring->AddOns ? wiring->AddOns->ReleaseMinimap() : nullptr;
    wiring->Undo();
    // The old text is freed once the new one is on screen: a large document takes a while.
    std::shared_ptr<TextEdit::TextDocument> old = std::exchange(tab->Document, document);
    AfterPendingPaints::Post(editor, [old = std::move(old)] {});
    editor->SetDocument(document.get());
    tab->Dirty = false;
    DocumentContentFor(*tab).RestoredDirty = false;
    tab->LastActivated = window.Now();
    WireDocument(tab, *editor, *wiring, minimap);
    TabHeader::SetSyntax(*editor, tab->Path);
    window.UpdateTab(tab);
    // Stops the old text's check and hides its error until the new text's check finds one.
    m_tabs.Json().ScheduleJsonValidation(tab);
    return true;
}

EditorAttachment::Prepared& EditorAttachment::Prepared::operator=(Prepared&& other) noexcept
{
    if (this != &other) {
        Reset();
        Grid = std::move(other.Grid);
        Placed = std::exchange(other.Placed, nullptr);
        Cover = std::exchange(other.Cover, nullptr);
        Editor = std::exchange(other.Editor, nullptr);
        Extensions = std::exchange(other.Extensions, nullptr);
    }
    return *this;
}

void EditorAttachment::Prepared::Reset()
{
    // Not attached: the extensions let go of the editor before it goes with its grid. A grid
    // placed in its tab stays there: the tab deletes it (and drops this first).
    if (auto detach = std::exchange(Extensions, nullptr); detach && (Grid || Placed))
        detach();
    Grid.reset();
    Placed = nullptr;
    Cover = nullptr;
    Editor = nullptr;
}

EditorAttachment::Prepared EditorAttachment::MakeEditor(std::int64_t tabId) const
{
    MainWindow& window = m_tabs.Window();
    Prepared made;
    made.Editor = MakeBareEditor();
    // Row 0 is kept for the JSON error bar, made the first time a check finds an error.
    made.Grid = std::make_unique<QWidget>();
    made.Grid->setObjectName(EditorGridName);
    auto* layout = new QGridLayout(made.Grid.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setColumnStretch(0, 1);
    layout->setRowStretch(2, 1);
    layout->addWidget(made.Editor, 2, 0);

    // The editor extensions: refusals go to the status line, clipboard commands run through
    // the window's command guard.
    QPointer<MainWindow> owner(&window);
    auto findTab = TabFinder(window, tabId);
    QPointer<TextEdit::TextEditor> guarded(made.Editor);
    Editor::EditorExtensionHost host;
    host.Report = [owner](const QString& message) {
        if (owner)
            owner->SetStatus(message);
    };
    host.Run = [owner](std::function<QCoro::Task<>()> operation) {
        if (owner)
            owner->Run(std::move(operation));
    };
    host.CanEdit = [findTab, guarded] {
        const MainWindow::WorkTab* current = findTab();
        return current && current->Editor == guarded && !current->IsBusy;
    };
    made.Extensions = Editor::AttachEditorExtensions(*made.Editor, std::move(host));
    return made;
}

TextEdit::TextEditor* EditorAttachment::MakeBareEditor() const
{
    // Made with the window's font, so that no other font is loaded first; the embedded
    // families that font may name are registered before it is.
    const MainWindow& window = m_tabs.Window();
    FocusTheme::LoadEmbeddedFonts();
    auto* editor = new TextEdit::TextEditor(
        nullptr, TextEdit::TextEditor::FontFor(window.SelectedFont().value_or(FocusTheme::EditorFontFamily()), window.FontSize()));
    editor->setObjectName(QStringLiteral("TabEditor"));
    ApplyWindowAppearance(*editor);
    editor->SetShowLineNumbers(true);
    return editor;
}

void EditorAttachment::ApplyWindowAppearance(TextEdit::TextEditor& editor) const
{
    const MainWindow& window = m_tabs.Window();
    editor.SetFontFamily(window.SelectedFont().value_or(FocusTheme::EditorFontFamily()));
    editor.SetFontSize(window.FontSize());
    editor.SetWordWrap(window.WordWrap());
}

void EditorAttachment::PrepareEditor(const MainWindow::WorkTab* tab)
{
    if (!m_prepared.count(tab->Id))
        m_prepared.emplace(tab->Id, MakePolishedEditor(tab->Id));
}

EditorAttachment::Prepared EditorAttachment::MakePolishedEditor(std::int64_t tabId) const
{
    Prepared made = MakeEditor(tabId);
    // Styled now, while the file is read, rather than when the attach shows it.
    made.Grid->ensurePolished();
    return made;
}

void EditorAttachment::DropPreparedEditor(std::int64_t tabId)
{
    m_prepared.erase(tabId);
}

void EditorAttachment::ShowPreparedEditorUnder(MainWindow::WorkTab* tab, QWidget* cover)
{
    MainWindow& window = m_tabs.Window();
    auto found = m_prepared.find(tab->Id);
    // See-through glass shows what is behind the window, which no cover can paint.
    if (found == m_prepared.end() || !found->second.Grid || window.GlassBackground().alpha() < 255) {
        tab->Item->SetContent(cover);
        return;
    }
    Prepared& made = found->second;
    // Not painted (the cover paints the window's own background where it is, as the window
    // does behind a surface alone) and not reachable by the keyboard.
    made.Editor->setUpdatesEnabled(false);
    made.Editor->setEnabled(false);
    auto* backing = new ThemedBox();
    backing->SetBackground([owner = QPointer<MainWindow>(&window)] {
        return owner ? owner->GlassBackground() : QColor(Qt::transparent);
    });
    auto* layout = new QVBoxLayout(backing);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(cover);
    // Over the whole grid; placed after the editor, so above it.
    static_cast<QGridLayout*>(made.Grid->layout())->addWidget(backing, 0, 0, -1, -1);
    backing->raise();
    made.Cover = backing;
    made.Placed = made.Grid.get();
    tab->Item->SetContent(made.Grid.release());
    // A tab closed (or its window gone) before the attach deletes the grid with its content:
    // the extensions let go of the editor first.
    DocumentContentFor(*tab).Disposers.push_back([this, id = tab->Id] { DropPreparedEditor(id); });
}

std::function<MainWindow::WorkTab*()> EditorAttachment::TabFinder(MainWindow& window, std::int64_t id)
{
    return [owner = QPointer<MainWindow>(&window), id]() -> MainWindow::WorkTab* {
        if (!owner)
            return nullptr;
        auto found = owner->TabsById().find(id);
        return found == owner->TabsById().end() ? nullptr : found->second.get();
    };
}

bool EditorAttachment::HasJsonBarRow(const MainWindow::WorkTab* tab)
{
    const QWidget* grid = tab->Editor ? tab->Editor->parentWidget() : nullptr;
    return grid && grid->objectName() == EditorGridName && qobject_cast<QGridLayout*>(grid->layout());
}

QWidget* EditorAttachment::EnsureJsonBar(MainWindow::WorkTab* tab)
{
    if (QWidget* shown = TabJsonCheck(*tab).Bar)
        return shown;
    if (!HasJsonBarRow(tab))
        return nullptr;
    auto findTab = TabFinder(m_tabs.Window(), tab->Id);
    QLabel* barText = nullptr;
    QWidget* bar = BuildJsonBar(
        barText,
        [this, findTab] {
            if (MainWindow::WorkTab* current = findTab())
                m_tabs.Json().GoToError(current);
        },
        [this, findTab] {
            if (MainWindow::WorkTab* current = findTab())
                m_tabs.Json().DisableCheck(current);
        });
    JsonCheckState& json = DocumentContentFor(*tab).Json;
    json.Bar = bar;
    json.BarText = barText;
    static_cast<QGridLayout*>(tab->Editor->parentWidget()->layout())->addWidget(bar, 0, 0, 1, 2);
    return bar;
}

void EditorAttachment::UpdateDirtyState(MainWindow::WorkTab* tab, TextEdit::TextEditor* editor)
{
    if (!editor || tab->Editor != editor || !tab->Document)
        return;
    std::shared_ptr<DocumentFileState> file = DocumentFileState::For(*tab->Document, TabFormat(*tab));
    const std::optional<bool> state = file->SavedState();
    // Without a saved point (an untitled text) any edit counts as unsaved.
    const bool saved = state.value_or(false);
    const bool dirty = TabRestoredDirty(*tab) || !saved;
    if (dirty != tab->Dirty) {
        tab->Dirty = dirty;
        m_tabs.Window().UpdateTab(tab);
    }
}

std::shared_ptr<TextEdit::TextDocument> EditorAttachment::DetachEditor(MainWindow::WorkTab* tab)
{
    DocumentContent* content = DocumentContentOf(*tab);
    if (content)
        content->File.DiskSnapshot.reset();
    if (content && content->Json.Run) {
        content->Json.Run->request_stop();
        content->Json.Run.reset();
    }
    if (!tab->Editor)
        return nullptr;
    std::vector<std::function<void()>> cleanup;
    if (content)
        cleanup.swap(content->Disposers);
    for (auto& action : cleanup)
        if (action)
            action();
    // The editor lets go of the document (others may still show it) and goes with its grid.
    TextEdit::TextEditor* editor = tab->Editor.data();
    editor->SetDocument(nullptr);
    tab->Editor = nullptr;
    if (content) {
        content->Json.Bar = nullptr;
        content->Json.BarText = nullptr;
        content->Json.LastProblem.reset();
    }
    std::shared_ptr<TextEdit::TextDocument> document = std::move(tab->Document);
    tab->Document.reset();
    return document;
}

QString EditorAttachment::NormalizePaste(TextEdit::TextEditor& editor, const QString& text)
{
    return Editor::NormalizePastedText(text, editor.Options());
}

std::vector<EditorAttachment::View> EditorAttachment::FileViews(const QString& path) const
{
    // A tab opened through a symbolic link shows the file the link names: it and a tab of
    // that file (or of another link to it) are views of one file.
    const QString target = Platform::ResolvedTarget(path);
    std::vector<View> views;
    for (const QPointer<MainWindow>& window : m_tabs.Window().Session()->Windows) {
        if (!window || window->IsClosed())
            continue;
        for (MainWindow::WorkTab* tab : window->LoadedWorkspaceTabs())
            if (!tab->IsBusy && !tab->IsLog() && tab->Path &&
                (Platform::SamePath(*tab->Path, path) || Platform::SamePath(Platform::ResolvedTarget(*tab->Path), target)))
                views.emplace_back(window.data(), tab);
    }
    return views;
}

std::vector<EditorAttachment::View> EditorAttachment::DocumentViews(MainWindow::WorkTab* tab) const
{
    if (!tab->Path || !tab->Document || !tab->Editor)
        return {View{&m_tabs.Window(), tab}};
    std::vector<View> views;
    for (const View& view : FileViews(*tab->Path))
        if (view.second->Editor && view.second->Document == tab->Document)
            views.push_back(view);
    return views;
}

MainWindow::WorkTab* EditorAttachment::ShareSource(const QString& path, TextEncodingKind encoding,
                                                   const MainWindow::WorkTab* except) const
{
    for (const View& view : FileViews(path))
        if (view.second != except && TabFormat(*view.second).Encoding == encoding && view.second->Editor)
            return view.second;
    return nullptr;
}

bool EditorAttachment::TryShareFileEditor(MainWindow::WorkTab* tab, TextEncodingKind encoding,
                                          const std::optional<QString>& text)
{
    if (!tab->Path)
        return false;
    MainWindow::WorkTab* source = ShareSource(*tab->Path, encoding, tab);
    if (!source)
        return false;
    // A different text must not be swallowed by the shared document; until recovery drafts
    // can keep it beside the document, such a tab keeps its own.
    if (text && *text != source->Document->Text())
        return false;
    DocumentContentFor(*tab).Format = TabFormat(*source);
    FileContent& file = DocumentContentFor(*tab).File;
    file.EncodingOverride = TabFile(*source).EncodingOverride;
    file.Stamp = TabFile(*source).Stamp;
    file.DiskSnapshot.reset();
    file.DiskStatus = TabFile(*source).DiskStatus;
    const bool dirty = source->Dirty;
    const bool restoredDirty = TabRestoredDirty(*source);
    const std::optional<DiskSnapshotState> snapshot = TabFile(*source).DiskSnapshot;
    AttachEditor(tab, source->Document, false);
    tab->Dirty = dirty;
    DocumentContentFor(*tab).RestoredDirty = restoredDirty;
    DocumentContentFor(*tab).File.DiskSnapshot = snapshot;
    m_tabs.Window().UpdateTab(tab);
    return true;
}

} // namespace Velkaris::Demo
