/*
 * Shows a floating card with the title, subtitle and first lines of a history entry while the
 * pointer or keyboard rests on it. ShowFor (menu items) and ShowBeside (widgets) both end in
 * ShowCard, which first cancels the previous read through Hide, puts up a loading text and starts
 * a coroutine that later replaces it. The stop source in m_reading ties the card to its current
 * read: a result whose source was stopped is dropped. The static readers do the blocking file
 * work, and RecentPreview and ClosedPreview wrap them into functions that run them on the pool.
 */
#include "sessions/HistoryPreview.h"

#include "documents/DocumentFiles.h"
#include "documents/EncryptedTabFile.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Pool.h"
#include "storage/SessionRules.h"
#include "storage/StorageService.h"
#include "ui/FocusTheme.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>

#include <fcntl.h>

namespace Velkaris::Demo {

namespace {

constexpr int PreviewCardMaxWidth = 420;
constexpr int PreviewCardLines = 8;

// The width is measured in the label's own font, so that font has to be set before the text is
// elided.
QString PreviewElided(const QLabel* label, const QString& text, int width)
{
    return label->fontMetrics().elidedText(text, Qt::ElideRight, width);
}

} // namespace

HistoryPreview::HistoryPreview(QWidget* window) : QObject(window), m_window(window) {}

HistoryPreview::~HistoryPreview()
{
    // The read may still be running on the pool; stopping it here lets it end early instead of
    // finishing for a card that is gone.
    if (m_reading)
        m_reading->request_stop();
    // The card is a top-level widget without a parent, so Qt's parent ownership does not delete
    // it.
    delete m_card.data();
}

void HistoryPreview::AttachHistoryPreview(QMenu* menu, QAction* item, const QString& title,
                                          const std::optional<QString>& subtitle, Preview preview)
{
    // Before the card first opens, the plain tool tip names the entry.
    item->setToolTip(subtitle.value_or(title));
    // Attaching the same action again replaces its earlier entry.
    m_attached[item] = Attached{title, subtitle, std::move(preview)};
    // The property marks a menu that is already connected, so many items in one menu share a
    // single hover handler instead of each triggering ShowFor.
    if (!menu->property("velkarisHistoryPreview").toBool()) {
        menu->setProperty("velkarisHistoryPreview", true);
        QPointer<QMenu> guarded(menu);
        QObject::connect(menu, &QMenu::hovered, this, [this, guarded](QAction* hovered) {
            if (guarded)
                ShowFor(guarded, hovered);
        });
        QObject::connect(menu, &QMenu::aboutToHide, this, [this] { Hide(); });
    }
}

void HistoryPreview::EnsureCard()
{
    // m_card is a QPointer, so a card destroyed elsewhere reads as null and is built again.
    if (m_card)
        return;
    auto* card = new QFrame(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    card->setObjectName(QStringLiteral("HistoryPreviewCard"));
    // The card must not take activation, or it would pull the keyboard away from the menu it
    // describes.
    card->setAttribute(Qt::WA_ShowWithoutActivating);
    card->setMinimumWidth(180);
    card->setMaximumWidth(PreviewCardMaxWidth);
    // Colours are read once, when the card is built, and stay in its style sheets for as long as
    // that card lives.
    const FocusTheme::ThemeState& theme = FocusTheme::State();
    card->setStyleSheet(QStringLiteral("#HistoryPreviewCard { background: %1; border: 1px solid %2; }"
                                       "#HistoryPreviewText { background: %3; color: %4; padding: 6px 8px; }")
                            .arg(theme.Panel.Color().name(), theme.Border.Color().name(), theme.Editor.Color().name(),
                                 theme.Text.Color().name()));
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(5);
    layout->setContentsMargins(8, 8, 8, 8);
    m_title = new QLabel(card);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(theme.Text.Color().name()));
    m_subtitle = new QLabel(card);
    QFont subtitleFont = m_subtitle->font();
    subtitleFont.setPixelSize(11);
    m_subtitle->setFont(subtitleFont);
    m_subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(theme.Muted.Color().name()));
    m_content = new QLabel(card);
    m_content->setObjectName(QStringLiteral("HistoryPreviewText"));
    // Plain text keeps markup in a previewed file from being rendered as rich text.
    m_content->setTextFormat(Qt::PlainText);
    QFont mono(FocusTheme::EditorFontFamily());
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    m_content->setFont(mono);
    m_content->setAccessibleName(QStringLiteral("Содержимое"));
    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);
    layout->addWidget(m_content);
    m_card = card;
}

void HistoryPreview::Detach(const QList<QAction*>& items)
{
    for (QAction* item : items) {
        if (m_shownItem == item)
            Hide();
        // The map is keyed by raw pointers. An entry left behind for a deleted action could match
        // a new action created at the same address.
        m_attached.erase(item);
    }
}

QString HistoryPreview::ContentText() const
{
    // Returns the text as it was read, kept in a property, because the label itself holds the cut
    // and elided lines.
    return m_content ? m_content->property("velkarisFullText").toString() : QString();
}

bool HistoryPreview::IsShown() const
{
    return m_card && m_card->isVisible();
}

void HistoryPreview::ShowFor(QMenu* menu, QAction* item)
{
    auto found = item ? m_attached.find(item) : m_attached.end();
    // Items without an attached card, such as plain commands in the same menu, close the card of
    // the item before them.
    if (found == m_attached.end()) {
        Hide();
        return;
    }
    // Hovering the same item again keeps the open card and its read instead of starting over.
    if (m_shownItem == item && IsShown())
        return;
    // To the right of the menu, aligned with the item's top.
    const QRect itemRect = menu->actionGeometry(item);
    ShowCard(found->second, menu->mapToGlobal(QPoint(menu->width(), itemRect.top())));
    // Set after ShowCard, because ShowCard begins with Hide, which clears it.
    m_shownItem = item;
}

void HistoryPreview::ShowBeside(QWidget* anchor, const QString& title, const std::optional<QString>& subtitle,
                                Preview preview)
{
    if (!anchor) {
        Hide();
        return;
    }
    if (m_shownWidget == anchor && IsShown())
        return;
    // Below the row, at its left edge.
    ShowCard(Attached{title, subtitle, std::move(preview)}, anchor->mapToGlobal(QPoint(0, anchor->height() + 2)));
    // As in ShowFor, this has to follow ShowCard, whose Hide resets it.
    m_shownWidget = anchor;
}

void HistoryPreview::ShowCard(const Attached& attached, QPoint at)
{
    // Stops the previous entry's read and clears its text before the new entry moves in.
    Hide();
    EnsureCard();
    // 420 less the layout's two 8-pixel side margins gives 404. Content lines lose another 16 for
    // the text's own side padding, which leaves 388.
    const int textWidth = PreviewCardMaxWidth - 16;
    m_title->setText(PreviewElided(m_title, attached.Title, textWidth));
    m_subtitle->setVisible(attached.Subtitle.has_value());
    m_subtitle->setText(PreviewElided(m_subtitle, attached.Subtitle.value_or(QString()), textWidth));
    m_card->setAccessibleName(QStringLiteral("Предпросмотр: ") + attached.Title);
    auto setContent = [this, textWidth](const QString& text) {
        m_content->setProperty("velkarisFullText", text);
        QStringList lines = text.split(u'\n');
        // With ten lines, the first eight are kept and the eighth gets an ellipsis, unless eliding
        // by width has already ended it with one.
        const bool more = lines.size() > PreviewCardLines;
        if (more)
            lines = lines.mid(0, PreviewCardLines);
        for (QString& line : lines) {
            // Splitting on the line feed leaves a carriage return at the end of lines in CRLF
            // files.
            line.remove(u'\r');
            line = PreviewElided(m_content, line, textWidth - 16);
        }
        if (more && !lines.back().endsWith(u'…'))
            lines.back() += u'…';
        m_content->setText(lines.join(u'\n'));
    };
    setContent(LoadingText);
    m_card->adjustSize();
    m_card->move(at);
    m_card->show();
    m_card->raise();
    // Each card gets its own stop source. It cancels the read, and its address also tells whether
    // this read is still the current one.
    auto source = std::make_shared<std::stop_source>();
    m_reading = source;
    QPointer<HistoryPreview> self(this);
    const Preview read = attached.Read;
    // Everything the coroutine needs comes in as parameters, which live in its frame; captures
    // would die with this temporary lambda at the first suspension. Holding the reader there also
    // keeps its own captures alive while its task is awaited.
    [](QPointer<HistoryPreview> preview, Preview reader, std::shared_ptr<std::stop_source> running,
       std::function<void(const QString&)> show) -> QCoro::Task<> {
        QString text;
        bool shown = false;
        try {
            QCoro::Task<QString> task = reader(running->get_token());
            text = co_await std::move(task);
            shown = true;
        } catch (const Platform::Error& error) {
            // A read stopped by Hide ends silently, since m_reading has already been released or
            // belongs to a newer card.
            if (error.Kind() == Platform::ErrorKind::Cancelled && running->stop_requested())
                co_return;
            if (error.IsUserError() || error.Kind() == Platform::ErrorKind::NotSupported) {
                text = UnavailableText;
                shown = true;
            }
        } catch (...) {
        }
        if (!preview)
            co_return;
        // A newer card may have stored its own source by now, and that one must stay.
        if (preview->m_reading == running)
            preview->m_reading.reset();
        // The read can succeed just after it was stopped; its text would then land on a card that
        // is hidden or shows another entry.
        if (!shown || running->stop_requested())
            co_return;
        show(text.isEmpty() ? EmptyText : text);
        if (preview->m_card)
            preview->m_card->adjustSize();
    }(self, read, source, setContent);
}

void HistoryPreview::Hide()
{
    // Cancelling comes first, so a result still on its way finds its source stopped and cannot
    // refill the cleared card. Calling this with nothing shown does no harm, and ShowCard relies
    // on that.
    if (m_reading) {
        m_reading->request_stop();
        m_reading.reset();
    }
    m_shownItem = nullptr;
    m_shownWidget = nullptr;
    if (m_card) {
        m_card->hide();
        m_content->clear();
        m_content->setProperty("velkarisFullText", QString());
    }
}

QString HistoryPreview::ReadHistoryFilePreview(const QString& path, std::optional<TextEncodingKind> encoding,
                                               const std::stop_token& token, bool lenient, bool draft)
{
    // Encrypted files are recognised by extension and refused before they are opened.
    if (EncryptedTabFile::HasExtension(path))
        Platform::ThrowError(Platform::ErrorKind::InvalidData, EncryptedMessage);
    Platform::UniqueFd fd = Platform::OpenForRead(path);
    ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    bool strict = true;
    // Drafts are read strictly whatever their size or the lenient flag. Other files are strict
    // only when not lenient and at most 52,428,800 bytes long; one byte more makes the read
    // lenient.
    if (!draft)
        strict = !lenient && Platform::StatFd(fd.Get()).length <= StrictPreviewLimit;
    return DocumentFiles::ReadPreview(fd.Get(), encoding, token, strict);
}

QString HistoryPreview::ReadRecentPreview(const RecentFileEntry& entry, const std::stop_token& token)
{
    // A log entry's own encoding wins over the general one, even when the log's is empty.
    const std::optional<TextEncodingKind> encoding = entry.Log ? entry.Log->Encoding : entry.Encoding;
    const bool lenient = entry.ViewAsLog || (entry.Log && entry.Log->EditPages);
    return ReadHistoryFilePreview(entry.Path, encoding, token, lenient, false);
}

QString HistoryPreview::ReadClosedPreview(const StorageService& storage, const SessionTab& tab,
                                          const std::stop_token& token)
{
    // The storage resolves the draft reference inside its drafts folder or refuses it.
    if (const std::optional<QString> draft = storage.Sessions().GetDraftPath(tab))
        return ReadHistoryFilePreview(*draft, TextEncodingKind::Utf8, token, false, true);
    // With neither a draft nor a path there is nothing to read, which is reported like a missing
    // file.
    if (!tab.Path || tab.Path->isEmpty())
        Platform::ThrowError(Platform::ErrorKind::FileNotFound, UnavailableText);
    // Either log field marks the tab as a log, which selects the log encoding and a lenient read.
    const bool log = tab.Log || tab.LogOffset;
    return ReadHistoryFilePreview(*tab.Path, log ? SavedLogReadEncoding(tab) : SavedReadEncoding(tab), token, log,
                                  false);
}

HistoryPreview::Preview HistoryPreview::RecentPreview(RecentFileEntry entry)
{
    return [entry = std::move(entry)](std::stop_token token) -> QCoro::Task<QString> {
        auto read = [entry, token] { return ReadRecentPreview(entry, token); };
        co_return co_await Platform::RunOnPool(read);
    };
}

HistoryPreview::Preview HistoryPreview::ClosedPreview(std::shared_ptr<std::vector<SessionTab>> closedTabs,
                                                      StorageService* storage, std::int64_t tabId)
{
    return [closedTabs = std::move(closedTabs), storage, tabId](std::stop_token token) -> QCoro::Task<QString> {
        // The entry is found and copied before the hop to the pool, so the worker does not touch
        // the shared list, which may change meanwhile.
        std::optional<SessionTab> tab;
        for (const SessionTab& entry : *closedTabs)
            if (entry.Id == tabId) {
                tab = entry;
                break;
            }
        if (!tab)
            Platform::ThrowError(Platform::ErrorKind::FileNotFound, UnavailableText);
        auto read = [storage, tab = *tab, token] { return ReadClosedPreview(*storage, tab, token); };
        co_return co_await Platform::RunOnPool(read);
    };
}

} // namespace Velkaris::Demo
