/*
 * Lists the stored versions of the selected tab's file in a dialog, previews or compares the
 * chosen one, and puts it back into the editor; it also writes a draft to a file the user picks.
 * The dialog's coroutines share one State object, and selecting a row loads the bytes that the
 * preview and the diff are built from. File work runs on the pool, so after such a wait the code
 * checks again that the window, and where needed the tab or dialog, still exists. Restoring and
 * copying compare file stamps, so that a file changed meanwhile is not silently overwritten or
 * replaced.
 */
#include "sessions/VersionsPanel.h"

#include "documents/DocumentFiles.h"
#include "documents/EncryptedTabFile.h"
#include "documents/FileStamp.h"
#include "editor/engine/DocumentFormatHistory.h"
#include "editor/engine/EditorFileFormat.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/LineNumbers.h"
#include "platform/Pool.h"
#include "sessions/WindowSessions.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"
#include "ui/DialogAnswer.h"
#include "window/WindowWidgets.h"

#include <QCheckBox>
#include <QCoroSignal>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <coroutine>

namespace Velkaris::Demo {

namespace {

// A value outside the listed kinds falls through the switch and is shown as its number, so a kind
// stored as 9 would read "9" in the row.
QString VersionsEncodingName(TextEncodingKind kind)
{
    switch (kind) {
    case TextEncodingKind::Utf8:
        return QStringLiteral("Utf8");
    case TextEncodingKind::Utf8Bom:
        return QStringLiteral("Utf8Bom");
    case TextEncodingKind::Utf16LittleEndian:
        return QStringLiteral("Utf16LittleEndian");
    case TextEncodingKind::Utf16BigEndian:
        return QStringLiteral("Utf16BigEndian");
    case TextEncodingKind::Windows1251:
        return QStringLiteral("Windows1251");
    }
    return QString::number(int(kind));
}

// Context lines leave the switch and share the muted colour with any value not listed.
QColor VersionsLineColor(VersionDiffKind kind)
{
    const auto& theme = FocusTheme::State();
    switch (kind) {
    case VersionDiffKind::Added:
        return theme.Success.Color();
    case VersionDiffKind::Removed:
        return theme.Danger.Color();
    case VersionDiffKind::Info:
        return theme.Warning.Color();
    case VersionDiffKind::Context:
        break;
    }
    return theme.Muted.Color();
}

// Never returns, so callers may use a value right after the check that guards it, as the restore
// does with the snapshot's encoding.
[[noreturn]] void VersionsFail(const QString& message)
{
    throw Platform::Error(Platform::ErrorKind::InvalidOperation, message);
}

// The stamp of the file now, none when it is gone.
std::optional<FileStamp> VersionsStampOrNone(const QString& path, const std::stop_token& token)
{
    // The early test covers a file already gone; the catch below covers one that disappears
    // between this test and the capture. Other errors, such as a refused read, go on to the
    // caller, since "none" must mean that there is no file.
    if (!Platform::StatPath(path).Exists())
        return std::nullopt;
    try {
        return FileStamp::Capture(path, token);
    } catch (const Platform::Error& error) {
        if (error.Kind() == Platform::ErrorKind::FileNotFound || error.Kind() == Platform::ErrorKind::DirectoryNotFound)
            return std::nullopt;
        throw;
    }
}

} // namespace

// What one opened dialog and its coroutines share. The signal handlers and running tasks hold it
// by shared pointer, while the widgets are held weakly, so the state may outlive the dialog and
// each use after a wait has to test the pointers.
struct VersionsPanel::State
{
    // A plain pointer that can dangle once the tab closes. The restore looks the tab up by TabId
    // and compares addresses before it dereferences this.
    MainWindow::WorkTab* Tab = nullptr;
    std::int64_t TabId = 0;
    QPointer<TextEdit::TextEditor> Editor;
    QString Path;
    std::shared_ptr<VersionHistory> Store;
    QPointer<QDialog> Dialog;
    QPointer<QWidget> Content;
    QPointer<QListWidget> List;
    QPointer<QPlainTextEdit> Preview;
    QPointer<QCheckBox> DiffCheck;
    QPointer<QWidget> Legend;
    QPointer<QTextEdit> Diff;
    QPointer<QPushButton> Restore;
    std::vector<VersionSnapshot> Snapshots;
    // The row the latest preview load was started for. It is compared with the current row and not
    // dereferenced.
    QListWidgetItem* Previewed = nullptr;
    // The decoded text of the previewed version. Empty while a version loads and for one of
    // unknown encoding, which keeps the diff off even if its box is ticked.
    std::optional<QString> SnapshotText;

    // Shows either the preview or the legend with the diff, and builds the diff anew from the
    // editor's present text on each call. Height only grows: with a dialog 450 high and a content
    // hint of 500 it becomes 538, while a hint of 800 gives 838 and is held at 720.
    void Refresh() const
    {
        if (!DiffCheck || !Preview || !Legend || !Diff)
            return;
        const bool diffOn = DiffCheck->isChecked() && SnapshotText.has_value();
        Preview->setVisible(!diffOn);
        Legend->setVisible(diffOn);
        Diff->setVisible(diffOn);
        if (diffOn && Editor && Editor->Document()) {
            RenderVersionDiff(Diff, Editor->Document()->Text(), *SnapshotText);
            Diff->moveCursor(QTextCursor::Start);
        }
        // The legend makes the content taller: the dialog grows with it, as far as it may.
        if (Dialog && Content && Dialog->height() < 720)
            Dialog->resize(Dialog->width(), std::clamp(Content->sizeHint().height() + 38, Dialog->height(), 720));
    }
};

// Builds the row from the capture time in local time, the size and the encoding, with the date and
// the number written as the default locale does. A snapshot without a known encoding says so,
// which tells the user beforehand that it can't be restored as text.
QString VersionsPanel::VersionRowText(const VersionSnapshot& snapshot)
{
    const QLocale locale;
    QString text = locale.toString(QDateTime::fromMSecsSinceEpoch(snapshot.CapturedMillis).toLocalTime(),
                                   QLocale::ShortFormat);
    text += QStringLiteral(" · ") + locale.toString(qlonglong(snapshot.Bytes)) + QStringLiteral(" байт");
    text += snapshot.Encoding ? QStringLiteral(" · ") + VersionsEncodingName(*snapshot.Encoding)
                              : QStringLiteral(" · кодировка неизвестна");
    if (snapshot.IsLegacy)
        text += QStringLiteral(" · Tarn");
    return text;
}

QString VersionsPanel::HexPreview(const QByteArray& bytes)
{
    // Takes at most the first 256 bytes, that is 512 hex digits, so a large binary version doesn't
    // flood the preview. Bytes 10 and 255 come out as "0AFF"; empty input leaves the prefix alone.
    return HexPrefix + QString::fromLatin1(bytes.first(std::min<qsizetype>(bytes.size(), 256)).toHex().toUpper());
}

// Returns one string per diff line, in the same order, which RenderVersionDiff relies on when it
// pairs the two lists by index.
std::vector<QString> VersionsPanel::FormatDiffLines(const std::vector<VersionDiffLine>& lines)
{
    std::int32_t widest = 0;
    for (const VersionDiffLine& line : lines)
        widest = std::max(widest, line.LineNumber.value_or(0));
    // The column is as wide as the largest number once formatted. If that takes three characters,
    // a one-character number gets two spaces in front, so the separators line up.
    const qsizetype width = LineNumbers::Format(widest).size();
    std::vector<QString> result;
    result.reserve(lines.size());
    for (const VersionDiffLine& line : lines) {
        QString prefix;
        switch (line.Kind) {
        case VersionDiffKind::Added:
            prefix = QStringLiteral("+ ");
            break;
        case VersionDiffKind::Removed:
            // This is the minus sign U+2212, the same character the legend explains, and not the
            // ASCII hyphen.
            prefix = QStringLiteral("\u2212 ");
            break;
        case VersionDiffKind::Info:
            prefix = QStringLiteral("· ");
            break;
        case VersionDiffKind::Context:
            prefix = QStringLiteral("  ");
            break;
        }
        // A line without a number gets no padding or separator, just its prefix and text.
        if (!line.LineNumber)
            result.push_back(prefix + line.Text);
        else
            result.push_back(prefix + LineNumbers::Format(*line.LineNumber).rightJustified(width, u' ') +
                             QStringLiteral(" \u2502 ") + line.Text);
    }
    return result;
}

void VersionsPanel::RenderVersionDiff(QTextEdit* target, const QString& currentText, const QString& versionText)
{
    // The order of the arguments matters: the current text comes first, and the legend's "+" and
    // "−" are explained from that side.
    const std::vector<VersionDiffLine> lines = VersionDiff::Compare(currentText, versionText);
    const std::vector<QString> formatted = FormatDiffLines(lines);
    target->clear();
    QTextCursor cursor(target->document());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        QTextCharFormat format;
        format.setForeground(VersionsLineColor(lines[i].Kind));
        // The cleared document already has one empty block, so a new one is needed only between
        // lines: three lines take two insertions and leave no blank line at the end.
        if (i > 0)
            cursor.insertBlock();
        cursor.insertText(formatted[i], format);
    }
}

// Runs for as long as the dialog is open: it picks the tab, lists the versions on the pool, builds
// the widgets, connects them to the two loading and restoring coroutines and then waits for the
// dialog to close. Nothing is opened for a log, for a tab without a path or editor, or while the
// home view is shown.
QCoro::Task<> VersionsPanel::ShowVersionsAsync()
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    MainWindow::WorkTab* tab = window.HomeShown() ? nullptr : window.SelectedIn(window.ActiveGroup());
    if (!tab || !tab->Path || !tab->Editor || tab->IsLog())
        co_return;
    auto state = std::make_shared<State>();
    state->Tab = tab;
    state->TabId = tab->Id;
    state->Editor = tab->Editor;
    // The path is fixed here for the dialog's whole life; listing, reading and restoring all use
    // this copy.
    state->Path = Platform::FullPath(*tab->Path);
    // A set factory takes precedence over the window's own version store. With neither at hand the
    // method ends before any widget is made.
    if (StoreFactory) {
        state->Store = std::make_shared<VersionHistory>(StoreFactory());
    } else if (DocumentTabs* tabs = DocumentTabs::Of(window)) {
        state->Store = std::make_shared<VersionHistory>(tabs->Saving().VersionStore());
    } else {
        co_return;
    }
    {
        std::shared_ptr<VersionHistory> store = state->Store;
        const QString path = state->Path;
        const std::stop_token token = window.WindowToken();
        std::vector<VersionSnapshot> listed;
        // Writing to a local by reference from the pool works because this coroutine stays
        // suspended, with the local in its frame, until the work has ended.
        auto list = [store, path, token, &listed] { listed = store->List(path, token); };
        co_await Platform::RunOnPool(list);
        state->Snapshots = std::move(listed);
    }
    // The window or the editor may have gone during the listing, and the code below takes its font
    // from the editor and its parent from the window.
    if (!self || !state->Editor)
        co_return;

    auto* pathLabel = new ElidedLabel();
    pathLabel->SetText(state->Path);
    pathLabel->setAccessibleName(state->Path);
    auto* list = new QListWidget();
    list->setObjectName(QStringLiteral("VersionsList"));
    list->setAccessibleName(QStringLiteral("Версии"));
    list->setMinimumHeight(110);
    list->setMaximumHeight(230);
    for (std::size_t i = 0; i < state->Snapshots.size(); ++i) {
        auto* item = new QListWidgetItem(VersionRowText(state->Snapshots[i]), list);
        // The row keeps its index into Snapshots, and both loading and restoring find their
        // version through it. Snapshots must therefore not be reordered while the dialog is open.
        item->setData(Qt::UserRole, qlonglong(i));
    }
    const QFont editorFont = state->Editor->font();
    auto* preview = new QPlainTextEdit();
    preview->setObjectName(QStringLiteral("VersionPreview"));
    preview->setAccessibleName(QStringLiteral("Текст версии"));
    preview->setReadOnly(true);
    preview->setMinimumHeight(220);
    preview->setMaximumHeight(360);
    preview->setPlaceholderText(QStringLiteral("Выберите снимок"));
    // Only the family is taken from the editor; the size stays that of the preview widget.
    QFont previewFont = preview->font();
    previewFont.setFamily(editorFont.family());
    preview->setFont(previewFont);
    auto* diffCheck = new QCheckBox(DiffCheckText);
    diffCheck->setObjectName(QStringLiteral("VersionDiffCheck"));
    diffCheck->setEnabled(false);
    auto* legend = new QLabel(QStringLiteral("«+» — только в текущем тексте, «−» — только в версии. Номер у «−» взят из "
                                             "версии, остальные — из текущего текста."));
    legend->setObjectName(QStringLiteral("VersionDiffLegend"));
    legend->setWordWrap(true);
    legend->hide();
    auto* diff = new QTextEdit();
    diff->setObjectName(QStringLiteral("VersionDiff"));
    diff->setAccessibleName(QStringLiteral("Отличия"));
    diff->setReadOnly(true);
    diff->setLineWrapMode(QTextEdit::WidgetWidth);
    diff->setMinimumHeight(220);
    diff->setMaximumHeight(360);
    diff->setFont(previewFont);
    diff->hide();
    auto* content = new QWidget();
    QVBoxLayout* panel = MainWindow::DialogPanel({pathLabel, list, diffCheck, legend, preview, diff});
    QPushButton* restore = MainWindow::Button(RestoreText, nullptr);
    restore->setObjectName(QStringLiteral("VersionRestore"));
    StyleClasses::Add(restore, StyleClass::FocusPrimary);
    restore->setEnabled(false);
    QPushButton* limits = MainWindow::Button(LimitsText, nullptr);
    limits->setObjectName(QStringLiteral("VersionLimits"));
    StyleClasses::Add(limits, StyleClass::FocusQuiet);
    // Push buttons in a QDialog are auto-default unless told otherwise, so without this Enter
    // pressed in the list could start a restore.
    for (QPushButton* button : {restore, limits}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // The limits live in the settings dialog, reached through its tools entry once the
    // window has one.
    QAction* settingsEntry = nullptr;
    // The entry is found by its visible text with the mnemonic mark removed, so renaming that menu
    // item hides the limits button.
    if (QMenu* tools = window.ToolsMenu())
        for (QAction* entry : tools->actions())
            if (entry->text().remove(u'&') == QStringLiteral("Настройки…"))
                settingsEntry = entry;
    limits->setVisible(settingsEntry != nullptr);
    if (settingsEntry)
        QObject::connect(limits, &QPushButton::clicked, settingsEntry, [settingsEntry] { settingsEntry->trigger(); });
    panel->addWidget(MainWindow::Row({restore, limits}));
    content->setLayout(panel);
    QPointer<QDialog> dialog = MainWindow::Dialog(DialogTitle, content, 760, true, &window);
    dialog->setObjectName(QStringLiteral("VersionsDialog"));
    dialog->setWindowModality(Qt::WindowModal);
    state->Dialog = dialog;
    state->Content = content;
    state->List = list;
    state->Preview = preview;
    state->DiffCheck = diffCheck;
    state->Legend = legend;
    state->Diff = diff;
    state->Restore = restore;
    m_dialog = dialog;

    VersionsPanel* panelOwner = this;
    // The dialog is the context object of these connections, so they end with it and release their
    // hold on the state.
    QObject::connect(diffCheck, &QCheckBox::toggled, dialog.data(), [state] { state->Refresh(); });
    QObject::connect(list, &QListWidget::currentItemChanged, dialog.data(), [self, panelOwner, state] {
        if (self)
            self->Run([panelOwner, state] { return panelOwner->LoadPreviewAsync(state); });
    });
    QObject::connect(restore, &QPushButton::clicked, dialog.data(), [self, panelOwner, state] {
        if (self)
            self->Run([panelOwner, state] { return panelOwner->RestoreVersionAsync(state); });
    });
    dialog->show();
    list->setFocus(Qt::OtherFocusReason);
    // Suspends until the dialog is finished, also when a successful restore closes it.
    DialogAnswer closed{dialog};
    co_await closed;
    // The dialog may already have been destroyed along with its parent window, in which case the
    // weak pointer is null.
    if (dialog)
        dialog->deleteLater();
}

// Fills the preview for the row now selected. Selecting rows quickly can leave several of these
// loads waiting at once, and each decides after its read whether its result is still wanted.
QCoro::Task<> VersionsPanel::LoadPreviewAsync(std::shared_ptr<State> state)
{
    if (!state->Dialog || !state->List)
        co_return;
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    // Everything from the former version is cleared before the read starts, so Restore can't be
    // pressed and no old diff can be seen while the new bytes are on their way.
    state->DiffCheck->setEnabled(false);
    state->Restore->setEnabled(false);
    state->SnapshotText.reset();
    state->Preview->clear();
    state->Refresh();
    QListWidgetItem* item = state->List->currentItem();
    state->Previewed = item;
    if (!item)
        co_return;
    const std::size_t index = std::size_t(item->data(Qt::UserRole).toLongLong());
    if (index >= state->Snapshots.size())
        co_return;
    const VersionSnapshot snapshot = state->Snapshots[index];
    QByteArray bytes;
    {
        std::shared_ptr<VersionHistory> store = state->Store;
        const QString path = state->Path;
        const std::stop_token token = window.WindowToken();
        auto read = [store, path, snapshot, token, &bytes] { bytes = store->Read(path, snapshot, token); };
        co_await Platform::RunOnPool(read);
    }
    // With row A selected and then row B, A's read may end while B is current: A's result is
    // dropped here and B's own load fills the preview.
    if (!self || !state->Dialog || !state->List || state->List->currentItem() != state->Previewed)
        co_return;
    // Bytes of unknown encoding are shown as hex only. Restore stays disabled from above, and
    // unticking the box brings the preview back in place of the diff.
    if (!snapshot.Encoding) {
        state->DiffCheck->setChecked(false);
        state->Preview->setPlainText(HexPreview(bytes));
        co_return;
    }
    state->Preview->setPlainText(DocumentFiles::DecodeText(bytes, *snapshot.Encoding));
    state->SnapshotText = DocumentFiles::DecodeSnapshot(bytes, *snapshot.Encoding).Text;
    state->DiffCheck->setEnabled(true);
    state->Restore->setEnabled(true);
    // Enabling the box emits no toggle, so a box still ticked from the former version needs this
    // call to show the new diff.
    state->Refresh();
}

// Puts the selected version into the open document, not into the file. It reads the version,
// checks that the file is still the one the tab was loaded from, stores that file as a version,
// checks again and then replaces the text. A failed check throws before the document is touched.
QCoro::Task<> VersionsPanel::RestoreVersionAsync(std::shared_ptr<State> state)
{
    if (!state->Dialog || !state->List)
        co_return;
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    QListWidgetItem* item = state->List->currentItem();
    if (!item)
        co_return;
    const std::size_t index = std::size_t(item->data(Qt::UserRole).toLongLong());
    if (index >= state->Snapshots.size())
        co_return;
    const VersionSnapshot snapshot = state->Snapshots[index];
    // Finds the tab by id and then compares addresses, so a closed tab is never dereferenced. It
    // uses the window by reference, which is why later calls test `self` first.
    auto tabStillOpen = [&window, state] {
        auto found = window.TabsById().find(state->TabId);
        return found != window.TabsById().end() && found->second.get() == state->Tab;
    };
    if (!tabStillOpen())
        co_return;
    if (!snapshot.Encoding)
        VersionsFail(UnknownEncodingMessage);
    const std::stop_token token = window.WindowToken();
    const std::shared_ptr<VersionHistory> store = state->Store;
    const QString path = state->Path;
    QByteArray bytes;
    {
        auto read = [store, path, snapshot, token, &bytes] { bytes = store->Read(path, snapshot, token); };
        co_await Platform::RunOnPool(read);
    }
    if (!self || !tabStillOpen())
        co_return;
    MainWindow::WorkTab* tab = state->Tab;
    // Remembered so that typing during the pool work below is noticed: a revision of 12 here and
    // 13 at the end stops the restore instead of discarding the edit.
    const std::int64_t revision = TabRevision(*tab);
    if (!TabFile(*tab).Stamp)
        VersionsFail(NoStampMessage);
    const FileStamp expected = *TabFile(*tab).Stamp;
    // An encoding chosen for the tab wins over the one in its format.
    const TextEncodingKind encoding = TabFile(*tab).EncodingOverride.value_or(TabFormat(*tab).Encoding);
    std::optional<FileStamp> before;
    {
        auto capture = [path, token, &before] { before = VersionsStampOrNone(path, token); };
        co_await Platform::RunOnPool(capture);
    }
    if (!self || !tabStillOpen())
        co_return;
    // A missing file is refused just like a changed one, because there would be nothing matching
    // the tab to keep as a version.
    if (!before || *before != expected)
        VersionsFail(ChangedOnDiskMessage);
    DecodedSnapshot decoded;
    std::optional<FileStamp> after;
    {
        const TextEncodingKind kind = *snapshot.Encoding;
        // The file as it is now becomes a version first, so that the restore can be undone
        // from the store as well.
        auto keep = [store, path, encoding, expected, token, bytes, kind, &decoded, &after] {
            store->CaptureCore(path, encoding, expected, token);
            decoded = DocumentFiles::DecodeSnapshot(bytes, kind);
            // Taken after the capture, so a change to the file while it was being stored shows up
            // in the comparison that follows.
            after = VersionsStampOrNone(path, token);
        };
        co_await Platform::RunOnPool(keep);
    }
    if (!self || !tabStillOpen())
        co_return;
    if (!after || *after != expected || TabRevision(*tab) != revision)
        VersionsFail(ChangedDuringMessage);
    // The tab may have been given another editor since the dialog opened; the restore then ends
    // without touching it.
    if (tab->Editor != state->Editor || !tab->Editor || !tab->Editor->Document())
        co_return;
    TextEdit::TextDocument& document = *tab->Editor->Document();
    const Editor::EditorFileFormat format =
        Editor::EditorFileFormat::From(decoded.Kind, decoded.LineEnding, std::move(decoded.LineEndings));
    // Replaces the range from 0 to the full length in one step, passing the text together with its
    // encoding and line endings, so that the two don't drift apart.
    Editor::DocumentFormatHistory::For(document, TabFormat(*tab))->Replace(0, document.TextLength(), decoded.Text, format);
    if (state->Dialog)
        state->Dialog->close();
    window.SetStatus(RestoredStatus);
}

// Returns the chosen path, or none without a choice. A set CopyPicker answers in place of the file
// dialog.
QCoro::Task<std::optional<QString>> VersionsPanel::PickCopyTargetAsync()
{
    if (CopyPicker) {
        QCoro::Task<std::optional<QString>> answer = CopyPicker();
        co_return co_await std::move(answer);
    }
    MainWindow& window = m_owner.Window();
    const MainWindow::FileType& files = MainWindow::TextFileType();
    QPointer<QFileDialog> dialog = new QFileDialog(&window, CopyPickerTitle);
    dialog->setObjectName(QStringLiteral("SaveDraftCopyDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // Qt expects the patterns in brackets, separated by spaces: a name X with *.a and *.b becomes
    // "X (*.a *.b)".
    dialog->setNameFilter(files.Name + QStringLiteral(" (") + files.Patterns.join(u' ') + u')');
    dialog->selectFile(CopyFileName);
    QCoro::Task<std::optional<QString>> picked = PickLocalFileAsync(dialog);
    co_return co_await std::move(picked);
}

// Copies the draft into a temporary file beside the target and moves it into place only when it is
// complete. The path is taken by value because the coroutine goes on after its caller's argument
// may be gone.
QCoro::Task<> VersionsPanel::SaveDraftCopyAsync(QString draftPath)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    std::optional<QString> picked;
    {
        QCoro::Task<std::optional<QString>> pick = PickCopyTargetAsync();
        picked = co_await std::move(pick);
    }
    if (!picked || picked->isEmpty() || !self)
        co_return;
    const QString target = Platform::FullPath(*picked);
    // Checked before any file is created, so a refusal leaves nothing behind.
    EncryptedTabFile::EnsurePlaintextTarget(target);
    const std::stop_token token = window.WindowToken();
    // What the user chose to replace, as it was when chosen: the commit replaces exactly
    // that, and no file that appeared or changed meanwhile.
    std::optional<FileStamp> chosen;
    {
        // None means that the target did not exist when it was chosen, and the commit then refuses
        // to replace anything.
        auto capture = [target, token, &chosen] { chosen = VersionsStampOrNone(target, token); };
        co_await Platform::RunOnPool(capture);
    }
    if (!self)
        co_return;
    // Runs between taking the stamp and copying, so a change it makes to the target counts as one
    // made meanwhile.
    if (BeforeCopyWrite)
        BeforeCopyWrite(target);
    // The temporary file lies in the target's own folder because a rename or an exchange works
    // only within one file system. The random part keeps parallel copies from sharing a name.
    const QString temp = QFileInfo(target).absolutePath() + QStringLiteral("/.velkaris-") +
                         QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".tmp");
    auto copy = [draftPath, target, temp, chosen, token] {
        struct TempRemoval
        {
            QString Path;
            bool Armed = true;
            ~TempRemoval()
            {
                if (Armed)
                    Platform::TryRemoveFile(Path);
            }
        };
        // Starts disarmed and is armed once the file has been created, so a failed creation
        // doesn't delete something this copy did not make. It is declared outside the inner block
        // so that the descriptors go out of scope before the removal runs.
        TempRemoval removal{temp, false};
        {
            Platform::UniqueFd source = Platform::OpenForRead(draftPath);
            Platform::UniqueFd out = Platform::CreateNew(temp, 0666);
            removal.Armed = true;
            std::vector<std::byte> buffer(65'536);
            // Copies in pieces of 65,536 bytes until a read returns 0. If reads come back full,
            // 150,000 bytes take two whole pieces and one of 18,928. Cancellation is looked at
            // before each piece.
            while (true) {
                Platform::ThrowIfCancellationRequested(token);
                const std::size_t read = Platform::ReadSome(source.Get(), buffer);
                if (read == 0)
                    break;
                Platform::WriteAll(out.Get(), std::span<const std::byte>(buffer.data(), read));
            }
            // The data must reach the disk before the target's name points to it, or a crash could
            // leave that name on an incomplete file.
            Platform::FlushToDisk(out.Get());
        }
        Platform::ThrowIfCancellationRequested(token);
        if (!chosen) {
            try {
                Platform::MoveNoReplace(temp, target);
                removal.Armed = false;
            } catch (const Platform::Error&) {
                // A target that exists now explains the failed move and gets its own message;
                // otherwise the original error is passed on. Either way the temporary file is
                // still armed and is removed.
                if (Platform::StatPath(target).Exists())
                    throw Platform::Error(Platform::ErrorKind::InputOutput, VersionsPanel::TargetAppearedMessage);
                throw;
            }
        } else if (Platform::TryExchange(temp, target)) {
            // The replaced file is now at the temporary name: it must be the one chosen.
            std::optional<FileStamp> replaced;
            // The exchange has already happened, so if the stamp can't be read the files are
            // swapped back before the error leaves.
            try {
                replaced = VersionsStampOrNone(temp, token);
            } catch (...) {
                Platform::TryExchange(temp, target);
                throw;
            }
            // On a mismatch the swap is reversed, and the temporary name holds the new copy again,
            // which is then removed. On a match the removal stays armed on purpose: what it
            // deletes is the old file.
            if (replaced != chosen) {
                Platform::TryExchange(temp, target);
                throw Platform::Error(Platform::ErrorKind::InputOutput, VersionsPanel::TargetChangedMessage);
            }
        } else {
            // Without an exchange there is no way to look at the old file afterwards, so its stamp
            // is compared before the move.
            if (VersionsStampOrNone(target, token) != chosen)
                throw Platform::Error(Platform::ErrorKind::InputOutput, VersionsPanel::TargetChangedMessage);
            Platform::MoveReplace(temp, target);
            removal.Armed = false;
        }
        // Syncing the folder makes the new name itself last through a crash, as flushing the file
        // covers only its contents.
        Platform::SyncParentFolder(target);
    };
    co_await Platform::RunOnPool(copy);
    // A failed copy throws out of the wait above, so this status appears only for a finished one.
    if (self)
        window.SetStatus(QStringLiteral("Копия сохранена · ") + target);
}

} // namespace Velkaris::Demo
