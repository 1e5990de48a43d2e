#include "logs/LogSearchList.h"

#include "platform/LineNumbers.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"

#include <QFontMetrics>
#include <QFrame>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace Velkaris::Demo::Logs {

namespace {

QString HitEntryText(const LogSearchHit& hit)
{
    if (hit.LineNumber)
        return LineNumbers::Format(hit.LineNumber->Value) + QStringLiteral(" · ") + hit.Preview.ToString();
    return hit.Preview.ToString();
}

// One entry of the hit list: a button that draws its one line of text itself, clipped to its
// width. A whole-file search lists hundreds of entries of which a few show; a label in each
// would lay out its text (the slowest part of making an entry) whether it shows or not.
class HitEntry : public QPushButton
{
public:
    HitEntry(const QString& text, const QFont& font, int height)
        : m_text(text)
    {
        setFont(font);
        setFixedHeight(height);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPushButton::paintEvent(event);
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect().adjusted(TextMargin, 0, -TextMargin, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         m_text);
    }

private:
    static constexpr int TextMargin = 6;
    QString m_text;
};

} // namespace

LogSearchList::LogSearchList()
{
    m_panel = new QWidget();
    m_panel->setObjectName(QStringLiteral("LogSearchResults"));
    m_layout = new QVBoxLayout(m_panel);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(1);
    m_layout->addStretch(1);
    m_scroll = new QScrollArea();
    m_scroll->setObjectName(QStringLiteral("LogSearchResultsScroll"));
    m_scroll->setAccessibleName(QStringLiteral("Результаты поиска в логе"));
    m_scroll->setWidget(m_panel);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setMaximumHeight(140);
    m_scroll->setVisible(false);
}

LogSearchList::~LogSearchList()
{
    // Placed, the list belongs to the search bar; never placed, it is the part's own.
    if (m_scroll && m_scroll->parent() == nullptr)
        delete m_scroll.data();
}

QWidget* LogSearchList::Widget() const noexcept
{
    return m_scroll;
}

void LogSearchList::Add(const LogSearchHit& hit, std::function<void()> opened)
{
    if (!m_scroll)
        return;
    if (!m_entryFont) {
        // One line of the entries' font, with room above and below, as for every entry.
        QFont font = m_panel->font();
        font.setPixelSize(12);
        m_entryFont = font;
        m_entryHeight = QFontMetrics(font).height() + 6;
    }
    const QString text = HitEntryText(hit);
    // One line per hit keeps the list short; a preview is at most 160 characters.
    auto* entry = new HitEntry(text, *m_entryFont, m_entryHeight);
    entry->setObjectName(QStringLiteral("LogSearchResult"));
    StyleClasses::Add(entry, StyleClass::FocusQuiet);
    entry->setAccessibleName(text);
    entry->setAutoFillBackground(true);
    QPalette palette = entry->palette();
    palette.setColor(QPalette::Button, FocusTheme::State().Panel.Color());
    palette.setColor(QPalette::WindowText, FocusTheme::State().Text.Color());
    entry->setPalette(palette);
    entry->setToolTip(text);
    QObject::connect(entry, &QPushButton::clicked, entry, [opened = std::move(opened)] {
        if (opened)
            opened();
    });
    m_layout->insertWidget(m_layout->count() - 1, entry);
    m_entries.push_back(entry);
    m_scroll->setVisible(true);
}

void LogSearchList::Remove(std::size_t index)
{
    if (index >= m_entries.size())
        return;
    delete m_entries[index].data();
    m_entries.erase(m_entries.begin() + std::ptrdiff_t(index));
}

void LogSearchList::Clear()
{
    for (const QPointer<QPushButton>& entry : m_entries)
        delete entry.data();
    m_entries.clear();
    if (m_scroll)
        m_scroll->setVisible(false);
}

} // namespace Velkaris::Demo::Logs
