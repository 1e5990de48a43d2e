#pragma once

// The text area: the text view with the margins left of it, the editing options and the
// read-only rules. It is the content of the editor's scroll viewer.

#include "textedit/document/Event.h"
#include "textedit/document/TextSegment.h"

#include <QWidget>

#include <memory>
#include <vector>

class QHBoxLayout;

namespace Velkaris::TextEdit {

class TextDocument;
class TextView;
class ServiceContainer;

class TextEditorOptions
{
public:
    bool ConvertTabsToSpaces() const noexcept { return m_convertTabsToSpaces; }
    void SetConvertTabsToSpaces(bool value);
    // Columns per indentation level and per tab stop (at least 1).
    int IndentationSize() const noexcept { return m_indentationSize; }
    void SetIndentationSize(int value);
    bool EnableVirtualSpace() const noexcept { return m_enableVirtualSpace; }
    void SetEnableVirtualSpace(bool value);
    // The text one indentation level inserts.
    QString IndentationString() const;
    Event<>& Changed() { return m_changed; }

private:
    bool m_convertTabsToSpaces = false;
    int m_indentationSize = 4;
    bool m_enableVirtualSpace = false;
    Event<> m_changed;
};

// Which parts of the document editing may change.
class IReadOnlySectionProvider
{
public:
    virtual ~IReadOnlySectionProvider() = default;
    virtual bool CanInsert(int offset) const = 0;
    // The parts of `segment` that may be deleted.
    virtual std::vector<TextSegment> GetDeletableSegments(const TextSegment& segment) const = 0;
};

// Everything may be edited.
class NoReadOnlySections final : public IReadOnlySectionProvider
{
public:
    static std::shared_ptr<NoReadOnlySections> Instance();
    bool CanInsert(int) const override { return true; }
    std::vector<TextSegment> GetDeletableSegments(const TextSegment& segment) const override;
};

// Nothing may be edited (the whole document is read-only).
class ReadOnlySectionDocument final : public IReadOnlySectionProvider
{
public:
    static std::shared_ptr<ReadOnlySectionDocument> Instance();
    bool CanInsert(int) const override { return false; }
    std::vector<TextSegment> GetDeletableSegments(const TextSegment&) const override { return {}; }
};

class TextArea : public QWidget
{
public:
    explicit TextArea(QWidget* parent = nullptr);
    ~TextArea() override;

    TextEdit::TextView* TextView() const noexcept { return m_view; }
    TextDocument* Document() const;
    void SetDocument(TextDocument* document);
    Event<>& DocumentChanged();

    TextEditorOptions& Options() noexcept { return m_options; }
    const std::shared_ptr<IReadOnlySectionProvider>& ReadOnlySectionProvider() const noexcept { return m_readOnly; }
    void SetReadOnlySectionProvider(std::shared_ptr<IReadOnlySectionProvider> provider);
    Event<>& ReadOnlySectionProviderChanged() { return m_readOnlyChanged; }

    // Margins left of the text, in order. The area takes ownership (as a widget parent);
    // an AbstractMargin is connected to the text view.
    const std::vector<QWidget*>& LeftMargins() const noexcept { return m_leftMargins; }
    void AddLeftMargin(QWidget* margin);
    void InsertLeftMargin(int index, QWidget* margin);
    // Detaches the margin (it is not deleted; the caller owns it again, unparented).
    bool RemoveLeftMargin(QWidget* margin);
    int LeftMarginIndexOf(const QWidget* margin) const;

    ServiceContainer& Services();

private:
    TextEdit::TextView* m_view;
    QHBoxLayout* m_layout;
    std::vector<QWidget*> m_leftMargins;
    TextEditorOptions m_options;
    std::shared_ptr<IReadOnlySectionProvider> m_readOnly;
    Event<> m_readOnlyChanged;
};

} // namespace Velkaris::TextEdit
