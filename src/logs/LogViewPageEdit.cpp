// Editing the shown page: the page editor, opening an edit, saving it back into the file
// in place of the page's bytes, leaving it, and the header's page-mode controls.

#include "logs/LogView.h"

#include "editor/EditorCaret.h"
#include "editor/EditorClipboard.h"
#include "editor/GroupedLineNumberMargin.h"
#include "logs/LogLevelBands.h"
#include "logs/LogLevelColorizer.h"
#include "logs/engine/LogLevels.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Pool.h"
#include "textedit/Caret.h"
#include "textedit/InputTypes.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "textedit/document/UndoStack.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace Velkaris::Demo::Logs {

namespace {

const QString PageEditOpenFailedPrefix = QStringLiteral("Не удалось открыть страницу для правок. ");
const QString PageSaveFailedPrefix = QStringLiteral("Не удалось сохранить страницу. ");
const QString PageSavingStatus = QStringLiteral("Сохранение страницы…");
const QString PageSavedStatus = QStringLiteral("Страница сохранена.");
const QString PageSaveCancelledStatus = QStringLiteral("Сохранение страницы отменено.");
const QString ClipboardUnavailablePrefix = QStringLiteral("Буфер обмена недоступен. ");

// The errors a page edit shows instead of failing: the file's, and text the encoding cannot
// carry (a strict decoder or encoder raises an argument error).
bool PageEditReported(const Platform::Error& error)
{
    using Platform::ErrorKind;
    return error.IsInputOutput() || error.Kind() == ErrorKind::AccessDenied || error.Kind() == ErrorKind::Argument
        || error.Kind() == ErrorKind::InvalidData || error.Kind() == ErrorKind::Overflow
        || error.Kind() == ErrorKind::InvalidOperation;
}

} // namespace

void LogView::BuildPageModeControls(QHBoxLayout* header)
{
    m_pageModeText = new QLabel();
    m_pageModeText->setObjectName(QStringLiteral("LogPageMode"));
    {
        QFont font = m_pageModeText->font();
        font.setPixelSize(11);
        m_pageModeText->setFont(font);
    }
    m_editButton = MakeControlButton(QStringLiteral("Редактировать"), QStringLiteral("LogEditPage"), StyleClass::FocusQuiet);
    m_editButton->setToolTip(QStringLiteral("Открыть текущую страницу для правок"));
    m_savePageButton = MakeControlButton(QStringLiteral("Сохранить"), QStringLiteral("LogSavePage"), StyleClass::FocusPrimary);
    m_cancelEditButton = MakeControlButton(QStringLiteral("Отменить"), QStringLiteral("LogCancelEdit"), StyleClass::FocusQuiet);
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    row->addWidget(m_pageModeText);
    row->addWidget(m_editButton);
    row->addWidget(m_savePageButton);
    row->addWidget(m_cancelEditButton);
    header->addLayout(row);
    connect(m_editButton, &QPushButton::clicked, this, [this] { Launch(TogglePageEditAsync()); });
    connect(m_savePageButton, &QPushButton::clicked, this, [this] { Launch(SavePageEditAsync()); });
    connect(m_cancelEditButton, &QPushButton::clicked, this, [this] { CancelPageEditCommand(); });
}

void LogView::UpdatePageModeControls()
{
    if (m_pageModeText == nullptr)
        return;
    const bool saving = PageSaveRunning();
    if (m_isDraftCopy && EditLoadedPages())
        m_pageModeText->setText(QStringLiteral("РЕДАКТИРОВАНИЕ ЧЕРНОВИКА"));
    else
        m_pageModeText->setText(EditLoadedPages() ? QStringLiteral("РЕДАКТИРОВАНИЕ") : QStringLiteral("ТОЛЬКО ЧТЕНИЕ"));
    const QString follow = EditLoadedPages() ? QStringLiteral("В конец файла") : QStringLiteral("Конец — следить за новыми строками");
    // The button keeps its short text (and with it its accessible name); the tooltip says
    // what it does in this mode.
    m_followEndToggle->setToolTip(follow);

    m_editButton->setVisible(!m_editPages && m_consoleSource == nullptr);
    m_editButton->setText(m_pageEdits.IsOpen() ? QStringLiteral("Только чтение") : QStringLiteral("Редактировать"));
    m_editButton->setEnabled(!m_closed && !m_paging.Busy() && !saving && m_paging.CurrentPage().has_value());
    m_savePageButton->setVisible(m_pageEdits.IsOpen() && !saving);
    m_savePageButton->setEnabled(!m_paging.Busy() && HasPendingEdit());
    m_cancelEditButton->setVisible(m_pageEdits.IsOpen());
    m_cancelEditButton->setText(saving ? QStringLiteral("Остановить сохранение") : QStringLiteral("Отменить"));
    m_cancelEditButton->setEnabled(saving || (!m_paging.Busy() && (!m_editPages || HasPendingEdit())));
}

bool LogView::HasPendingEdit() const
{
    return m_pageEdits.Pending();
}

TextEdit::TextEditor* LogView::VisiblePageEditor() const
{
    return m_pageEditor != nullptr && m_pageEditor->isVisible() ? m_pageEditor : nullptr;
}

std::optional<std::int64_t> LogView::DisplayLineCount() const
{
    const std::optional<std::int64_t> known = KnownLineCount();
    if (!known || !m_pageEdits.IsOpen() || m_pageEditor == nullptr)
        return known;
    const std::optional<LineCount> shown =
        m_pageEdits.DisplayLineCount(LineCount(*known), m_pageEditor->Document()->Text());
    return shown->Value;
}

void LogView::CreatePageEditor()
{
    if (m_pageEditor != nullptr)
        return;
    m_pageEditor = new TextEdit::TextEditor();
    m_pageEditor->setObjectName(QStringLiteral("LogPageEditor"));
    m_pageEditor->setAccessibleName(QStringLiteral("Правка страницы"));
    StyleClasses::Add(m_pageEditor, StyleClass::FocusLogEditor);
    m_pageEditorDocument = std::make_unique<TextEdit::TextDocument>();
    m_pageEditor->SetDocument(m_pageEditorDocument.get());
    m_pageEditor->SetFontFamily(m_logText->FontFamily());
    m_pageEditor->SetFontSize(m_logText->FontSize());
    m_pageEditor->SetBackground(m_logText->Background());
    m_pageEditor->SetForeground(m_logText->Foreground());
    m_pageEditor->Grid()->setContentsMargins(8, 6, 8, 6);
    m_pageEditor->setAutoFillBackground(true);
    m_pageEditor->setPalette(m_logText->palette());
    m_pageEditor->SetWordWrap(m_wordWrap);
    m_pageEditor->SetShowLineNumbers(true);
    m_pageEditor->SetLineNumbersForeground(m_logText->LineNumbersForeground());
    m_pageEditor->ScrollViewer()->SetVerticalScrollBarVisibility(TextEdit::ScrollBarVisibility::Hidden);
    m_pageEditorMargin = Editor::GroupedLineNumberMargin::ReplaceExisting(*m_pageEditor);
    if (m_pageEditorMargin != nullptr)
        m_pageEditorMargin->setObjectName(QStringLiteral("LogPageEditorGutter"));
    Editor::EditorCaret::Attach(*m_pageEditor->TextArea());
    // Level colours for logs; a draft copy, and a paged text file that is no log, stay plain.
    const std::shared_ptr<LogLevelColorizer> colours = LogLevelColorizer::Attach(*m_pageEditor);
    colours->SetEnabled(!m_isDraftCopy && (!m_editPages || LogLevels::IsLogPath(m_model->Path())));

    TextEdit::TextArea* area = m_pageEditor->TextArea();
    m_pageEditorConnections += m_pageEditor->TextChanged().Add([this] { OnPageEditorTextChanged(); });
    m_pageEditorConnections += area->Caret().PositionChanged().Add([this] { m_textPositionChanged.Raise(); });
    m_pageEditorConnections += area->SelectionChanged().Add([this] { m_textPositionChanged.Raise(); });
    m_pageEditorConnections += area->PreviewKeyDown().Add(
        [this](TextEdit::KeyEventArgs& args) { OnLogKeyDown(args.Key, args.Modifiers, args.Handled); });
    // Pasting reads the clipboard one paste at a time and types the text in only while the
    // edit it was asked for is still open and no save has started.
    QPointer<TextEdit::TextEditor> editor(m_pageEditor);
    m_pasteUnbind = Editor::EditorClipboard::BindPaste(
        *m_pageEditor, [this] { return !m_closed && m_pageEdits.Current().has_value() && !m_pageEdits.Saving(); },
        [editor](const QString& text) {
            if (editor)
                editor->TextArea()->PerformTextInput(text);
        },
        [self = QPointer<LogView>(this)](std::function<QCoro::Task<>()> operation) {
            if (self)
                self->RunPageClipboard(std::move(operation));
        });
    m_pageEditor->setVisible(false);
    if (m_pageGrid != nullptr)
        m_pageGrid->addWidget(m_pageEditor, 0, 1);
}

void LogView::RunPageClipboard(std::function<QCoro::Task<>()> operation)
{
    Launch([](QPointer<LogView> self, std::function<QCoro::Task<>()> run) -> QCoro::Task<> {
        try {
            QCoro::Task<> running = run();
            co_await std::move(running);
        } catch (const Platform::Error& error) {
            using Platform::ErrorKind;
            const bool reported = error.IsInputOutput() || error.Kind() == ErrorKind::AccessDenied
                || error.Kind() == ErrorKind::OperatingSystem;
            if (!reported)
                throw;
            if (self && !self->IsClosed())
                self->SetStatus(ClipboardUnavailablePrefix + error.Message());
        }
    }(QPointer<LogView>(this), std::move(operation)));
}

void LogView::OnPageEditorTextChanged()
{
    if (!m_pageEdits.IsOpen() || m_closed)
        return;
    if (m_pageEdits.TextChanged(m_pageEditor->Document()->Text()))
        RefreshButtons();
    RefreshLineCount();
    m_textPositionChanged.Raise();
}

void LogView::BeginPageEdit(const PageEdit& edit, bool caretAtEnd)
{
    StopFollowingEnd();
    CreatePageEditor();
    if (m_closeInputBlocked) {
        if (!m_savedEditorEnabled)
            m_savedEditorEnabled = true;
        m_pageEditor->setEnabled(false);
    } else {
        m_pageEditor->setEnabled(true);
    }
    m_pageEdits.Open(edit);
    if (m_pageEditorMargin != nullptr) {
        m_pageEditorMargin->SetFirstLineNumber(m_pageLineNumbers.empty() ? std::nullopt : m_pageLineNumbers.front());
        m_pageEditorMargin->UpdateMinimumWidth();
    }
    if (m_levelFilter->Shown()) {
        m_pageEditor->setVisible(false);
    } else {
        m_logText->setVisible(false);
        m_pageEditor->setVisible(true);
    }
    m_pageEditor->SetIsReadOnly(false);
    SetPageText(edit.Original, caretAtEnd ? int(edit.Original.size()) : 0);
}

void LogView::SetPageText(const QString& text, int caret)
{
    // A new document: the undo history of one page never reaches into another.
    auto document = std::make_unique<TextEdit::TextDocument>();
    document->SetText(text);
    document->UndoStack().ClearAll();
    m_pageEditor->SetDocument(document.get());
    m_pageEditorDocument = std::move(document);
    m_pageEdits.TextSet(text);
    RestorePageCaret(caret, false);
    RefreshButtons();
    RefreshLineCount();
    m_textPositionChanged.Raise();
}

void LogView::RestorePageCaret(std::int32_t offset, bool focus)
{
    if (!m_pageEdits.Current() || m_closed || m_pageEditor == nullptr)
        return;
    TextEdit::TextArea* area = m_pageEditor->TextArea();
    area->ClearSelection();
    area->Caret().SetOffset(std::clamp<int>(offset, 0, m_pageEditor->Document()->TextLength()));
    if (focus)
        FocusPageEditor();
}

void LogView::FocusPageEditor()
{
    if (m_pageEdits.Current() && m_pageEditor != nullptr && !m_levelFilter->Shown()) {
        m_pageEditor->setFocus();
        return;
    }
    if (TextEdit::TextEditor* visible = VisibleLogText())
        visible->setFocus();
}

void LogView::ClearPageEdit()
{
    m_pageEdits.Close();
    if (m_pageEditor != nullptr) {
        m_pageEditor->setVisible(false);
        auto document = std::make_unique<TextEdit::TextDocument>();
        m_pageEditor->SetDocument(document.get());
        m_pageEditorDocument = std::move(document);
        m_pageEditor->SetIsReadOnly(true);
    }
    if (!m_closed && !m_levelFilter->Shown())
        m_logText->setVisible(true);
}

void LogView::DiscardPageEdits()
{
    if (!m_pageEdits.Current() || PageSaveRunning() || m_pageEditor == nullptr)
        return;
    SetPageText(m_pageEdits.Current()->Original, m_pageEditor->TextArea()->Caret().Offset());
}

QCoro::Task<> LogView::TogglePageEditAsync()
{
    if (m_closed || m_closeInputBlocked || m_paging.Busy() || m_consoleSource != nullptr || m_editPages || !m_paging.CurrentPage())
        co_return;
    if (m_pageEdits.IsOpen()) {
        if (HasPendingEdit())
            SetStatus(SaveOrDiscardStatus);
        else
            co_await EndPageEditAsync();
        co_return;
    }
    if (m_levelFilter->Shown())
        m_levelFilter->Close();
    co_await OpenLoadedPageEditAsync();
}

QCoro::Task<> LogView::OpenLoadedPageEditAsync()
{
    if (m_closed || m_paging.Busy() || !m_paging.CurrentPage() || m_pageEdits.IsOpen() || !m_model->File())
        co_return;
    m_paging.SetBusy(true);
    RefreshButtons();
    QPointer<LogView> self(this);
    const LogPage page = *m_paging.CurrentPage();
    const std::shared_ptr<OpenFile> file = m_model->File();
    const LogFileStamp stamp = m_proof.Stamp();
    const QString path = m_model->Path();
    const std::stop_token token = m_lifetimeCancel.get_token();
    const std::int64_t generation = m_model->Generation();
    std::optional<PageEdit> edit;
    std::exception_ptr failure;
    auto read = [&edit, path, page, file, stamp, token] {
        edit = LogPageEditing::ReadPageEdit(path, page, file->Reader, stamp, token);
    };
    try {
        co_await Platform::RunOnPool(read);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_paging.SetBusy(false);
    std::exception_ptr unexpected;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::Error& error) {
            if (error.Kind() == Platform::ErrorKind::Cancelled) {
            } else if (PageEditReported(error)) {
                if (!m_closed)
                    SetStatus(PageEditOpenFailedPrefix + error.Message());
            } else {
                unexpected = failure;
            }
        } catch (...) {
            unexpected = failure;
        }
    } else if (edit && !m_closed && !m_closeInputBlocked && m_model->Generation() == generation && m_paging.CurrentPage()
               && *m_paging.CurrentPage() == page) {
        BeginPageEdit(*edit, false);
        ApplySavedPageEdit();
        const PageEdit opened = *edit;
        // The focus moves once the editor has been laid out and shown.
        QTimer::singleShot(0, this, [this, opened] {
            if (!m_closed && m_pageEdits.Current() && *m_pageEdits.Current() == opened)
                FocusPageEditor();
        });
        SetStatus(EditHintStatus);
    }
    if (!m_closed)
        RefreshButtons();
    if (unexpected)
        std::rethrow_exception(unexpected);
}

QCoro::Task<> LogView::EndPageEditAsync()
{
    if (m_closed || !m_pageEdits.Current())
        co_return;
    const std::int64_t from = m_pageEdits.Current()->From;
    ClearPageEdit();
    QPointer<LogView> self(this);
    co_await LoadPageAsync(FileOffset(from), false, PagePosition::Top, PageByteBudget);
    if (self && !m_closed)
        RefreshButtons();
}

void LogView::CancelPageEditCommand()
{
    if (m_pageEdits.Saving()) {
        m_pageEdits.StopSave();
        return;
    }
    if (m_editPages && m_pageEdits.Current()) {
        DiscardPageEdits();
        SetStatus(EditHintStatus);
        return;
    }
    Launch(EndPageEditAsync());
}

QCoro::Task<> LogView::SavePageEditAsync()
{
    if (m_closed || m_paging.Busy() || m_pageEdits.Saving() || !m_pageEdits.Current() || m_pageEditor == nullptr)
        co_return;
    const QString text = m_pageEditor->Document()->Text();
    if (text == m_pageEdits.Current()->Original) {
        if (!m_editPages)
            co_await EndPageEditAsync();
        co_return;
    }
    QPointer<LogView> self(this);
    const std::int32_t caret = m_pageEditor->TextArea()->Caret().Offset();
    const QWidget* focused = QApplication::focusWidget();
    const bool focus = focused != nullptr && isAncestorOf(focused);
    // Stopped by "Остановить сохранение" and by the view's closing (Close stops it too).
    const std::shared_ptr<std::stop_source> source = m_pageEdits.BeginSave();
    if (m_lifetimeCancel.stop_requested())
        source->request_stop();
    m_pageEditor->SetIsReadOnly(true);
    RefreshButtons();
    SetStatus(PageSavingStatus);

    const QString path = m_model->Path();
    const QString staging = LogPageEditing::StagingPath(path);
    const PageEdit edit = *m_pageEdits.Current();
    const bool draft = m_isDraftCopy;
    const std::stop_token token = source->get_token();
    std::optional<QString> digest;
    std::exception_ptr failure;
    // A draft copy's staged file stays this save's, held as a live writer's, until removed below.
    auto stagingHold = std::make_shared<Platform::UniqueFd>();
    auto stage = [&digest, path, edit, text, staging, draft, token, stagingHold] {
        digest = LogPageEditing::StageEditedPage(path, edit, text, staging, draft, token, stagingHold.get());
    };
    try {
        co_await Platform::RunOnPool(stage);
    } catch (...) {
        failure = std::current_exception();
    }
    bool saved = false;
    if (!failure && self) {
        try {
            if (draft) {
                Platform::ThrowIfCancellationRequested(token);
                if (!m_draftPageSaver)
                    Platform::ThrowError(Platform::ErrorKind::InputOutput, QStringLiteral("Черновик недоступен для сохранения."));
                const DraftPageSaver saver = m_draftPageSaver;
                QCoro::Task<> handOver = saver(staging, digest.value_or(QString()), edit.From, caret, focus, token);
                co_await std::move(handOver);
            } else {
                ResetFileHandle();
            }
            saved = true;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // A draft copy's staged file is this save's own until the end; a replacement's staged
    // name is gone, or holds what a failed replacement kept, which is never deleted here.
    if (draft)
        Platform::TryRemoveFile(staging);
    *stagingHold = Platform::UniqueFd();
    if (!self)
        co_return;
    m_pageEdits.EndSave();
    if (!m_closed) {
        if (m_pageEditor != nullptr && m_pageEdits.Current())
            m_pageEditor->SetIsReadOnly(false);
        RefreshButtons();
    }

    if (saved && !m_closed) {
        if (!draft)
            co_await EndPageEditAsync();
        if (!self || m_closed)
            co_return;
        StartIndexIfNeeded();
        LoadMinimapSamples();
        SetStatus(PageSavedStatus);
        co_return;
    }
    if (!failure || m_closed)
        co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const Platform::Error& error) {
        if (error.Kind() == Platform::ErrorKind::Cancelled) {
            SetStatus(PageSaveCancelledStatus);
        } else if (PageEditReported(error)) {
            SetStatus(PageSaveFailedPrefix + error.Message());
        } else {
            throw;
        }
    }
}

bool LogView::TryBeginModeSwitch()
{
    if (m_closed || m_closeInputBlocked || m_paging.Busy() || m_pageEdits.Saving())
        return false;
    m_paging.SetBusy(true);
    if (m_pageEdits.Current() && m_pageEditor != nullptr)
        m_pageEditor->setEnabled(false);
    RefreshButtons();
    return true;
}

void LogView::EndModeSwitch()
{
    if (m_closed)
        return;
    m_paging.SetBusy(false);
    if (m_pageEdits.Current() && m_pageEditor != nullptr) {
        if (m_closeInputBlocked)
            m_savedEditorEnabled = true;
        else
            m_pageEditor->setEnabled(true);
    }
    RefreshButtons();
}

void LogView::SetWindowCloseInputBlocked(bool blocked)
{
    if (blocked) {
        if (m_closeInputBlocked)
            return;
        m_closeInputBlocked = true;
        if (m_pageEditor != nullptr) {
            m_savedEditorEnabled = m_pageEditor->isEnabled();
            m_pageEditor->setEnabled(false);
        }
        return;
    }
    if (!m_closeInputBlocked)
        return;
    m_closeInputBlocked = false;
    if (m_pageEditor != nullptr)
        m_pageEditor->setEnabled(m_savedEditorEnabled ? *m_savedEditorEnabled
                                                      : (!m_paging.Busy() && m_pageEdits.Current().has_value() && !m_pageEdits.Saving()));
    m_savedEditorEnabled.reset();
}

std::optional<PendingPageEdit> LogView::CapturePendingPageEdit() const
{
    if (m_pageEdits.IsOpen() && m_pageEditor != nullptr)
        return m_pageEdits.CapturePending(m_pageEditor->Document()->Text(), m_pageEditor->TextArea()->Caret().Offset());
    return m_pageEdits.Saved();
}

QCoro::Task<> LogView::ResumeSavedPageEditAsync()
{
    // The first page was read at the edit's start. A paged editor opens it by itself; a log
    // view opens it here (a console's output is never edited).
    if (m_closed || !m_pageEdits.Saved() || m_editPages)
        co_return;
    QPointer<LogView> self(this);
    if (m_consoleSource == nullptr && !m_pageEdits.IsOpen())
        co_await OpenLoadedPageEditAsync();
    // When the edit could not be opened there, its text is kept as a draft.
    if (self && !m_closed && m_pageEdits.Saved()) {
        const QString text = m_pageEdits.TakeSaved()->Text;
        if (m_pageDraftKeeper)
            m_pageDraftKeeper(text);
    }
}

void LogView::ApplySavedPageEdit()
{
    if (m_pageEditor == nullptr)
        return;
    const std::optional<LogPageEdits::SavedReturn> taken = m_pageEdits.TakeSavedForOpenEdit();
    if (!taken)
        return;
    const PendingPageEdit& saved = taken->Edit;
    if (!taken->SamePage) {
        // The page is no longer the text that was edited: the edit is kept as a draft.
        if (m_pageDraftKeeper)
            m_pageDraftKeeper(saved.Text);
        return;
    }
    // One change over the page's text: the editor is dirty, and undo leads back to the page.
    TextEdit::TextDocument* document = m_pageEditor->Document();
    document->Replace(0, document->TextLength(), saved.Text);
    RestorePageCaret(saved.Caret, false);
}

void LogView::ExitPageEditForExternalRefresh(bool& handedOver)
{
    handedOver = false;
    if (!m_pageEdits.IsOpen())
        return;
    const QString text = m_pageEditor != nullptr ? m_pageEditor->Document()->Text() : QString();
    if (m_pageEdits.Current() && text != m_pageEdits.Current()->Original && m_pageDraftKeeper) {
        m_pageDraftKeeper(text);
        handedOver = true;
    }
    ClearPageEdit();
    RefreshButtons();
}

} // namespace Velkaris::Demo::Logs
