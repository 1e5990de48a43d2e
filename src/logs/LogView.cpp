// The log view's frame: construction, controls and layout, commands and keys, button states,
// status, fonts, word wrap and closing. Page loading is in LogViewPaging.cpp.

#include "logs/LogView.h"

#include "platform/StartupWork.h"

#include "editor/DragAutoScroll.h"
#include "editor/GroupedLineNumberMargin.h"
#include "editor/ViewportScrollBar.h"
#include "logs/LogActionsButton.h"
#include "logs/LogLevelBands.h"
#include "logs/LogMinimap.h"
#include "logs/LogPageEditing.h"
#include "logs/LogViewSearchList.h"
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
                 std::optional<QString> draftTitle, std::optional<std::int64_t> lineCountHint, QObject* consoleSource,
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
    m_followEndToggle->setChecked(restored && restored->FollowEnd && !m_editPages);
    m_tailing = std::make_unique<LogTailing>(this, m_isDraftCopy ? false : (saved ? saved->AutoRefresh : true),
                                             [this] { Launch(OnRefreshTimerTick()); });
    m_indexing = LogIndexing(saved && saved->IndexPaused, saved && saved->IndexOptIn.value_or(false), ByteCount(length));
    m_searchVisible = restored && restored->SearchVisible;
    m_regex = restored && restored->Regex;
    m_matchCase = restored && restored->MatchCase;
    m_wholeWord = restored && restored->WholeWord;
    m_searchBox->setText(restored ? restored->SearchText : QString());
    m_regexOption->setChecked(m_regex);
    m_matchCaseOption->setChecked(m_matchCase);
    m_wholeWordOption->setChecked(m_wholeWord);

    BuildLayout();

    if (consoleSource != nullptr && !consoleSource->objectName().isEmpty())
        m_titleText->setText(consoleSource->objectName());
    else if (draftTitle)
        m_titleText->setText(*draftTitle);
    else
        m_titleText->setText(QFileInfo(m_model->Path()).fileName());
    if (!m_isDraftCopy && consoleSource == nullptr)
        m_titleText->setToolTip(m_model->Path());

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
    if (!m_firstFrameArmed || !m_logText->TextView()->isVisible()) {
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
    m_logText->SetDocument(nullptr);
}

void LogView::CreateControls()
{
    m_titleText = new QLabel();
    m_titleText->setObjectName(QStringLiteral("LogTitle"));
    m_titleText->setMinimumWidth(0);
    m_titleText->setFont(TitleFont(m_titleText->font()));

    // The page font is the editor's control's from the start: only that font is loaded, and
    // the embedded families it may name are registered before it is.
    FocusTheme::LoadEmbeddedFonts();
    m_logText = new TextEdit::TextEditor(nullptr, PageTextFont());
    m_logText->setObjectName(QStringLiteral("LogText"));
    StyleClasses::Add(m_logText, StyleClass::FocusLogEditor);
    m_logText->SetIsReadOnly(true);
    m_pageDocument = std::make_unique<TextEdit::TextDocument>();
    m_pageDocument->UndoStack().SetSizeLimit(0);
    m_logText->SetDocument(m_pageDocument.get());
    m_logText->Grid()->setContentsMargins(8, 6, 8, 6);
    m_logText->setAutoFillBackground(true);
    m_logText->ScrollViewer()->SetVerticalScrollBarVisibility(TextEdit::ScrollBarVisibility::Hidden);
    // The gutter: the file's own line numbers beside the page's lines, "?" until known.
    m_logText->SetShowLineNumbers(true);
    m_lineGutter = Editor::GroupedLineNumberMargin::ReplaceExisting(*m_logText);
    if (m_lineGutter != nullptr) {
        m_lineGutter->setObjectName(QStringLiteral("LogLineGutter"));
        m_lineGutter->SetFirstLineNumber(std::nullopt);
    }
    {
        // At the edge of the shown block a drag selection goes on into the next one; while a
        // load runs it only waits.
        QPointer<LogView> self(this);
        QPointer<TextEdit::TextEditor> text(m_logText);
        m_logAutoScroll = Editor::SelectionAutoScroll::Create(
            *m_logText->TextArea(), [text]() { return text ? text->ScrollViewer() : nullptr; },
            [self](bool down, std::function<bool()> stillSame) {
                if (self)
                    self->ContinueSelectionScroll(down, std::move(stillSame));
            },
            [self] { return self && self->m_paging.Busy(); });
    }
    m_levelBands = new LogLevelBands(*m_logText);
    m_minimap = new LogMinimap();

    m_levelsButton = MakeControlButton(QStringLiteral("Уровни…"), QStringLiteral("LogLevels"), StyleClass::FocusQuiet);
    m_levelsButton->setToolTip(QStringLiteral("Фильтр строк по уровням во всём логе"));
    m_percentBox = new QLineEdit(QStringLiteral("0"));
    m_percentBox->setObjectName(QStringLiteral("LogPercent"));
    m_percentBox->setPlaceholderText(QStringLiteral("%"));
    m_percentBox->setFixedWidth(76);
    m_percentBox->setAccessibleName(QStringLiteral("Позиция в процентах"));
    m_searchBox = new QLineEdit();
    m_searchBox->setObjectName(QStringLiteral("LogSearchText"));
    m_searchBox->setPlaceholderText(QStringLiteral("Текст или регулярное выражение"));
    m_searchBox->setAccessibleName(QStringLiteral("Текст или регулярное выражение"));
    StyleClasses::Add(m_searchBox, StyleClass::SearchInput);
    m_regexOption = MakeOption(QStringLiteral(".*"), QStringLiteral("Регулярное выражение"), QStringLiteral("LogRegex"));
    m_matchCaseOption = MakeOption(QStringLiteral("Aa"), QStringLiteral("Учитывать регистр"), QStringLiteral("LogMatchCase"));
    m_wholeWordOption = MakeOption(QStringLiteral("«»"), QStringLiteral("Целое слово"), QStringLiteral("LogWholeWord"));
    m_autoRefreshButton = MakeControlButton(QString(), QStringLiteral("LogAutoRefresh"), StyleClass::FocusQuiet);
    m_indexButton = new QAction(this);
    m_indexButton->setObjectName(QStringLiteral("LogIndex"));
    m_findButton = MakeControlButton(QStringLiteral("Найти"), QStringLiteral("LogFind"), StyleClass::SearchPrimary);
    m_moreButton = MakeControlButton(QStringLiteral("Ещё"), QStringLiteral("LogMore"), StyleClass::SearchCommand);
    m_searchStatus = new QLabel();
    m_searchStatus->setObjectName(QStringLiteral("LogSearchStatus"));
    m_stopIndexButton = MakeControlButton(QStringLiteral("Остановить индекс"), QStringLiteral("LogStopIndex"), StyleClass::FocusQuiet);
    m_wrapToggle = new QAction(QStringLiteral("Перенос строк"), this);
    m_wrapToggle->setObjectName(QStringLiteral("LogWrap"));
    m_wrapToggle->setCheckable(true);
    m_hideBeginningButton = new QAction(QStringLiteral("Скрыть начало"), this);
    m_showWholeFileButton = new QAction(QStringLiteral("Показать весь файл"), this);
    m_showWholeFileButton->setObjectName(QStringLiteral("LogShowWholeFile"));
    m_trimButton = new QAction(QStringLiteral("Удалить начало…"), this);
    m_cancelTrimButton = MakeControlButton(QStringLiteral("Отменить обрезку"), QStringLiteral("LogCancelTrim"), StyleClass::FocusQuiet);
    m_timeButton = MakeControlButton(QStringLiteral("Ко времени"), QStringLiteral("LogTime"), StyleClass::FocusQuiet);
    m_backButton = MakeNavigationButton(QStringLiteral("Назад"), QStringLiteral("LogBack"), QStringLiteral("Предыдущая страница"));
    m_nextButton = MakeNavigationButton(QStringLiteral("Дальше"), QStringLiteral("LogNext"), QStringLiteral("Следующая страница"));
    m_followEndToggle = MakeControlButton(QStringLiteral("Конец"), QStringLiteral("LogFollowEnd"), StyleClass::FocusIcon);
    m_followEndToggle->setCheckable(true);
    m_percentButton = MakeControlButton(QStringLiteral("50%"), QStringLiteral("LogMiddle"), StyleClass::FocusQuiet);
    m_startButton = MakeNavigationButton(QStringLiteral("Начало"), QStringLiteral("LogStart"), QStringLiteral("В начало лога"));
    m_searchButton = MakeControlButton(QStringLiteral("Поиск в логе"), QStringLiteral("LogSearch"), StyleClass::FocusQuiet);
    m_jumpPercentButton = MakeControlButton(QStringLiteral("Перейти, %"), QStringLiteral("LogJumpPercent"), StyleClass::FocusQuiet);
    m_stopSearchButton = MakeControlButton(QStringLiteral("■"), QStringLiteral("LogStopSearch"), StyleClass::FocusIcon);
    m_stopSearchButton->setToolTip(QStringLiteral("Остановить поиск"));
    m_stopSearchButton->setAccessibleName(QStringLiteral("Остановить поиск"));
    m_closeSearchButton = MakeControlButton(QStringLiteral("×"), QStringLiteral("LogCloseSearch"), StyleClass::FocusIcon);
    m_closeSearchButton->setToolTip(QStringLiteral("Закрыть поиск (Esc)"));
    m_closeSearchButton->setAccessibleName(QStringLiteral("Закрыть поиск (Esc)"));
    m_lineCountText = MakeStatusText(QStringLiteral("LogLineCount"));
    m_lineCountText->setMaximumWidth(190);
    m_pageRowsText = MakeStatusText(QStringLiteral("LogPageRows"));
    m_pageLinesText = MakeStatusText(QStringLiteral("LogPageLines"));
    m_indexStateText = MakeStatusText(QStringLiteral("LogIndexState"));
    m_indexStateText->setMaximumWidth(160);
    m_scrollBar = new Editor::ViewportScrollBar();
    m_scrollBar->setObjectName(QStringLiteral("LogPageScroll"));
    m_scrollBar->setAccessibleName(QStringLiteral("Прокрутка страницы лога"));
    m_refreshIndicator = new QLabel();
    m_refreshIndicator->setObjectName(QStringLiteral("LogRefreshIndicator"));

    m_actionsMenu = new QMenu(this);
    m_actionsMenu->setObjectName(QStringLiteral("LogActionsMenu"));
    m_actionsMenu->addAction(m_indexButton);
    m_actionsMenu->addAction(m_wrapToggle);
    m_actionsMenu->addAction(m_hideBeginningButton);
    m_actionsMenu->addAction(m_showWholeFileButton);
    m_actionsMenu->addAction(m_trimButton);
    m_actionsMenu->setTitle(QStringLiteral("Действия"));
    m_actionsButton = new LogActionsButton(m_actionsMenu);
    m_actionsButton->setObjectName(QStringLiteral("LogActions"));
    m_actionsButton->setText(QStringLiteral("Действия ▾"));
    m_actionsButton->setAccessibleName(QStringLiteral("Действия"));
    m_actionsButton->setFocusPolicy(Qt::StrongFocus);
    StyleClasses::Add(m_actionsButton, StyleClass::FocusQuiet);

    // What later features of the view drive; kept current by RefreshButtons, not shown yet.
    m_notYetShown = {m_percentBox, m_jumpPercentButton, m_timeButton, m_searchButton};
    m_autoRefreshButton->setAccessibleName(QStringLiteral("Слежение за файлом"));
    m_hideBeginningButton->setObjectName(QStringLiteral("LogHideBeginning"));
    m_trimButton->setObjectName(QStringLiteral("LogTrim"));
    m_cancelTrimButton->setVisible(false);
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
    headerRow->addWidget(m_titleText, 1);
    m_pageEdit->PlaceControls(headerRow);
    headerRow->addWidget(m_autoRefreshButton);
    headerRow->addWidget(m_refreshIndicator);
    root->addWidget(header);

    // Content: the page text and the page's own scroll bar.
    auto* pageGrid = new QGridLayout();
    pageGrid->setContentsMargins(0, 0, 0, 0);
    pageGrid->setSpacing(0);
    pageGrid->addWidget(m_logText, 0, 1);
    pageGrid->addWidget(m_minimap, 0, 2);
    pageGrid->addWidget(m_scrollBar, 0, 3);
    pageGrid->setColumnStretch(1, 1);
    m_pageEdit->SetPageGrid(pageGrid);
    root->addLayout(pageGrid, 1);
    BuildLevelFilter(pageGrid, root);

    // Search bar: options, text, commands; footer with the status.
    m_searchBorder = Band(QStringLiteral("LogSearchBar"));
    m_searchPanel = m_searchBorder;
    auto* searchRows = new QVBoxLayout(m_searchBorder);
    searchRows->setContentsMargins(6, 3, 6, 3);
    searchRows->setSpacing(2);
    auto* inputRow = new QHBoxLayout();
    inputRow->addWidget(m_regexOption);
    inputRow->addWidget(m_matchCaseOption);
    inputRow->addWidget(m_wholeWordOption);
    inputRow->addWidget(m_searchBox, 1);
    inputRow->addWidget(m_findButton);
    inputRow->addWidget(m_moreButton);
    inputRow->addWidget(m_closeSearchButton);
    searchRows->addLayout(inputRow);
    auto* footer = new QHBoxLayout();
    footer->addWidget(m_searchStatus, 1);
    footer->addWidget(m_stopSearchButton);
    searchRows->addLayout(footer);
    root->addWidget(m_searchBorder);

    // Toolbar and status line.
    QFrame* bottom = Band(QStringLiteral("LogToolbar"));
    auto* bottomRows = new QVBoxLayout(bottom);
    bottomRows->setContentsMargins(8, 3, 8, 3);
    bottomRows->setSpacing(6);
    // The toolbar wraps its buttons onto another line where the view is too narrow for one.
    auto* toolbar = new FlowLayout(4, 3);
    for (QWidget* control : std::initializer_list<QWidget*>{m_startButton, m_backButton, m_nextButton, m_followEndToggle,
                                                            m_percentButton, m_percentBox, m_jumpPercentButton, m_timeButton,
                                                            m_searchButton, m_levelsButton, m_actionsButton,
                                                            m_stopIndexButton, m_cancelTrimButton})
        toolbar->addWidget(control);
    bottomRows->addLayout(toolbar);
    auto* status = new QHBoxLayout();
    status->setSpacing(8);
    status->addWidget(m_pageRowsText);
    status->addWidget(m_pageLinesText);
    status->addWidget(m_indexStateText, 1);
    status->addWidget(m_lineCountText);
    bottomRows->addLayout(status);
    root->addWidget(bottom);

    // The search bar arrives with the log search; until then it stays hidden.
    m_notYetShown.push_back(m_searchBorder);
    for (QWidget* control : m_notYetShown)
        control->setVisible(false);
    m_stopSearchButton->setVisible(false);
    ApplyTheme();
}

void LogView::ApplyTheme()
{
    FocusTheme::ThemeState& theme = FocusTheme::State();
    m_logText->SetBackground(theme.Editor.Color());
    m_logText->SetForeground(theme.Text.Color());
    m_logText->TextArea()->SetSelectionBrush(theme.EditorSelection.Color());
    // The selection stays visible while the focus is elsewhere.
    m_logText->TextArea()->SetInactiveSelectionBrush(theme.InactiveEditorSelection.Color());
    Paint(m_logText, theme.Editor.Color());
    for (const char* name : {"LogHeader", "LogToolbar"})
        if (auto* band = findChild<QFrame*>(QLatin1String(name)))
            Paint(band, theme.Chrome.Color(), theme.Text.Color());
    if (m_searchBorder != nullptr)
        Paint(m_searchBorder, theme.Panel.Color(), theme.Text.Color());
    Paint(m_titleText, theme.Chrome.Color(), theme.Text.Color());
    for (QLabel* label : {m_pageRowsText, m_pageLinesText, m_indexStateText, m_lineCountText})
        Paint(label, theme.Chrome.Color(), theme.Muted.Color());
}

void LogView::ConfigureInteractions()
{
    connect(m_startButton, &QPushButton::clicked, this,
            [this] { Launch(NavigateToPageAsync(m_model->HiddenStart(), true, false)); });
    // While the filtered text is shown, the page buttons move through its pages.
    connect(m_backButton, &QPushButton::clicked, this, [this] {
        Launch(m_levelFilter->Shown() ? m_levelFilter->NavigateAsync(false) : NavigatePreviousAsync(false, false));
    });
    connect(m_levelsButton, &QPushButton::clicked, this, [this] {
        if (m_levelFilter->IsOpen())
            m_levelFilter->Close();
        else
            OpenInlineLevelFilter();
    });
    connect(m_nextButton, &QPushButton::clicked, this, [this] {
        if (m_levelFilter->Shown()) {
            Launch(m_levelFilter->NavigateAsync(true));
            return;
        }
        Launch(NavigateToPageAsync(m_paging.CurrentPage() ? m_paging.CurrentPage()->NextOffset : m_model->HiddenStart(), true, false));
    });
    connect(m_followEndToggle, &QPushButton::clicked, this, [this](bool checked) {
        if (checked)
            Launch(GoToEndAsync());
        RefreshButtons();
    });
    connect(m_percentButton, &QPushButton::clicked, this, [this] {
        StopFollowingEnd();
        Request request;
        request.Kind = Target::Midpoint;
        request.Remember = true;
        Launch(LoadAsync(std::move(request)));
    });
    connect(m_wrapToggle, &QAction::triggered, this, [this](bool checked) { SetWordWrap(checked); });
    connect(m_indexButton, &QAction::triggered, this, [this] { ToggleIndexing(); });
    connect(m_stopIndexButton, &QPushButton::clicked, this, [this] { StopIndexPass(); });
    connect(m_autoRefreshButton, &QPushButton::clicked, this, [this] { SetAutoRefresh(!m_tailing->Following()); });
    connect(m_showWholeFileButton, &QAction::triggered, this, [this] {
        m_model->SetHiddenStart(FileOffset());
        m_paging.ForgetHistory();
        Launch(NavigateToPageAsync(FileOffset(), false, false));
    });
    connect(m_hideBeginningButton, &QAction::triggered, this, [this] { Launch(HideBeginningAsync()); });
    connect(m_trimButton, &QAction::triggered, this, [this] { Launch(TrimBeginningAsync()); });
    connect(m_cancelTrimButton, &QPushButton::clicked, this, [this] { CancelTrim(); });
    connect(m_actionsButton, &QToolButton::clicked, this, [this] {
        // The menu opens above its button: the toolbar sits at the bottom of the view.
        const QSize size = m_actionsMenu->sizeHint();
        m_actionsMenu->popup(m_actionsButton->mapToGlobal(QPoint(0, -size.height())));
    });
    connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, this, [this] { ApplyTheme(); });

    TextEdit::TextArea* area = m_logText->TextArea();
    m_connections += area->PreviewKeyDown().Add(
        [this](TextEdit::KeyEventArgs& args) { OnLogKeyDown(args.Key, args.Modifiers, args.Handled); });
    m_connections += area->PreviewPointerPressed().Add([this](TextEdit::PointerEventArgs&) { StopFollowingEnd(); });
    m_connections += area->Caret().PositionChanged().Add([this] { m_textPositionChanged.Raise(); });
    m_connections += area->SelectionChanged().Add([this] { m_textPositionChanged.Raise(); });
    m_connections += m_logText->TextChanged().Add([this] { m_textPositionChanged.Raise(); });
    // The scroll bar hears of a change first: when it appears, the page text is narrower at
    // once, and the top line's name below lays the text out only at that width.
    m_scrollBar->SetOwner(m_logText->ScrollViewer());
    m_connections += m_logText->ScrollViewer()->ScrollChanged().Add([this](const TextEdit::ScrollChangedEventArgs& args) {
        if (!args.ExtentDelta.isNull() || !args.ViewportDelta.isNull())
            KeepFollowedEnd();
        UpdateMinimapViewport();
        UpdateTopLineName();
    });
    m_scrollBar->setAccessibleName(QStringLiteral("Прокрутка страницы лога"));
    m_connections += m_scrollBar->Scrolled().Add(
        [this](Editor::ViewportScrollBar::ScrollKind kind) { OnLogScrollbarScrolled(int(kind)); });
    m_connections += area->PreviewPointerWheelChanged().Add([this](TextEdit::WheelEventArgs& args) { OnLogPointerWheel(args); });
    {
        QPointer<LogView> self(this);
        m_minimap->NavigationRequested = [self](double ratio) {
            if (!self)
                return;
            // The minimap takes no focus itself: the keys that follow a click on it go to the
            // text it moved.
            self->FocusPageEditor();
            self->Launch(self->NavigateMinimapToRatioAsync(ratio));
        };
        m_minimap->WheelTurned = [self](QWheelEvent* event) {
            if (!self || self->m_closed)
                return;
            // The text scrolls, and pages at its edge, as if the wheel were turned over it.
            QWidget* presenter = self->m_logText->ScrollViewer()->ContentPresenter();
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
    m_logText->TextView()->installEventFilter(this);
    ConfigureSearch();
}

void LogView::KeepFollowedEnd()
{
    // While following the end of the last page the view stays at the bottom whenever the
    // layout changes: a page loaded while the tab was hidden has no height to scroll until
    // it is shown.
    if (m_closed || !FollowingEnd() || !m_paging.CurrentPage() || m_paging.CurrentPage()->HasMore)
        return;
    TextEdit::ScrollViewer* viewer = m_logText->ScrollViewer();
    const double bottom = viewer->ScrollBarMaximum().y();
    if (viewer->Offset().y() < bottom)
        viewer->SetOffset(QPointF(viewer->Offset().x(), bottom));
}

bool LogView::eventFilter(QObject* watched, QEvent* event)
{
    // The first paint of the page text that shows rows: the measurement follows on the next
    // turn of the event loop, once that frame is out.
    if (m_firstFrameArmed && event->type() == QEvent::Paint && watched == m_logText->TextView()
        && m_logText->Document()->TextLength() > 0) {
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
    // The button keeps its short text (and with it its accessible name); the tooltip says
    // what it does in this mode.
    m_followEndToggle->setToolTip(EditLoadedPages() ? QStringLiteral("В конец файла")
                                                    : QStringLiteral("Конец — следить за новыми строками"));
    const bool free = Free();
    const bool pageShown = m_paging.CurrentPage().has_value();
    const std::int64_t length = FileLength();

    const bool levels = !m_isDraftCopy && (!m_editPages || LogLevels::IsLogPath(m_model->Path()));
    m_levelsButton->setEnabled(levels && free);

    m_autoRefreshButton->setText(m_tailing->Following() ? QStringLiteral("Пауза") : QStringLiteral("Продолжить"));
    m_autoRefreshButton->setEnabled(!m_closed && !m_tailing->ConsoleHasEnded());
    m_autoRefreshButton->setVisible(!m_isDraftCopy);
    if (m_isDraftCopy)
        m_refreshIndicator->setText(QString());
    else if (m_tailing->ConsoleHasEnded())
        m_refreshIndicator->setText(QStringLiteral("● Источник отключён"));
    else
        m_refreshIndicator->setText(m_tailing->Following() ? QStringLiteral("● Обновляется") : QStringLiteral("● На паузе"));

    const bool large = m_indexing.WaitsForOptIn(ByteCount(length));
    if (!m_indexing.Paused())
        m_indexButton->setText(QStringLiteral("Индексирование"));
    else
        m_indexButton->setText(large ? QStringLiteral("Индексировать весь файл") : QStringLiteral("Продолжить индекс"));
    m_indexButton->setToolTip(m_indexing.Paused() && large
                                  ? QStringLiteral("Большой файл не индексируется автоматически. Нажмите, чтобы начать полный проход.")
                                  : QStringLiteral("Построить индекс строк для навигации по файлу."));
    m_indexButton->setEnabled(!m_closed);
    m_stopIndexButton->setVisible(m_indexing.Running());

    m_backButton->setEnabled(free && m_paging.Back(m_model->HiddenStart(), false).has_value());
    m_nextButton->setEnabled(free && pageShown && m_paging.CurrentPage()->HasMore);
    m_startButton->setEnabled(free && pageShown);
    m_followEndToggle->setEnabled(pageShown && (!m_paging.Busy() || m_followEndToggle->isChecked()));
    m_percentButton->setEnabled(free && length > 0);
    m_searchButton->setEnabled(free);
    m_timeButton->setEnabled(free);

    const bool ownFile = !m_isDraftCopy && !m_editPages;
    const bool noEdit = !m_pageEdit->IsOpen();
    m_showWholeFileButton->setVisible(ownFile);
    m_hideBeginningButton->setVisible(ownFile);
    m_trimButton->setVisible(ownFile && m_consoleSource == nullptr);
    m_hideBeginningButton->setEnabled(free && noEdit && pageShown && !m_paging.CurrentPage()->RowList().empty());
    m_showWholeFileButton->setEnabled(free && noEdit && m_model->HiddenStart().Value > 0);
    m_trimButton->setEnabled(free && noEdit && m_model->HiddenStart().Value > 0);
    m_cancelTrimButton->setVisible(TrimRunning());
    m_cancelTrimButton->setEnabled(TrimRunning());

    RefreshSearchButtons();
    m_wrapToggle->setChecked(m_wordWrap);
    RefreshLevelFilterButtons();

    const PageState state{EditLoadedPages(), HasPendingEdit(), CanFilterLevels(), length};
    if (state != m_reportedPageState) {
        m_reportedPageState = state;
        m_pageStateChanged.Raise();
    }
}

void LogView::SetStatus(const QString& message)
{
    m_statusText = message;
    m_statusChanged.Raise(message);
}

void LogView::SetWordWrap(bool on)
{
    m_wordWrap = on;
    if (m_closed)
        return;
    m_logText->SetWordWrap(on);
    m_pageEdit->SetWordWrap(on);
    m_levelFilter->SetWordWrap(on);
    m_wrapToggle->setChecked(on);
}

void LogView::SetFont(const QString& family, double size)
{
    if (m_closed)
        return;
    // The text under the viewport stays in place across a change of size.
    const std::function<void()> restore = m_logText->FontSize() != size ? CaptureZoomAnchor() : std::function<void()>();
    m_logText->SetFontFamily(family.trimmed().isEmpty() ? FocusTheme::EditorFontFamily() : family);
    m_logText->SetFontSize(size);
    m_pageEdit->SetFont(m_logText->FontFamily(), size);
    if (restore)
        restore();
}

std::optional<std::int64_t> LogView::CurrentOffset() const
{
    if (!m_paging.CurrentPage())
        return std::nullopt;
    return m_paging.CurrentPage()->StartOffset.Value;
}

std::int64_t LogView::FileLength() const
{
    try {
        return m_model->Length().Value;
    } catch (const Platform::Error&) {
        return 0;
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
    state.Regex = m_regexOption->isChecked();
    state.MatchCase = m_matchCaseOption->isChecked();
    state.WholeWord = m_wholeWordOption->isChecked();
    state.SearchText = m_searchBox->text();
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
    m_logText->setAccessibleName(name);
    m_logText->TextView()->setAccessibleName(name);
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
    m_pageLineStarts.clear();
    m_pageLineNumbers.clear();
    m_firstFrameArmed = false;
    m_connections.Clear();
    m_scrollBar->SetOwner(nullptr);
    m_navigation.Clear();
    m_logText->TextView()->removeEventFilter(this);
    // Running reads keep their own share of the file; the view lets go of its own.
    m_model->Close();
    m_logText->Document()->SetText(QString());
    for (QLabel* label : {m_titleText, m_indexStateText, m_pageRowsText, m_pageLinesText, m_lineCountText, m_searchStatus})
        label->clear();
    m_paging.Clear();
}

} // namespace Velkaris::Demo::Logs
