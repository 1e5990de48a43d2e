#pragma once

// The widget that shows a document: it lays out only the visual lines in (and next to)
// its viewport, keeps every line's height in a height tree, and draws itself as a stack
// of layers (background, selection, text, caret) that add-ons may extend or replace.
//
// Scrolling: the view does not move child widgets; it keeps a scroll offset (document
// coordinates of its top-left corner) and reports its extent through ScrollInfoChanged,
// which the editor's scroll viewer turns into scroll bars.
//
// Threads: UI thread only; the document must belong to the same thread.

#include "textedit/CollapsedText.h"
#include "textedit/HeightTree.h"
#include "textedit/TextViewTypes.h"
#include "textedit/VisualLine.h"
#include "textedit/document/Event.h"
#include "textedit/document/ServiceContainer.h"

#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Velkaris::TextEdit {

class TextDocument;
class TextView;
class TextSegment;
struct DocumentChangeEventArgs;

// An ordered list of shared items with a change event (renderers, transformers).
template <typename T>
class ObservableCollection
{
public:
    using Hook = std::function<void(T&)>;

    // Called for every item as it joins or leaves the collection (the owner's business).
    void SetHooks(Hook added, Hook removed)
    {
        m_added = std::move(added);
        m_removed = std::move(removed);
    }
    void Add(std::shared_ptr<T> item) { Insert(m_items.size(), std::move(item)); }
    void Insert(std::size_t index, std::shared_ptr<T> item)
    {
        if (!item)
            throw std::invalid_argument("ObservableCollection: null item");
        T& added = *item;
        m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(std::min(index, m_items.size())), std::move(item));
        if (m_added)
            m_added(added);
        m_changed.Raise();
    }
    bool Remove(const T* item)
    {
        const auto it = std::find_if(m_items.begin(), m_items.end(), [&](const auto& x) { return x.get() == item; });
        if (it == m_items.end())
            return false;
        const std::shared_ptr<T> removed = *it;
        m_items.erase(it);
        if (m_removed)
            m_removed(*removed);
        m_changed.Raise();
        return true;
    }
    void Clear()
    {
        const auto items = std::exchange(m_items, {});
        if (m_removed)
            for (const auto& item : items)
                m_removed(*item);
        m_changed.Raise();
    }
    int IndexOf(const T* item) const
    {
        for (std::size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i].get() == item)
                return static_cast<int>(i);
        return -1;
    }
    // The first item of type U (exactly or derived), or null.
    template <typename U>
    std::shared_ptr<U> FindByType() const
    {
        for (const auto& item : m_items)
            if (auto typed = std::dynamic_pointer_cast<U>(item))
                return typed;
        return nullptr;
    }
    int Count() const noexcept { return static_cast<int>(m_items.size()); }
    const std::vector<std::shared_ptr<T>>& Items() const noexcept { return m_items; }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }
    Event<>& Changed() { return m_changed; }

private:
    std::vector<std::shared_ptr<T>> m_items;
    Hook m_added;
    Hook m_removed;
    Event<> m_changed;
};

// A layer of the view: draws itself over the layers below it, in view coordinates.
//
// Invalidation is per layer: a layer that changes only its own drawing (a caret blink, a
// caret move, a selection change) repaints the rectangle it covers, and the layers under
// and over it are drawn again there from the visual lines as they are; no text is laid
// out. Only a change of the text or its layout repaints the whole view.
class Layer
{
public:
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    TextView& View() const noexcept { return *m_view; }
    // The known layer this one is (a built-in one, or the layer that replaced it).
    std::optional<KnownLayer> Known() const noexcept { return m_known; }
    // True while the layer is one of its view's layers.
    bool IsAttached() const noexcept { return m_attached; }
    // Asks the view to repaint all of it.
    void InvalidateVisual();
    // Asks the view to repaint `rect` (view coordinates) only.
    void InvalidateRect(const QRectF& rect);
    // The layer's drawing changed (TextView::InvalidateLayer): repaints what it covers;
    // by default the whole view.
    virtual void Invalidate() { InvalidateVisual(); }

    virtual void Render(QPainter& painter) = 0;

protected:
    explicit Layer(TextView& view) : m_view(&view) {}
    // The layer joined or left its view's layers (inserted, replaced, removed), or was
    // shown or hidden: where a layer starts and stops timers of its own.
    virtual void OnAttachedChanged() {}

private:
    friend class TextView;
    TextView* m_view;
    std::optional<KnownLayer> m_known;
    bool m_attached = false;
};

// Draws behind (or within) a layer: search highlights, markers, secondary carets.
// Renderers of a known layer are drawn by that layer, before its own content.
class IBackgroundRenderer
{
public:
    virtual ~IBackgroundRenderer() = default;
    virtual KnownLayer Layer() const = 0;
    virtual void Draw(TextView& view, QPainter& painter) = 0;
};

// Changes a visual line's elements after they are built and before layout.
class IVisualLineTransformer
{
public:
    virtual ~IVisualLineTransformer() = default;
    virtual void Transform(TextView& view, VisualLine& line) = 0;
    // The transformer joined or left the view's LineTransformers: where services (a
    // highlighter for the view's document) are registered and dropped again.
    virtual void OnAddToTextView(TextView&) {}
    virtual void OnRemoveFromTextView(TextView&) {}
};

// Colours parts of each document line: ColorizeLine is called for every document line
// of a visual line being built; ChangeLinePart changes the elements between two
// document offsets of the current line.
class DocumentColorizingTransformer : public IVisualLineTransformer
{
public:
    void Transform(TextView& view, VisualLine& line) final;

protected:
    virtual void ColorizeLine(const DocumentLine& line) = 0;
    void ChangeLinePart(int startOffset, int endOffset, const std::function<void(VisualLineElement&)>& action);
    TextView* CurrentView() const noexcept { return m_view; }
    VisualLine* CurrentVisualLine() const noexcept { return m_line; }

private:
    TextView* m_view = nullptr;
    VisualLine* m_line = nullptr;
};

// Extent and viewport of a view, as the scroll viewer sees them.
struct ScrollInfo
{
    QSizeF Extent;
    QSizeF Viewport;
    friend bool operator==(const ScrollInfo&, const ScrollInfo&) = default;
};

class TextView : public QWidget
{
public:
    // `font`, when given, is the text font from the start: a view whose font is known when it
    // is made resolves only that font (the default one is not loaded first).
    explicit TextView(QWidget* parent = nullptr, std::optional<QFont> font = std::nullopt);
    ~TextView() override;
    // The default text font: the monospace family at the toolkit's default size.
    static QFont DefaultTextFont();

    // ---- Document ----
    TextDocument* Document() const noexcept { return m_document; }
    // The view does not own the document; it lets go when the document is destroyed.
    void SetDocument(TextDocument* document);
    Event<>& DocumentChanged() { return m_documentChanged; }
    // The current document's TextChanged, followed across SetDocument.
    Event<>& DocumentTextChanged() { return m_documentTextChanged; }

    // ---- Appearance ----
    QFont TextFont() const { return m_font; }
    void SetTextFont(const QFont& font);
    double DefaultLineHeight() const noexcept { return m_parameters.LineHeight; }
    double DefaultBaseline() const noexcept { return m_parameters.Ascent; }
    double WideSpaceWidth() const noexcept { return m_parameters.WideSpaceWidth; }
    bool WordWrap() const noexcept { return m_wordWrap; }
    void SetWordWrap(bool wrap);
    void SetIndentationSize(int columns);
    QBrush Foreground() const { return m_foreground; }
    void SetForeground(const QBrush& brush);
    QBrush Background() const { return m_background; }
    void SetBackground(const QBrush& brush);
    // Lines longer than these (with / without wrapping) are laid out in chunks near the
    // viewport only (see VisualLine); defaults 10,000 and 2,000 characters.
    void SetLongLineThresholds(int wrapped, int unwrapped);

    double RenderScaling() const;
    // Off by default: a font or wrap change re-estimates every line's height at once. On, a
    // hidden view leaves that to its next layout (its heights keep the old estimates until
    // then), so changing many hidden views of long documents is cheap.
    void SetDeferHiddenHeights(bool defer);

    // ---- Visual lines ----
    bool VisualLinesValid() const noexcept { return m_visualLinesValid; }
    // Builds the visual lines of the viewport now (the synchronous layout pass).
    void EnsureVisualLines();
    const std::vector<std::shared_ptr<VisualLine>>& VisualLines() const noexcept { return m_visualLines; }
    Event<>& VisualLinesChanged() { return m_visualLinesChanged; }
    // The current visual line holding the document line, or null.
    std::shared_ptr<VisualLine> GetVisualLine(int documentLineNumber) const;
    // That line, or one built for it outside the viewport.
    std::shared_ptr<VisualLine> GetOrConstructVisualLine(int documentLineNumber);
    // Drops every visual line and repaints.
    void Redraw();
    void InvalidateLayer(KnownLayer layer);
    bool IsMeasureValid() const noexcept { return m_measureValid; }
    // How many visual lines the view has built (laid out) so far: a repaint that only
    // draws leaves it alone.
    std::uint64_t VisualLinesBuilt() const noexcept { return m_visualLinesBuilt; }

    // ---- Scrolling and heights ----
    QPointF ScrollOffset() const noexcept { return m_scrollOffset; }
    double VerticalOffset() const noexcept { return m_scrollOffset.y(); }
    double HorizontalOffset() const noexcept { return m_scrollOffset.x(); }
    // Unclamped; the scroll viewer clamps what the user does.
    void SetScrollOffset(QPointF offset);
    Event<>& ScrollOffsetChanged() { return m_scrollOffsetChanged; }
    ScrollInfo CurrentScrollInfo() const;
    Event<>& ScrollInfoChanged() { return m_scrollInfoChanged; }
    double DocumentHeight() const;
    double GetVisualTopByDocumentLine(int lineNumber) const;
    int GetDocumentLineByVisualTop(double visualTop) const;
    HeightTree& Heights() noexcept { return m_heights; }

    // ---- Positions (visual = document coordinates; add ScrollOffset for view ones) ----
    std::optional<TextViewPosition> GetPosition(QPointF visualPosition);
    std::optional<TextViewPosition> GetPositionFloor(QPointF visualPosition);
    QPointF GetVisualPosition(const TextViewPosition& position, VisualYPosition yPosition);

    // ---- Extension points ----
    const std::vector<std::shared_ptr<Layer>>& Layers() const noexcept { return m_layers; }
    void InsertLayer(std::shared_ptr<Layer> layer, KnownLayer reference, LayerInsertionPosition position);
    bool RemoveLayer(const Layer* layer);
    template <typename T>
    std::shared_ptr<T> FindLayer() const
    {
        for (const auto& layer : m_layers)
            if (auto typed = std::dynamic_pointer_cast<T>(layer))
                return typed;
        return nullptr;
    }
    ObservableCollection<IBackgroundRenderer>& BackgroundRenderers() { return m_backgroundRenderers; }
    ObservableCollection<IVisualLineTransformer>& LineTransformers() { return m_lineTransformers; }
    // Services of the view (a folding manager, a highlighter); falls back to the
    // document's services.
    ServiceContainer& Services() { return m_services; }
    template <typename T>
    std::shared_ptr<T> GetService() const;

    // Draws the background renderers of `layer` (what built-in and replacing layers do).
    void DrawBackgroundRenderers(QPainter& painter, KnownLayer layer);
    // Draws the text of the visual lines that meet `clip` (view coordinates).
    void DrawText(QPainter& painter, const QRectF& clip);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct DocumentLink;

    void OnDocumentChanged(const DocumentChangeEventArgs& change);
    // Lets go of the document without telling anyone (teardown, or before telling).
    void DetachDocument();
    void UpdateFontMetrics();
    void ResetHeights();
    void ResetHeightsKeepingTopLine();
    void ResetHeightsWhenShown();
    void InvalidateVisualLines(bool dropLines);
    VisualLineLayoutParameters CurrentParameters() const;
    std::shared_ptr<VisualLine> BuildVisualLine(int lineNumber, int windowStart, int windowEnd);
    // Folding: the collapsed sections a visual line starting at `line` shows, and the
    // first line of the visual line that holds a collapsed line.
    std::vector<CollapsedText> CollapsedTextFrom(const DocumentLine& line) const;
    int VisualLineStartOf(int lineNumber) const;
    std::pair<int, int> WindowFor(const DocumentLine& line, double lineTop);
    // The rows of a chunked wrapped line, kept until the text, width or font changes.
    RowStarts RowStartsFor(const DocumentLine& line);
    void UpdateScrollInfo();
    void DropWrappingOfOtherWidth();
    bool PublishEstimatedOverflow();
    std::optional<TextViewPosition> PositionAt(QPointF visualPosition, bool floor);

    TextDocument* m_document = nullptr;
    std::weak_ptr<DocumentLink> m_link; // owned by the document's attachments
    EventConnections m_documentConnections;
    QFont m_font;
    VisualLineLayoutParameters m_parameters;
    bool m_wordWrap = false;
    int m_indentationSize = 4;
    QBrush m_foreground;
    QBrush m_background;
    HeightTree m_heights;
    std::vector<std::shared_ptr<VisualLine>> m_visualLines;
    std::vector<std::shared_ptr<VisualLine>> m_extraLines; // built outside the viewport
    // Layouts of the lines dropped since the last build, for lines built again unchanged.
    LayoutRecycler m_recycler;
    bool m_visualLinesValid = false;
    bool m_measureValid = false;
    // A font or wrap change reached the view while hidden; the heights follow at the next layout.
    bool m_heightsStale = false;
    bool m_deferHiddenHeights = false;
    double m_layoutWidth = -1;
    double m_maxLineWidth = 0;
    std::uint64_t m_visualLinesBuilt = 0;
    std::vector<std::pair<int, RowStarts>> m_rowStarts; // by line number
    QPointF m_scrollOffset;
    ScrollInfo m_scrollInfo;
    std::vector<std::shared_ptr<Layer>> m_layers;
    ObservableCollection<IBackgroundRenderer> m_backgroundRenderers;
    ObservableCollection<IVisualLineTransformer> m_lineTransformers;
    EventConnections m_ownConnections;
    ServiceContainer m_services;
    Event<> m_documentChanged;
    Event<> m_documentTextChanged;
    Event<> m_visualLinesChanged;
    Event<> m_scrollOffsetChanged;
    Event<> m_scrollInfoChanged;
};

} // namespace Velkaris::TextEdit

#include "textedit/document/TextDocument.h"

template <typename T>
std::shared_ptr<T> Velkaris::TextEdit::TextView::GetService() const
{
    if (auto own = m_services.GetService<T>())
        return own;
    return m_document ? m_document->ServiceProvider().GetService<T>() : nullptr;
}
