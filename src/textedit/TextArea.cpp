#include "textedit/TextArea.h"

#include "textedit/Margins.h"
#include "textedit/TextView.h"
#include "textedit/document/TextSegment.h"

#include <QHBoxLayout>

namespace Velkaris::TextEdit {

// ---- TextEditorOptions ----

void TextEditorOptions::SetConvertTabsToSpaces(bool value)
{
    if (value == m_convertTabsToSpaces)
        return;
    m_convertTabsToSpaces = value;
    m_changed.Raise();
}

void TextEditorOptions::SetIndentationSize(int value)
{
    value = std::max(1, value);
    if (value == m_indentationSize)
        return;
    m_indentationSize = value;
    m_changed.Raise();
}

void TextEditorOptions::SetEnableVirtualSpace(bool value)
{
    if (value == m_enableVirtualSpace)
        return;
    m_enableVirtualSpace = value;
    m_changed.Raise();
}

QString TextEditorOptions::IndentationString() const
{
    return m_convertTabsToSpaces ? QString(m_indentationSize, QChar(u' ')) : QStringLiteral("\t");
}

// ---- Read-only providers ----

std::shared_ptr<NoReadOnlySections> NoReadOnlySections::Instance()
{
    static const auto instance = std::make_shared<NoReadOnlySections>();
    return instance;
}

std::vector<TextSegment> NoReadOnlySections::GetDeletableSegments(const TextSegment& segment) const
{
    return {TextSegment(segment.StartOffset(), segment.Length())};
}

std::shared_ptr<ReadOnlySectionDocument> ReadOnlySectionDocument::Instance()
{
    static const auto instance = std::make_shared<ReadOnlySectionDocument>();
    return instance;
}

// ---- TextArea ----

TextArea::TextArea(QWidget* parent)
    : QWidget(parent), m_view(new TextEdit::TextView(this)), m_layout(new QHBoxLayout(this)),
      m_readOnly(NoReadOnlySections::Instance())
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_view, 1);
    setFocusProxy(m_view);
    m_options.Changed().Add([this] { m_view->SetIndentationSize(m_options.IndentationSize()); });
    InitializeInput();
}

TextArea::~TextArea()
{
    m_input.reset();
    // Margins follow the view: let them go before it.
    for (QWidget* margin : m_leftMargins) {
        if (auto* abstract = dynamic_cast<AbstractMargin*>(margin))
            abstract->SetTextView(nullptr);
    }
}

TextDocument* TextArea::Document() const
{
    return m_view->Document();
}

void TextArea::SetDocument(TextDocument* document)
{
    m_view->SetDocument(document);
}

Event<>& TextArea::DocumentChanged()
{
    return m_view->DocumentChanged();
}

void TextArea::SetReadOnlySectionProvider(std::shared_ptr<IReadOnlySectionProvider> provider)
{
    if (!provider)
        provider = NoReadOnlySections::Instance();
    if (provider == m_readOnly)
        return;
    m_readOnly = std::move(provider);
    m_readOnlyChanged.Raise();
}

void TextArea::AddLeftMargin(QWidget* margin)
{
    InsertLeftMargin(static_cast<int>(m_leftMargins.size()), margin);
}

void TextArea::InsertLeftMargin(int index, QWidget* margin)
{
    if (!margin || LeftMarginIndexOf(margin) >= 0)
        return;
    index = std::clamp(index, 0, static_cast<int>(m_leftMargins.size()));
    m_leftMargins.insert(m_leftMargins.begin() + index, margin);
    m_layout->insertWidget(index, margin);
    margin->show();
    if (auto* abstract = dynamic_cast<AbstractMargin*>(margin)) {
        abstract->SetTextView(m_view);
        abstract->OnAttachedToVisualTree();
    }
}

bool TextArea::RemoveLeftMargin(QWidget* margin)
{
    const int index = LeftMarginIndexOf(margin);
    if (index < 0)
        return false;
    m_leftMargins.erase(m_leftMargins.begin() + index);
    m_layout->removeWidget(margin);
    if (auto* abstract = dynamic_cast<AbstractMargin*>(margin)) {
        abstract->OnDetachedFromVisualTree();
        abstract->SetTextView(nullptr);
    }
    margin->hide();
    margin->setParent(nullptr);
    return true;
}

int TextArea::LeftMarginIndexOf(const QWidget* margin) const
{
    for (std::size_t i = 0; i < m_leftMargins.size(); ++i)
        if (m_leftMargins[i] == margin)
            return static_cast<int>(i);
    return -1;
}

ServiceContainer& TextArea::Services()
{
    return m_view->Services();
}

} // namespace Velkaris::TextEdit
