// The log view's frame: construction, controls and layout, commands and keys, button states,
// status, fonts, word wrap and closing. Page loading is in LogViewPaging.cpp.

#include "logs/LogView.h"

#include "platform/StartupWork.h"

#include "editor/DragAutoScroll.h"
#include "editor/GroupedLineNumberMargin.h"
#include "editor/ViewportScrollBar.h"
#include "logs/LogLevelBands.h"
#include "logs/LogMinimap.h"
#include "logs/LogPageEditing.h"
#include "logs/LogSearchList.h"
#include "logs/LogViewButtons.h"
#include "logs/engine/LogBufferPool.h"
#include "logs/engine/LogLevels.h"
#include "logs/engine/LogLineIndex.h"
#include "platform/Errors.h"
#include "platform/LineNumbers.h"
#include "platform/MeasurementLine.h"
#include "platform/Pool.h"
#include "textedit/Caret.h"
#include "textedit/InputTypes.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "textedit/document/UndoStack.h"
#include "ui/FlowLayout.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"

#include <QAction>
#include <QApplication>
#include <QWheelEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFontInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Velkaris::Demo::Logs {

namespace {

// An icon-styled navigation button keeps its text and is named by its tooltip.
QPushButton* MakeNavigationButton(const QString& text, const QString& name, const QString& tooltip)
{
    QPushButton* button = LogView::MakeControlButton(text, name, StyleClass::FocusIcon);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    return button;
}

QPushButton* MakeOption(const QString& label, const QString& tooltip, const QString& name)
{
    auto* option = new QPushButton(label);
    option->setObjectName(name);
    option->setCheckable(true);
    option->setToolTip(tooltip);
    option->setAccessibleName(tooltip);
    StyleClasses::Add(option, StyleClass::SearchOption);
    return option;
}

// The controls' fonts, from the font their class starts with: status texts, the title and the
// header and toolbar buttons. LoadFonts loads the same ones ahead of a view.
QFont StatusTextFont(QFont font)
{
    font.setPixelSize(11);
    return font;
}

QFont TitleFont(QFont font)
{
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

QFont ControlButtonFont(QFont font)
{
    font.setPixelSize(12);
    return font;
}

// A status text that gives way in a narrow view: it shrinks to a few characters and ends
// its text with "…" where the text does not fit, instead of pushing past its neighbours.
class ElidingStatusText : public QLabel
{
public:
    QSize minimumSizeHint() const override
    {
        QSize size = QLabel::minimumSizeHint();
        size.setWidth(std::min(size.width(), fontMetrics().horizontalAdvance(QStringLiteral("Стр…"))));
        return size;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

QLabel* MakeStatusText(const QString& name)
{
    auto* label = new ElidingStatusText();
    label->setObjectName(name);
    label->setFont(StatusTextFont(label->font()));
    return label;
}

QFrame* Band(const QString& name)
{
    auto* frame = new QFrame();
    frame->setObjectName(name);
    frame->setAutoFillBackground(true);
    return frame;
}

QCoro::Task<> WarmBufferPoolAsync()
{
    auto warm = [] { LogBufferPool::Warm(); };
    co_await Platform::RunOnPool(warm);
}

// A page save or trim of the log that a crash ended left a copy of the log beside it: it goes
// once no live save or trim holds it.
QCoro::Task<> RemoveAbandonedCopiesAsync(QString path)
{
    auto remove = [path] { LogPageEditing::RemoveAbandonedCopies(path); };
    co_await Platform::RunOnPool(remove);
}

void Paint(QWidget* widget, QColor background, std::optional<QColor> foreground = std::nullopt)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    if (foreground) {
        palette.setColor(QPalette::WindowText, *foreground);
        palette.setColor(QPalette::Text, *foreground);
    }
    widget->setPalette(palette);
}

} // namespace

QPushButton* LogView::MakeControlButton(const QString& text, const QString& name, const QString& styleClass)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    StyleClasses::Add(button, styleClass);
    button->setFont(ControlButtonFont(button->font()));
    return button;
}

QFont LogView::PageTextFont()
{
    return TextEdit::TextEditor::FontFor(FocusTheme::EditorFontFamily(), 12);
}

void LogView::LoadFonts()
{
    FocusTheme::LoadEmbeddedFonts();
    (void)QFontInfo(PageTextFont()).fixedPitch();
    const QFont label = QApplication::font("QLabel");
    for (const QFont& font : {StatusTextFont(label), TitleFont(label), ControlButtonFont(QApplication::font("QPushButton")),
                              QApplication::font("QLineEdit")})
        (void)QFontInfo(font).pixelSize();
}

LogView::LogView(const QString& path, std::optional<TextEncodingKind> encoding, std::optional<LogTabState> saved,
                 std::optional<QString> draftTitle, std::optional<LineCount> lineCountHint, QObject* consoleSource,
                 QWidget* parent)
    : QWidget(parent), FirstFrameShown([] { Program::MarkFirstLogFrame(); })
{
    setObjectName(QStringLiteral("LogView"));
    // The start's own later work waits for this view's first page (see StartFileWorkAfterFirstFrame),
    // and a window's first frame for the page to be in place.
    m_startupHold = Program::HoldStartupWork();
    m_frameHold = Program::HoldFirstFrame();
    // The file is opened before any control exists: a refused path leaves nothing behind.
    if (path.trimmed().isEmpty())
        Platform::ThrowArgument(Platform::ErrorKind::Argument, QStringLiteral("path"),
                                QStringLiteral("Не указан путь к файлу лога."));
    const QString absolute = QFileInfo(path).absoluteFilePath();

    m_consoleSource = consoleSource;
    m_lineCountHint = lineCountHint;
    m_isDraftCopy = draftTitle.has_value();
    m_editPages = saved ? saved->EditPages : m_isDraftCopy;
    m_model = std::make_shared<LogModel>(absolute, encoding ? encoding : (saved ? saved->Encoding : std::nullopt));
    CreateControls();
    BuildPageEdit();
    m_proof.Refresh(*m_model);
    const std::int64_t length = m_model->Length().Value;

    // A saved position is used again only when the file is provably the one it was taken
    // in (a draft copy's file is the program's own); otherwise its toggles stay and the view
    // starts at the top.
    std::optional<LogTabState> restored;
    if (saved) {
        restored = *saved;
        m_pageEdit->SetSaved(saved->PageEdit);
        if (!m_isDraftCopy && !CanRestoreBookmark(saved)) {
            restored->Offset = 0;
            restored->HiddenOffset = 0;
        }
    }

    // The hidden part ends at a line start inside the file.
    std::int64_t hidden = std::clamp<std::int64_t>(restored ? restored->HiddenOffset : 0, 0, length);
    if (hidden < length)
        hidden = m_model->AlignToNextLine(FileOffset(hidden), FileOffset::AtLength(ByteCount(length)),
                                          m_lifetimeCancel.get_token())
                     .Value;
    m_model->SetHiddenStart(FileOffset(hidden));

    m_wordWrap = saved ? saved->WordWrap : false;
    m_ui.FollowEndToggle->setChecked(restored && restored->FollowEnd && !m_editPages);
    m_tailing = std::make_unique<LogTailing>(this, m_isDraftCopy ? false : (saved ? saved->AutoRefresh : true),
                                             [this] { Launch(OnRefreshTimerTick()); });
    m_indexing = LogIndexing(saved && saved->IndexPaused, saved && saved->IndexOptIn.value_or(false), ByteCount(length));
    m_searchVisible = restored && restored->SearchVisible;
    m_ui.SearchBox->setText(restored ? restored->SearchText : QString());
    m_ui.RegexOption->setChecked(restored && restored->Regex);
    m_ui.MatchCaseOption->setChecked(restored && restored->MatchCase);
    m_ui.WholeWordOption->setChecked(restored && restored->WholeWord);

    BuildLayout();

    if (consoleSource != nullptr && !consoleSource->objectName().isEmpty())
        m_ui.TitleText->setText(consoleSource->objectName());
    else if (draftTitle)
        m_ui.TitleText->setText(*draftTitle);
    else
        m_ui.TitleText->setText(QFileInfo(m_model->Path()).fileName());
    if (!m_isDraftCopy && consoleSource == nullptr)
        m_ui.TitleText->setToolTip(m_model->Path());

    ConfigureInteractions();
    SetWordWrap(m_wordWrap);
    RefreshButtons();

    std::int64_t start = std::max(m_model->HiddenStart().Value, restored ? restored->Offset : 0);
    // An unsaved page edit goes back only over the same text of the page, which its digest
    // proves, so its page is read first whatever the bookmark says.
    if (m_pageEdit->Saved())
        start = std::max(m_model->HiddenStart().Value, m_pageEdit->Saved()->From);
    [](QPointer<LogView> self, QCoro::Task<> load) -> QCoro::Task<> {
        std::exception_ptr error;
        try {
            co_await std::move(load);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self)
            co_return;
        self->m_paging.FinishFirstLoad(error);
        Q_EMIT self->FirstLoadEnded();
        // A window's first frame also shows what the first page's listeners change (the tab's
        // loading mark ends): they resume on a queued call made by the emission above.
        if (!self)
            co_return;
        QTimer::singleShot(0, self, [self] { self->m_frameHold.reset(); });
        self->StartFileWorkAfterFirstFrame();
        if (self && self->m_pageEdit->Saved())
            self->Launch(self->m_pageEdit->ResumeSavedAsync());
    }(QPointer<LogView>(this),
      LoadPageAsync(FileOffset(start), false, FollowingEnd() ? PagePosition::FollowEnd : PagePosition::Top, PageByteBudget));
}

// The rest of the file's work waits for the first page and, when that page is going to be
// painted, for its frame: the minimap's samples, the line index, and warm buffers for the
// later reads (once per process). Started with the page, its pool threads would take the
// processors from the page's paint (an index pass over a UTF-16 log keeps every pool thread
// busy). A page that is not going to be painted soon (its view hidden, or a window that shows
// nothing yet) lets it start at once or after a short wait.
void LogView::StartFileWorkAfterFirstFrame()
{
    if (m_closed || m_fileWorkStarted)
        return;
    if (!m_firstFrameArmed || !m_ui.LogText->TextView()->isVisible()) {
        m_startupHold.reset();
        StartFileWork();
        return;
    }
    m_fileWorkWaitsForFrame = true;
    QTimer::singleShot(FileWorkFrameWaitMs, this, [this] { StartFileWork(); });
}

void LogView::StartFileWork()
{
    if (m_closed || std::exchange(m_fileWorkStarted, true))
        return;
    m_fileWorkWaitsForFrame = false;
    LoadMinimapSamples();
    StartIndexIfNeeded();
    Launch(WarmBufferPoolAsync());
    Launch(RemoveAbandonedCopiesAsync(m_model->Path()));
}

LogView::~LogView()
{
    Close();
    m_ui.LogText->SetDocument(nullptr);
}

void LogView::CreateControls()
{
    m_ui.TitleText = new QLabel();
    m_ui.TitleText->setObjectName(QStringLiteral("LogTitle"));
    m_ui.TitleText->setMinimumWidth(0);
    m_ui.TitleText->setFont(TitleFont(m_ui.TitleText->font()));

    // The page font is the editor's control's from the start: only that font is loaded, and
    // the embedded families it may name are registered before it is.
    FocusTheme::LoadEmbeddedFonts();
    m_ui.LogText = new TextEdit::TextEditor(nullptr, PageTextFont());
    m_ui.LogText->setObjectName(QStringLiteral("LogText"));
    StyleClasses::Add(m_ui.LogText, StyleClass::FocusLogEditor);
    m_ui.LogText->SetIsReadOnly(true);
    m_pageDocument = std::make_unique<TextEdit::TextDocument>();
    m_pageDocument->UndoStack().SetSizeLimit(0);
    m_ui.LogText->SetDocument(m_pageDocument.get());
    m_ui.LogText->Grid()->setContentsMargins(8, 6, 8, 6);
    m_ui.LogText->setAutoFillBackground(true);
    m_ui.LogText->ScrollViewer()->SetVerticalScrollBarVisibility(TextEdit::ScrollBarVisibility::Hidden);
    // The gutter: the file's own line numbers beside the page's lines, "?" until known.
    m_ui.LogText->SetShowLineNumbers(true);
    m_ui.LineGutter = Editor::GroupedLineNumberMargin::ReplaceExisting(*m_ui.LogText);
    if (m_ui.LineGutter != nullptr) {
        m_ui.LineGutter->setObjectName(QStringLiteral("LogLineGutter"));
        m_ui.LineGutter->SetFirstLineNumber(std::nullopt);
    }
    {
        // At the edge of the shown block a drag selection goes on into the next one; while a
        // load runs it only waits.
        QPointer<LogView> self(this);
        QPointer<TextEdit::TextEditor> text(m_ui.LogText);
        m_logAutoScroll = Editor::SelectionAutoScroll::Create(
            *m_ui.LogText->TextArea(), [text]() { return text ? text->ScrollViewer() : nullptr; },
            [self](bool down, std::function<bool()> stillSame) {
                if (self)
                    self->ContinueSelectionScroll(down, std::move(stillSame));
            },
            [self] { return self && self->m_paging.Busy(); });
    }
    m_ui.LevelBands = new LogLevelBands(*m_ui.LogText);
    m_ui.Minimap = new LogMinimap();

    m_ui.LevelsButton = MakeControlButton(QStringLiteral("Уровни…"), QStringLiteral("LogLevels"), StyleClass::FocusQuiet);
    m_ui.LevelsButton->setToolTip(QStringLiteral("Фильтр строк по уровням во всём логе"));
    m_ui.PercentBox = new QLineEdit(QStringLiteral("0"));
    m_ui.PercentBox->setObjectName(QStringLiteral("LogPercent"));
    m_ui.PercentBox->setPlaceholderText(QStringLiteral("%"));
    m_ui.PercentBox->setFixedWidth(76);
    m_ui.PercentBox->setAccessibleName(QStringLiteral("Позиция в процентах"));
    m_ui.SearchBox = new QLineEdit();
    m_ui.SearchBox->setObjectName(QStringLiteral("LogSearchText"));
    m_ui.SearchBox->setPlaceholderText(QStringLiteral("Текст или регулярное выражение"));
    m_ui.SearchBox->setAccessibleName(QStringLiteral("Текст или регулярное выражение"));
    StyleClasses::Add(m_ui.SearchBox, StyleClass::SearchInput);
    m_ui.RegexOption = MakeOption(QStringLiteral(".*"), QStringLiteral("Регулярное выражение"), QStringLiteral("LogRegex"));
    m_ui.MatchCaseOption = MakeOption(QStringLiteral("Aa"), QStringLiteral("Учитывать регистр"), QStringLiteral("LogMatchCase"));
    m_ui.WholeWordOption = MakeOption(QStringLiteral("«»"), QStringLiteral("Целое слово"), QStringLiteral("LogWholeWord"));
    m_ui.AutoRefreshButton = MakeControlButton(QString(), QStringLiteral("LogAutoRefresh"), StyleClass::FocusQuiet);
    m_ui.FindButton = MakeControlButton(QStringLiteral("Найти"), QStringLiteral("LogFind"), StyleClass::SearchPrimary);
    m_ui.MoreButton = MakeControlButton(QStringLiteral("Ещё"), QStringLiteral("LogMore"), StyleClass::SearchCommand);
    m_ui.SearchStatus = new QLabel();
    m_ui.SearchStatus->setObjectName(QStringLiteral("LogSearchStatus"));
    m_ui.StopIndexButton = MakeControlButton(QStringLiteral("Остановить индекс"), QStringLiteral("LogStopIndex"), StyleClass::FocusQuiet);
    m_ui.CancelTrimButton = MakeControlButton(QStringLiteral("Отменить обрезку"), QStringLiteral("LogCancelTrim"), StyleClass::FocusQuiet);
    m_ui.TimeButton = MakeControlButton(QStringLiteral("Ко времени"), QStringLiteral("LogTime"), StyleClass::FocusQuiet);
    m_ui.BackButton = MakeNavigationButton(QStringLiteral("Назад"), QStringLiteral("LogBack"), QStringLiteral("Предыдущая страница"));
    m_ui.NextButton = MakeNavigationButton(QStringLiteral("Дальше"), QStringLiteral("LogNext"), QStringLiteral("Следующая страница"));
    m_ui.FollowEndToggle = MakeControlButton(QStringLiteral("Конец"), QStringLiteral("LogFollowEnd"), StyleClass::FocusIcon);
    m_ui.FollowEndToggle->setCheckable(true);
    m_ui.PercentButton = MakeControlButton(QStringLiteral("50%"), QStringLiteral("LogMiddle"), StyleClass::FocusQuiet);
    m_ui.StartButton = MakeNavigationButton(QStringLiteral("Начало"), QStringLiteral("LogStart"), QStringLiteral("В начало лога"));
    m_ui.SearchButton = MakeControlButton(QStringLiteral("Поиск в логе"), QStringLiteral("LogSearch"), StyleClass::FocusQuiet);
    m_ui.JumpPercentButton = MakeControlButton(QStringLiteral("Перейти, %"), QStringLiteral("LogJumpPercent"), StyleClass::FocusQuiet);
    m_ui.StopSearchButton = MakeControlButton(QStringLiteral("■"), QStringLiteral("LogStopSearch"), StyleClass::FocusIcon);
    m_ui.StopSearchButton->setToolTip(QStringLiteral("Остановить поиск"));
    m_ui.StopSearchButton->setAccessibleName(QStringLiteral("Остановить поиск"));
    m_ui.CloseSearchButton = MakeControlButton(QStringLiteral("×"), QStringLiteral("LogCloseSearch"), StyleClass::FocusIcon);
    m_ui.CloseSearchButton->setToolTip(QStringLiteral("Закрыть поиск (Esc)"));
    m_ui.CloseSearchButton->setAccessibleName(QStringLiteral("Закрыть поиск (Esc)"));
    m_ui.LineCountText = MakeStatusText(QStringLiteral("LogLineCount"));
    m_ui.LineCountText->setMaximumWidth(190);
    m_ui.PageRowsText = MakeStatusText(QStringLiteral("LogPageRows"));
    m_ui.PageLinesText = MakeStatusText(QStringLiteral("LogPageLines"));
    m_ui.IndexStateText = MakeStatusText(QStringLiteral("LogIndexState"));
    m_ui.IndexStateText->setMaximumWidth(160);
    m_status.Attach({m_ui.PageRowsText, m_ui.PageLinesText, m_ui.IndexStateText, m_ui.LineCountText});
    m_ui.ScrollBar = new Editor::ViewportScrollBar();
    m_ui.ScrollBar->setObjectName(QStringLiteral("LogPageScroll"));
    m_ui.ScrollBar->setAccessibleName(QStringLiteral("Прокрутка страницы лога"));
    m_ui.RefreshIndicator = new QLabel();
    m_ui.RefreshIndicator->setObjectName(QStringLiteral("LogRefreshIndicator"));

    LogViewButtons::MakeActionsMenu(m_ui, this);

    // What later features of the view drive; kept current by RefreshButtons, not shown yet.
    m_ui.NotYetShown = {m_ui.PercentBox, m_ui.JumpPercentButton, m_ui.TimeButton, m_ui.SearchButton};
    m_ui.AutoRefreshButton->setAccessibleName(QStringLiteral("Слежение за файлом"));
    m_ui.CancelTrimButton->setVisible(false);
}

void LogView::BuildLayout()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header: the title, then tailing's pause button and indicator.
    QFrame* header = Band(QStringLiteral("LogHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 5, 10, 5);
    headerRow->setSpacing(12);
    headerRow->addWidget(m_ui.TitleText, 1);
    m_pageEdit->PlaceControls(headerRow);
    headerRow->addWidget(m_ui.AutoRefreshButton);
    headerRow->addWidget(m_ui.RefreshIndicator);
    root->addWidget(header);

    // Content: the page text and the page's own scroll bar.
    auto* pageGrid = new QGridLayout();
    pageGrid->setContentsMargins(0, 0, 0, 0);
    pageGrid->setSpacing(0);
    pageGrid->addWidget(m_ui.LogText, 0, 1);
    pageGrid->addWidget(m_ui.Minimap, 0, 2);
    pageGrid->addWidget(m_ui.ScrollBar, 0, 3);
    pageGrid->setColumnStretch(1, 1);
    m_pageEdit->SetPageGrid(pageGrid);
    root->addLayout(pageGrid, 1);
    BuildLevelFilter(pageGrid, root);

    // Search bar: options, text, commands; footer with the status.
    m_ui.SearchBorder = Band(QStringLiteral("LogSearchBar"));
    m_ui.SearchPanel = m_ui.SearchBorder;
    auto* searchRows = new QVBoxLayout(m_ui.SearchBorder);
    searchRows->setContentsMargins(6, 3, 6, 3);
    searchRows->setSpacing(2);
    auto* inputRow = new QHBoxLayout();
    inputRow->addWidget(m_ui.RegexOption);
    inputRow->addWidget(m_ui.MatchCaseOption);
    inputRow->addWidget(m_ui.WholeWordOption);
    inputRow->addWidget(m_ui.SearchBox, 1);
    inputRow->addWidget(m_ui.FindButton);
    inputRow->addWidget(m_ui.MoreButton);
    inputRow->addWidget(m_ui.CloseSearchButton);
    searchRows->addLayout(inputRow);
    auto* footer = new QHBoxLayout();
    footer->addWidget(m_ui.SearchStatus, 1);
    footer->addWidget(m_ui.StopSearchButton);
    searchRows->addLayout(footer);
    root->addWidget(m_ui.SearchBorder);

    // Toolbar and status line.
    QFrame* bottom = Band(QStringLiteral("LogToolbar"));
    auto* bottomRows = new QVBoxLayout(bottom);
    bottomRows->setContentsMargins(8, 3, 8, 3);
    bottomRows->setSpacing(6);
    // The toolbar wraps its buttons onto another line where the view is too narrow for one.
    auto* toolbar = new FlowLayout(4, 3);
    for (QWidget* control : std::initializer_list<QWidget*>{m_ui.StartButton, m_ui.BackButton, m_ui.NextButton, m_ui.FollowEndToggle,
                                                            m_ui.PercentButton, m_ui.PercentBox, m_ui.JumpPercentButton, m_ui.TimeButton,
                                                            m_ui.SearchButton, m_ui.LevelsButton, m_ui.ActionsButton,
                                                            m_ui.StopIndexButton, m_ui.CancelTrimButton})
        toolbar->addWidget(control);
    bottomRows->addLayout(toolbar);
    auto* status = new QHBoxLayout();
    status->setSpacing(8);
    status->addWidget(m_ui.PageRowsText);
    status->addWidget(m_ui.PageLinesText);
    status->addWidget(m_ui.IndexStateText, 1);
    status->addWidget(m_ui.LineCountText);
    bottomRows->addLayout(status);
    root->addWidget(bottom);

    // The search bar arrives with the log search; until then it stays hidden.
    m_ui.NotYetShown.push_back(m_ui.SearchBorder);
    for (QWidget* control : m_ui.NotYetShown)
        control->setVisible(false);
    m_ui.StopSearchButton->setVisible(false);
    ApplyTheme();
}

void LogView::ApplyTheme()
{
    FocusTheme::ThemeState& theme = FocusTheme::State();
    m_ui.LogText->SetBackground(theme.Editor.Color());
    m_ui.LogText->SetForeground(theme.Text.Color());
    m_ui.LogText->TextArea()->SetSelectionBrush(theme.EditorSelection.Color());
    // The selection stays visible while the focus is elsewhere.
    m_ui.LogText->TextArea()->SetInactiveSelectionBrush(theme.InactiveEditorSelection.Color());
    Paint(m_ui.LogText, theme.Editor.Color());
    for (const char* name : {"LogHeader", "LogToolbar"})
        if (auto* band = findChild<QFrame*>(QLatin1String(name)))
            Paint(band, theme.Chrome.Color(), theme.Text.Color());
    if (m_ui.SearchBorder != nullptr)
        Paint(m_ui.SearchBorder, theme.Panel.Color(), theme.Text.Color());
    Paint(m_ui.TitleText, theme.Chrome.Color(), theme.Text.Color());
    for (QLabel* label : {m_ui.PageRowsText, m_ui.PageLinesText, m_ui.IndexStateText, m_ui.LineCountText})
        Paint(label, theme.Chrome.Color(), theme.Muted.Color());
}

void LogView::ConfigureInteractions()
{
    connect(m_ui.StartButton, &QPushButton::clicked, this,
            [this] { Launch(NavigateToPageAsync(m_model->HiddenStart(), true, false)); });
    // While the filtered text is shown, the page buttons move through its pages.
    connect(m_ui.BackButton, &QPushButton::clicked, this, [this] {
        Launch(m_levelFilter->Shown() ? m_levelFilter->NavigateAsync(false) : NavigatePreviousAsync(false, false));
    });
    connect(m_ui.LevelsButton, &QPushButton::clicked, this, [this] {
        if (m_levelFilter->IsOpen())
            m_levelFilter->Close();
        else
            OpenInlineLevelFilter();
    });
    connect(m_ui.NextButton, &QPushButton::clicked, this, [this] {
        if (m_levelFilter->Shown()) {
            Launch(m_levelFilter->NavigateAsync(true));
            return;
        }
        Launch(NavigateToPageAsync(m_paging.CurrentPage() ? m_paging.CurrentPage()->NextOffset : m_model->HiddenStart(), true, false));
    });
    connect(m_ui.FollowEndToggle, &QPushButton::clicked, this, [this](bool checked) {
        if (checked)
            Launch(GoToEndAsync());
        RefreshButtons();
    });
    connect(m_ui.PercentButton, &QPushButton::clicked, this, [this] {
        StopFollowingEnd();
        Request request;
        request.Kind = Target::Midpoint;
        request.Remember = true;
        Launch(LoadAsync(std::move(request)));
    });
    connect(m_ui.WrapToggle, &QAction::triggered, this, [this](bool checked) { SetWordWrap(checked); });
    connect(m_ui.IndexButton, &QAction::triggered, this, [this] { ToggleIndexing(); });
    connect(m_ui.StopIndexButton, &QPushButton::clicked, this, [this] { StopIndexPass(); });
    connect(m_ui.AutoRefreshButton, &QPushButton::clicked, this, [this] { SetAutoRefresh(!m_tailing->Following()); });
    connect(m_ui.ShowWholeFileButton, &QAction::triggered, this, [this] {
        m_model->SetHiddenStart(FileOffset());
        m_paging.ForgetHistory();
        Launch(NavigateToPageAsync(FileOffset(), false, false));
    });
    connect(m_ui.HideBeginningButton, &QAction::triggered, this, [this] { Launch(HideBeginningAsync()); });
    connect(m_ui.TrimButton, &QAction::triggered, this, [this] { Launch(TrimBeginningAsync()); });
    connect(m_ui.CancelTrimButton, &QPushButton::clicked, this, [this] { CancelTrim(); });
    connect(m_ui.ActionsButton, &QToolButton::clicked, this, [this] {
        // The menu opens above its button: the toolbar sits at the bottom of the view.
        const QSize size = m_ui.ActionsMenu->sizeHint();
        m_ui.ActionsMenu->popup(m_ui.ActionsButton->mapToGlobal(QPoint(0, -size.height())));
    });
    connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, this, [this] { ApplyTheme(); });

    TextEdit::TextArea* area = m_ui.LogText->TextArea();
    m_connections += area->PreviewKeyDown().Add(
        [this](TextEdit::KeyEventArgs& args) { OnLogKeyDown(args.Key, args.Modifiers, args.Handled); });
    m_connections += area->PreviewPointerPressed().Add([this](TextEdit::PointerEventArgs&) { StopFollowingEnd(); });
    m_connections += area->Caret().PositionChanged().Add([this] { m_textPositionChanged.Raise(); });
    m_connections += area->SelectionChanged().Add([this] { m_textPositionChanged.Raise(); });
    m_connections += m_ui.LogText->TextChanged().Add([this] { m_textPositionChanged.Raise(); });
    // The scroll bar hears of a change first: when it appears, the page text is narrower at
    // once, and the top line's name below lays the text out only at that width.
    m_ui.ScrollBar->SetOwner(m_ui.LogText->ScrollViewer());
    m_connections += m_ui.LogText->ScrollViewer()->ScrollChanged().Add([this](const TextEdit::ScrollChangedEventArgs& args) {
        if (!args.ExtentDelta.isNull() || !args.ViewportDelta.isNull())
            KeepFollowedEnd();
        UpdateMinimapViewport();
        UpdateTopLineName();
    });
    m_ui.ScrollBar->setAccessibleName(QStringLiteral("Прокрутка страницы лога"));
    m_connections += m_ui.ScrollBar->Scrolled().Add(
        [this](Editor::ViewportScrollBar::ScrollKind kind) { OnLogScrollbarScrolled(int(kind)); });
    m_connections += area->PreviewPointerWheelChanged().Add([this](TextEdit::WheelEventArgs& args) { OnLogPointerWheel(args); });
    {
        QPointer<LogView> self(this);
        m_ui.Minimap->NavigationRequested = [self](double ratio) {
            if (!self)
                return;
            // The minimap takes no focus itself: the keys that follow a click on it go to the
            // text it moved.
            self->FocusPageEditor();
            self->Launch(self->NavigateMinimapToRatioAsync(ratio));
        };
        m_ui.Minimap->WheelTurned = [self](QWheelEvent* event) {
            if (!self || self->m_closed)
                return;
            // The text scrolls, and pages at its edge, as if the wheel were turned over it.
            QWidget* presenter = self->m_ui.LogText->ScrollViewer()->ContentPresenter();
            if (presenter == nullptr)
                return;
            const QPointF position = presenter->mapFromGlobal(event->globalPosition());
            QWheelEvent forwarded(position, event->globalPosition(), event->pixelDelta(), event->angleDelta(),
                                  event->buttons(), event->modifiers(), event->phase(), event->inverted(), event->source(),
                                  event->pointingDevice());
            forwarded.setTimestamp(event->timestamp());
            QApplication::sendEvent(presenter, &forwarded);
        };
    }
    m_ui.LogText->TextView()->installEventFilter(this);
    ConfigureSearch();
}

void LogView::KeepFollowedEnd()
{
    // While following the end of the last page the view stays at the bottom whenever the
    // layout changes: a page loaded while the tab was hidden has no height to scroll until
    // it is shown.
    if (m_closed || !FollowingEnd() || !m_paging.CurrentPage() || m_paging.CurrentPage()->HasMore)
        return;
    TextEdit::ScrollViewer* viewer = m_ui.LogText->ScrollViewer();
    const double bottom = viewer->ScrollBarMaximum().y();
    if (viewer->Offset().y() < bottom)
        viewer->SetOffset(QPointF(viewer->Offset().x(), bottom));
}

bool LogView::eventFilter(QObject* watched, QEvent* event)
{
    // The first paint of the page text that shows rows: the measurement follows on the next
    // turn of the event loop, once that frame is out.
    if (m_firstFrameArmed && event->type() == QEvent::Paint && watched == m_ui.LogText->TextView()
        && m_ui.LogText->Document()->TextLength() > 0) {
        m_firstFrameArmed = false;
        QTimer::singleShot(0, this, [this] {
            if (FirstFrameShown)
                FirstFrameShown();
            if (m_fileWorkWaitsForFrame)
                StartFileWork();
            m_startupHold.reset();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void LogView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    if (!m_closed)
        FocusPageEditor();
}

void LogView::OnLogKeyDown(int key, Qt::KeyboardModifiers modifiers, bool& handled)
{
    if (m_closed)
        return;
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_Up:
    case Qt::Key_Down:
        StopFollowingEnd();
        break;
    case Qt::Key_End:
        if (!ctrl)
            StopFollowingEnd();
        break;
    default:
        break;
    }
    if (ctrl && key == Qt::Key_F) {
        handled = true;
        FocusSearch();
    } else if (ctrl && key == Qt::Key_Home) {
        handled = true;
        Launch(NavigateToPageAsync(m_model->HiddenStart(), true, false));
    } else if (ctrl && key == Qt::Key_End) {
        handled = true;
        Launch(GoToEndAsync());
    } else if (key == Qt::Key_PageDown) {
        // Consumed even on the last page: the text does not scroll instead.
        handled = true;
        if (m_paging.CurrentPage() && m_paging.CurrentPage()->HasMore)
            Launch(NavigateToPageAsync(m_paging.CurrentPage()->NextOffset, true, false));
    } else if (key == Qt::Key_PageUp) {
        handled = true;
        Launch(NavigatePreviousAsync(false, true));
    }
}

void LogView::Launch(QCoro::Task<> task)
{
    [](QCoro::Task<> running) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Velkaris: log view: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "Velkaris: log view: unknown failure\n");
        }
    }(std::move(task));
}

bool LogView::Free() const
{
    return !m_paging.Busy() && !m_pageEdit->Saving();
}

void LogView::RefreshButtons()
{
    if (m_closed)
        return;
    m_pageEdit->RefreshControls();
    const std::optional<LogPage>& page = m_paging.CurrentPage();
    const ByteCount length = FileLength();
    LogControlState controls;
    controls.Free = Free();
    controls.Loading = m_paging.Busy();
    controls.DraftCopy = m_isDraftCopy;
    controls.EditPages = m_editPages;
    controls.PageEditOpen = m_pageEdit->IsOpen();
    controls.ConsoleSource = m_consoleSource != nullptr;
    controls.ConsoleEnded = m_tailing->ConsoleHasEnded();
    controls.Following = m_tailing->Following();
    controls.LevelsApply = !m_isDraftCopy && (!m_editPages || LogLevels::IsLogPath(m_model->Path()));
    controls.IndexPaused = m_indexing.Paused();
    controls.IndexRunning = m_indexing.Running();
    controls.IndexWaitsForOptIn = m_indexing.WaitsForOptIn(length);
    controls.PageShown = page.has_value();
    controls.PageHasRows = page && !page->RowList().empty();
    controls.MoreAfterPage = page && page->HasMore;
    controls.CanGoBack = m_paging.Back(m_model->HiddenStart(), false).has_value();
    controls.FileHasBytes = length > ByteCount();
    controls.BeginningHidden = m_model->HiddenStart().Value > 0;
    controls.TrimRunning = TrimRunning();
    controls.WordWrap = m_wordWrap;
    LogViewButtons::Refresh(m_ui, controls);

    RefreshSearchButtons();
    RefreshLevelFilterButtons();

    m_pageStateReport.Report({EditLoadedPages(), HasPendingEdit(), CanFilterLevels(), length});
}

void LogView::SetWordWrap(bool on)
{
    m_wordWrap = on;
    if (m_closed)
        return;
    m_ui.LogText->SetWordWrap(on);
    m_pageEdit->SetWordWrap(on);
    m_levelFilter->SetWordWrap(on);
    m_ui.WrapToggle->setChecked(on);
}

void LogView::SetFont(const QString& family, double size)
{
    if (m_closed)
        return;
    // The text under the viewport stays in place across a change of size.
    const std::function<void()> restore = m_ui.LogText->FontSize() != size ? CaptureZoomAnchor() : std::function<void()>();
    m_ui.LogText->SetFontFamily(family.trimmed().isEmpty() ? FocusTheme::EditorFontFamily() : family);
    m_ui.LogText->SetFontSize(size);
    m_pageEdit->SetFont(m_ui.LogText->FontFamily(), size);
    if (restore)
        restore();
}

std::optional<FileOffset> LogView::CurrentOffset() const
{
    if (!m_paging.CurrentPage())
        return std::nullopt;
    return m_paging.CurrentPage()->StartOffset;
}

ByteCount LogView::FileLength() const
{
    try {
        return m_model->Length();
    } catch (const Platform::Error&) {
        return ByteCount();
    }
}

LogTabState LogView::CaptureState() const
{
    LogTabState state;
    state.Encoding = m_model->RequestedEncoding();
    state.Offset = m_paging.CurrentPage() ? m_paging.CurrentPage()->StartOffset.Value : m_model->HiddenStart().Value;
    state.HiddenOffset = m_model->HiddenStart().Value;
    state.WordWrap = m_wordWrap;
    state.FollowEnd = FollowingEnd();
    state.AutoRefresh = m_tailing->Following();
    state.IndexPaused = m_indexing.Paused();
    state.SearchVisible = m_searchVisible;
    state.Regex = m_ui.RegexOption->isChecked();
    state.MatchCase = m_ui.MatchCaseOption->isChecked();
    state.WholeWord = m_ui.WholeWordOption->isChecked();
    state.SearchText = m_ui.SearchBox->text();
    state.Identity = m_proof.Identity();
    state.Size = m_proof.Length().Value;
    state.Fingerprint = m_proof.Fingerprint();
    state.IndexOptIn = m_indexing.OptedIn();
    state.EditPages = m_editPages;
    return state;
}

void LogView::UpdateAccessibleName()
{
    // The editor control reads out no text; the page's place in the file is what a screen
    // reader (and anyone checking from outside) can learn of it.
    QString name = QStringLiteral("Текст лога");
    if (m_paging.CurrentPage())
        name += QStringLiteral(" · байты ") + LineNumbers::Format(m_paging.CurrentPage()->StartOffset.Value) + QStringLiteral("–")
            + LineNumbers::Format(m_paging.CurrentPage()->NextOffset.Value) + QStringLiteral(" из ")
            + LineNumbers::Format(m_paging.CurrentPage()->FileLength.Value);
    m_ui.LogText->setAccessibleName(name);
    m_ui.LogText->TextView()->setAccessibleName(name);
}

void LogView::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_startupHold.reset();
    m_frameHold.reset();
    m_levelFilter->Shutdown();
    m_lifetimeCancel.request_stop();
    m_pageEdit->Shutdown();
    m_trimmer.Cancel();
    m_indexing.StopPass();
    StopSearch();
    ClearSearchResults();
    m_tailing->Stop();
    if (m_logAutoScroll)
        m_logAutoScroll->Dispose();
    m_pageLines.Clear();
    m_firstFrameArmed = false;
    m_connections.Clear();
    m_ui.ScrollBar->SetOwner(nullptr);
    m_navigation.Clear();
    m_ui.LogText->TextView()->removeEventFilter(this);
    // Running reads keep their own share of the file; the view lets go of its own.
    m_model->Close();
    m_ui.LogText->Document()->SetText(QString());
    m_status.Clear();
    m_ui.TitleText->clear();
    m_ui.SearchStatus->clear();
    m_paging.Clear();
}

} // namespace Velkaris::Demo::Logs
