/*
 * Draws a narrow preview of an editor's text with a band for the visible part and bars for search
 * matches, and scrolls the editor when clicked, dragged or wheeled over. Render does the work at
 * paint time: it fills m_frame, which the sampling, band and marker helpers then read, so these
 * run within a paint and in its order. Changes elsewhere just drop caches, set flags and call
 * update(). Finished bitmaps can be shared between minimaps through a static list, and marker
 * positions can be recorded and replayed while the layout stays the same.
 */
#include "editor/DocumentMinimap.h"

#include "editor/JsonFolding.h"
#include "textedit/FoldingManager.h"
#include "textedit/FoldingSection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/VisualLine.h"
#include "textedit/document/TextDocument.h"
#include "ui/FocusTheme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace Velkaris::Demo::Editor {

namespace {

// Round half to even (the default rounding mode).
double MinimapRoundEven(double value)
{
    return std::nearbyint(value);
}

// A double as an int: saturating at the int range, not-a-number as 0.
int MinimapToInt(double value)
{
    // This test comes first because comparisons with not-a-number are false, so the value would
    // fall through to the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(value);
}

// With plain equality a layout holding a not-a-number height would differ from itself, and a
// marker record made under it could not match again.
bool MinimapSameDouble(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Decides the shade of a character in the preview: letters and decimal digits are drawn at 65
// percent of the ink, other visible characters at 40.
bool MinimapIsStrong(QChar c)
{
    const char16_t u = c.unicode();
    // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. Neighbours stay
    // outside the range: '[' (0x5B) becomes 0x7B, just past 'z'. ASCII is settled here without the
    // Unicode category lookup.
    if (u < 0x80)
        return (u >= u'0' && u <= u'9') || (char16_t(u | 0x20) >= u'a' && char16_t(u | 0x20) <= u'z');
    switch (c.category()) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
        return true;
    default:
        return false;
    }
}

// The Unicode White_Space property.
bool MinimapIsWhiteSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The preview bitmap a minimap let go of, for the next one of the same height: a tab's new
// editor (an open, a reload, a restored tab) then paints its preview into memory already
// touched instead of faulting in a fresh quarter of a megabyte. UI thread only.
QImage& SpareBitmap()
{
    static QImage spare;
    return spare;
}

// Moves the bitmap out, leaving the caller's image null, and replaces an earlier spare. The pixels
// may still be shared with a published preview; QImage then copies them on the first write, so
// that preview is not disturbed.
void KeepSpareBitmap(QImage& bitmap)
{
    if (!bitmap.isNull())
        SpareBitmap() = std::exchange(bitmap, QImage());
}

// The pixels returned are either left over from another preview or uninitialised, so they have to
// be cleared before drawing, as PaintPreview does. A spare of the wrong size stays where it is.
QImage TakeBitmap(int height)
{
    QImage& spare = SpareBitmap();
    if (!spare.isNull() && spare.height() == height && spare.width() == DocumentMinimap::PreviewColumns)
        return std::exchange(spare, QImage());
    return QImage(DocumentMinimap::PreviewColumns, height, QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// A finished preview that several minimaps may draw from. It is held through pointers to const,
// and its bitmap shares pixels with the minimaps' own QImage until one of them writes.
struct DocumentMinimap::SharedPreview
{
    PreviewKey Key;
    std::vector<Sample> Samples;
    QImage Bitmap;
};

// A preview lives no longer than the minimaps drawing it.
std::vector<std::weak_ptr<const DocumentMinimap::SharedPreview>>& DocumentMinimap::ShownPreviews()
{
    // Weak entries let a preview go with its last minimap. The expired ones stay in the list until
    // PublishPreview sweeps them out, so readers must check the result of lock().
    static std::vector<std::weak_ptr<const SharedPreview>> shown;
    return shown;
}

// ---- Marker bars ----

QRectF MinimapSearchMarkers::Rectangle(double width, double top, double height, double fraction, bool current)
{
    // Three pixels stay free on either side, so a strip of 6 or less has no room for a bar. The
    // empty rectangle tells Draw to paint nothing.
    if (width <= 6 || height <= 0)
        return {};
    const double markerHeight = std::min(height, current ? 3.0 : 2.0);
    double y = MinimapRoundEven(height * fraction - markerHeight / 2);
    // Keeps the bar whole at the ends: with height 200 and a 2-pixel bar, fraction 0 gives y = -1,
    // moved to 0, and fraction 1 gives 199, moved to 198. The upper bound cannot be negative
    // because markerHeight was limited to height.
    y = std::clamp(y, 0.0, height - markerHeight);
    // An ordinary bar takes 60 percent of the free width and is aligned right: a width of 106
    // gives a 60-pixel bar starting at x = 43. The current match spans the full 100.
    const double markerWidth = (width - 6) * (current ? 1.0 : 0.6);
    return QRectF(width - 3 - markerWidth, top + y, markerWidth, markerHeight);
}

void MinimapSearchMarkers::Draw(QPainter& painter, double width, double top, double height, double fraction, bool current)
{
    const QRectF rectangle = Rectangle(width, top, height, fraction, current);
    if (rectangle.isEmpty())
        return;
    const FocusTheme::ThemeState& theme = FocusTheme::State();
    painter.fillRect(rectangle, current ? theme.CurrentMatchMarker.Color() : theme.MatchMarker.Color());
}

// ---- The marker record ----

struct DocumentMinimap::Replay
{
    // The measurements that marker positions rest on, apart from folds and single lines. They are
    // compared exactly, so a small change in size or scaling leads to a new record.
    struct Layout
    {
        TextEdit::TextVersion Version;
        int Rows = 0;
        double DocumentHeight = 0, ContentHeight = 0;
        QSizeF Strip, View;
        double LineHeight = 0;
        bool WordWrap = false;
        QFont Font;
        double Scaling = 1;

        bool operator==(const Layout& other) const
        {
            return Version == other.Version && Rows == other.Rows && MinimapSameDouble(DocumentHeight, other.DocumentHeight) &&
                   MinimapSameDouble(ContentHeight, other.ContentHeight) && Strip == other.Strip && View == other.View &&
                   MinimapSameDouble(LineHeight, other.LineHeight) && WordWrap == other.WordWrap && Font == other.Font &&
                   MinimapSameDouble(Scaling, other.Scaling);
        }
    };
    // What was measured for a line when a marker on it was recorded. ReplayMatches measures again
    // and compares, so a line that moved or wrapped differently makes the record useless.
    struct LineKey
    {
        int Number = 0;
        // Zero stands for the last line of the document, whose bottom is the document height and
        // not the top of a following line.
        int NextNumber = 0;
        double Top = 0;
        double Bottom = 0;
        bool UsesVisualLine = false;
        // Weak, so the record does not keep a visual line alive. HadLine is needed beside it,
        // since a line that has gone and a line that was not there both lock to null.
        std::weak_ptr<TextEdit::VisualLine> Line;
        bool HadLine = false;
        double VisualTop = 0;
    };

    Layout Key;
    std::optional<std::vector<std::pair<int, int>>> Folds; // none: too many folds to record
    std::optional<std::vector<LineKey>> Lines;
    std::optional<std::vector<double>> Fractions;

    // Key and Folds stay. The record can then still match on later paints, which tells
    // DrawSearchResults to draw directly and not to try the same failing recording again.
    void Abandon()
    {
        Lines.reset();
        Fractions.reset();
    }

    // Needs Lines and Fractions to be present. On false the caller has to abandon the record,
    // because a marker missing from it would vanish when it is replayed.
    bool TryAdd(double fraction, const MarkerLine& line)
    {
        // SearchMarkerDocumentY leaves the number at 0 when a collapsed fold moved the marker to
        // another line; such a marker has no line key to check later.
        if (line.Number == 0)
            return false;
        if (Lines->empty() || Lines->back().Number != line.Number) {
            if (int(Lines->size()) >= MaxRecordedLines)
                return false;
            LineKey key;
            key.Number = line.Number;
            key.NextNumber = line.NextNumber;
            key.Top = line.Top;
            key.Bottom = line.Bottom;
            key.UsesVisualLine = line.UsesVisualLine;
            key.Line = line.Line;
            key.HadLine = line.Line != nullptr;
            key.VisualTop = line.Line ? line.Line->VisualTop() : 0;
            Lines->push_back(std::move(key));
        }
        Fractions->push_back(fraction);
        return true;
    }
};

// Starts a record for the current frame. With too many foldings it comes back without folds, lines
// or fractions, which the caller reads as "do not record". The limit counts open foldings too,
// though just the folded ones are stored.
std::unique_ptr<DocumentMinimap::Replay> DocumentMinimap::CreateReplay(int count) const
{
    auto replay = std::make_unique<Replay>();
    std::vector<std::pair<int, int>> folds;
    if (m_frame.Folding) {
        const auto all = m_frame.Folding->AllFoldings();
        if (int(all.size()) > MaxRecordedFolds)
            return replay;
        for (const auto& fold : all)
            if (fold->IsFolded())
                folds.emplace_back(fold->StartOffset(), fold->EndOffset());
    }
    replay->Folds = std::move(folds);
    replay->Lines.emplace();
    replay->Fractions.emplace();
    replay->Fractions->reserve(std::size_t(count));
    return replay;
}

// Checks the parts of a record that Layout does not cover. The caller compares the keys first, and
// this relies on it: the recorded document height is used below as the present one.
bool DocumentMinimap::ReplayMatches(const Replay& replay) const
{
    TextEdit::TextView& view = *m_frame.View;
    // Folds: recorded exactly, or both too many to record.
    if (!m_frame.Folding) {
        if (!replay.Folds || !replay.Folds->empty())
            return false;
    } else {
        const auto all = m_frame.Folding->AllFoldings();
        if (int(all.size()) > MaxRecordedFolds) {
            if (replay.Folds)
                return false;
        } else {
            if (!replay.Folds)
                return false;
            // Walks the folded sections in the manager's order, the same way CreateReplay stored
            // them, so the two lists can be compared position by position without a search.
            std::size_t index = 0;
            for (const auto& fold : all) {
                if (!fold->IsFolded())
                    continue;
                if (index >= replay.Folds->size() || (*replay.Folds)[index] != std::pair{fold->StartOffset(), fold->EndOffset()})
                    return false;
                ++index;
            }
            // Catches folds opened at the end of the list: with three recorded and two left, the
            // loop finds no difference but stops at index 2.
            if (index != replay.Folds->size())
                return false;
        }
    }
    // An abandoned record has no positions to verify; matching folds are enough, and the caller
    // will compute the markers directly.
    if (!replay.Lines)
        return true;
    for (const Replay::LineKey& key : *replay.Lines) {
        if (view.GetVisualTopByDocumentLine(key.Number) != key.Top)
            return false;
        const double bottom = key.NextNumber == 0 ? replay.Key.DocumentHeight : view.GetVisualTopByDocumentLine(key.NextNumber);
        if (bottom != key.Bottom)
            return false;
        // Wrapped lines are placed exactly when their visual line exists and by estimate when it
        // does not. A visual line that has appeared, gone, been replaced or moved therefore makes
        // the recorded position stale.
        if (key.UsesVisualLine) {
            const std::shared_ptr<TextEdit::VisualLine> now = view.GetVisualLine(key.Number);
            if (!key.HadLine) {
                if (now)
                    return false;
            } else if (!now || now != key.Line.lock() || now->VisualTop() != key.VisualTop) {
                return false;
            }
        }
    }
    return true;
}

// ---- The strip ----

DocumentMinimap::DocumentMinimap(TextEdit::TextEditor& editor, QWidget* parent) : QWidget(parent), m_editor(&editor)
{
    setObjectName(QStringLiteral("DocumentMinimap"));
    setFixedWidth(StripWidth);
    setCursor(Qt::ArrowCursor);
    setToolTip(QStringLiteral("Перейти к области документа"));
    setAccessibleName(QStringLiteral("Перейти к области документа"));
    // This subscription is kept apart from the ones made in Attach, so an edit while the minimap
    // is hidden also clears the offsets. The rest waits until the widget is shown.
    m_textChanged = editor.TextChanged().Add([this] { ForgetText(); });
}

// Search offsets and cached positions belong to the old text; kept, they would mark unrelated
// places. New offsets have to come through SetSearchOffsets.
void DocumentMinimap::ForgetText()
{
    m_offsets.clear();
    DropReplay();
    m_lineCache.clear();
    m_current.reset();
    m_previewDirty = true;
    update();
}

DocumentMinimap::~DocumentMinimap()
{
    KeepSpareBitmap(m_bitmap);
    m_textChanged.Disconnect();
    m_attachedConnections.Clear();
    QObject::disconnect(m_themeChanged);
}

// Final: m_disposed makes Attach refuse later show events, and Render then returns before
// painting. Mouse presses and the wheel no longer scroll the editor either.
void DocumentMinimap::Dispose()
{
    m_disposed = true;
    m_textChanged.Disconnect();
    ReleasePreview();
    m_offsets.clear();
    m_current.reset();
    update();
}

void DocumentMinimap::SetSearchOffsets(std::vector<int> offsets)
{
    m_offsets = std::move(offsets);
    // The offsets are not part of the record's key, so a record of the old list would still match
    // and its markers would be drawn again.
    DropReplay();
    m_lineCache.clear();
    update();
}

void DocumentMinimap::ShowSearch(bool visible, bool pending, std::optional<std::pair<int, int>> current)
{
    if (visible) {
        // While a search is pending its offsets are kept but not drawn. Hiding the search below
        // discards them, so showing it again needs a new SetSearchOffsets.
        m_markersShown = !pending;
    } else {
        m_offsets.clear();
        DropReplay();
        m_lineCache.clear();
        m_markersShown = false;
    }
    m_current.reset();
    // A current match is taken just when its second number is positive: {120, 4} marks offset 120,
    // {120, 0} marks nothing.
    if (current && current->second > 0)
        m_current = current->first;
    update();
}

void DocumentMinimap::InvalidatePreview()
{
    DropReplay();
    m_previewDirty = true;
    update();
}

void DocumentMinimap::DropReplay()
{
    m_replay.reset();
}

void DocumentMinimap::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Attach();
}

// Releases the subscriptions and the bitmap, so a hidden tab neither reacts to scrolling nor holds
// preview memory. The next show event attaches again and the preview is rebuilt or adopted.
void DocumentMinimap::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    ReleasePreview();
}

void DocumentMinimap::Attach()
{
    // m_attached keeps a repeated show event from subscribing twice; ReleasePreview clears it
    // again.
    if (m_disposed || m_attached || !m_editor)
        return;
    m_attached = true;
    m_themeChanged =
        QObject::connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, this, [this] { InvalidatePreview(); });
    if (TextEdit::ScrollViewer* scroll = m_editor->ScrollViewer())
        m_attachedConnections += scroll->ScrollChanged().Add([this](const TextEdit::ScrollChangedEventArgs& change) {
            // A horizontal scroll alone changes nothing here.
            if (change.ExtentDelta.isNull() && change.ViewportDelta.isNull() && change.OffsetDelta.y() == 0)
                return;
            update();
        });
    if (TextEdit::TextView* view = m_editor->TextView())
        m_attachedConnections += view->VisualLinesChanged().Add([this] {
            DropReplay();
            // The cache is keyed by the address of a visual line. Once lines are rebuilt an
            // address may belong to a different line, so old entries must not survive.
            m_lineCache.clear();
            if (m_editor && m_editor->TextView() && m_editor->TextView()->GetService<TextEdit::FoldingManager>())
                m_foldingChanged = true;
            update();
        });
    update();
}

void DocumentMinimap::ReleasePreview()
{
    m_attachedConnections.Clear();
    QObject::disconnect(m_themeChanged);
    m_attached = false;
    DropReplay();
    m_lineCache.clear();
    // Dropped before the bitmap is handed on, so that our own published copy does not keep the
    // spare's pixels shared and force a copy when they are next painted.
    m_published.reset();
    KeepSpareBitmap(m_bitmap);
    m_samples.clear();
    m_previewDirty = true;
}

// Returns the number of text rows and the document height. A height of 1000 with 20-pixel lines
// gives 50 rows. Before the view has a height, each document line counts as one row and the height
// is 0, which later code takes as "not laid out".
std::pair<int, double> DocumentMinimap::PreviewRows(const TextEdit::TextView& view, const TextEdit::TextDocument& document)
{
    const double total = view.DocumentHeight();
    if (total > 0) {
        const double lineHeight = view.DefaultLineHeight();
        return {std::max(1, MinimapToInt(MinimapRoundEven(total / lineHeight))), total};
    }
    return {document.LineCount(), 0.0};
}

double DocumentMinimap::PreviewHeightFor(int rows, double stripHeight)
{
    // A row takes two pixels until the strip is full: 100 rows ask for 200 pixels and get less in
    // a shorter strip. A strip smaller than its insets gives 0, and nothing is previewed.
    return std::clamp(stripHeight - 2 * Inset, 0.0, double(rows) * 2);
}

double DocumentMinimap::PreviewHeight() const
{
    if (!m_editor || !m_editor->Document() || !m_editor->TextView())
        return 0;
    return PreviewHeightFor(PreviewRows(*m_editor->TextView(), *m_editor->Document()).first, height());
}

QRgb DocumentMinimap::PremultipliedPixel(QColor colour, int percent)
{
    // Premultiplied colour: opaque ink with red 200 at 40 percent gives alpha 102 and red 200 *
    // 102 / 255 = 80. Scaling by the new alpha keeps the channels at or below it, as the bitmap
    // format requires.
    const int a = colour.alpha() * percent / 100;
    const int r = colour.red() * a / 255;
    const int g = colour.green() * a / 255;
    const int b = colour.blue() * a / 255;
    // QRgb is 0xAARRGGBB: in memory on a little-endian machine the bytes are B, G, R, A.
    return qRgba(r, g, b, a);
}

// Places the viewport band. For a 400-pixel preview of 4000 pixels of content, a 40-pixel view
// scrolled to 2000 covers 200 to 204; widened to 8 pixels around its centre, the band runs from
// 198 to 206. The fractions keep the true extent, 0.5 to 0.51. Needs PreviewHeight and
// ContentHeight to be set.
void DocumentMinimap::ViewportMarker()
{
    Frame& f = m_frame;
    f.Band = QRectF();
    f.TopFraction = f.BottomFraction = 0;
    f.BandEnlarged = false;
    const double viewHeight = f.View->height();
    if (f.Document->TextLength() == 0 || viewHeight <= 0 || f.ContentHeight <= 0)
        return;
    const double minimum = std::min(8.0, std::max(0.0, double(height()) - 2 * Inset));
    // A preview shorter than the smallest band is treated as if it were that tall, so the band
    // fits and the upper limit of the clamp for y below is not negative.
    const double scaled = std::max(f.PreviewHeight, minimum);
    const double scale = scaled / f.ContentHeight;
    const double scrollY = f.View->VerticalOffset();
    const double top = std::clamp(scrollY * scale, 0.0, scaled);
    const double bottom = std::clamp((scrollY + viewHeight) * scale, top, scaled);
    const double bandHeight = std::max(bottom - top, minimum);
    const double y = std::clamp((top + bottom - bandHeight) / 2, 0.0, scaled - bandHeight);
    f.Band = QRectF(0, y + Inset, width(), bandHeight);
    f.TopFraction = top / scaled;
    f.BottomFraction = bottom / scaled;
    // Markers are bent around the band just when it is taller than its true share: in the example
    // 8 against 400 * 0.01 = 4. The 0.01 absorbs rounding errors.
    f.BandEnlarged = f.PreviewHeight >= bandHeight && f.BottomFraction > f.TopFraction &&
                     bandHeight - f.PreviewHeight * (f.BottomFraction - f.TopFraction) > 0.01;
}

// Picks the piece of text for each preview row and reports whether a piece differs from last time,
// so Render can skip painting. Offsets alone are compared, so a change of text needs
// m_previewDirty as well.
bool DocumentMinimap::UpdatePreviewSamples(int count)
{
    const Frame& f = m_frame;
    bool changed = false;
    if (int(m_samples.size()) != count) {
        // No real sample has a negative offset, so these placeholders differ from whatever is
        // computed below.
        m_samples.assign(std::size_t(count), Sample{-1, -1});
        changed = true;
    }
    const double lineHeight = f.View->DefaultLineHeight();
    for (int i = 0; i < count; ++i) {
        // Spreads the samples from the first row to the last: 3 samples of 101 rows take rows 0,
        // 50 and 100. A single sample is handled apart to avoid dividing by zero, and 64 bits keep
        // the product from overflowing.
        const std::int64_t row = count == 1 ? 0 : std::int64_t(i) * (f.Rows - 1) / (count - 1);
        const double y = f.DocumentHeight / f.Rows * (double(row) + 0.5);
        const int number = f.DocumentHeight > 0 ? f.View->GetDocumentLineByVisualTop(y)
                                                : int(std::min<std::int64_t>(row + 1, f.Document->LineCount()));
        const TextEdit::DocumentLine line = f.Document->GetLineByNumber(number);
        int start = 0;
        int length = line.Length();
        if (f.DocumentHeight > 0 && length > 0) {
            const double top = f.View->GetVisualTopByDocumentLine(number);
            const double next = number < f.Document->LineCount() ? f.View->GetVisualTopByDocumentLine(number + 1) : f.DocumentHeight;
            const double span = next - top;
            const int k = MinimapToInt(MinimapRoundEven(span / lineHeight));
            // A line wrapped over k rows is cut into k equal slices by length, an estimate of the
            // real breaks. 100 characters over 3 rows give 0-33, 33-66 and 66-100, without gaps
            // since a slice ends where the next begins.
            if (k >= 2) {
                const int j = std::clamp(MinimapToInt(k * (y - top) / span), 0, k - 1);
                const int sliceStart = int(std::int64_t(length) * j / k);
                length = int(std::int64_t(length) * (j + 1) / k) - sliceStart;
                start = sliceStart;
            }
        }
        const Sample sample{line.Offset() + start, std::min(length, PreviewColumns)};
        if (m_samples[std::size_t(i)] != sample) {
            m_samples[std::size_t(i)] = sample;
            changed = true;
        }
    }
    return changed;
}

// The key under which this frame's preview may be shared, when the view's lines are all one
// row of the default height; then the samples are a function of the text and their count.
std::optional<DocumentMinimap::PreviewKey> DocumentMinimap::SharedPreviewKey(int count) const
{
    const Frame& f = m_frame;
    TextEdit::HeightTree& heights = f.View->Heights();
    if (heights.LineCount() != f.Document->LineCount() || !heights.AllDefault())
        return std::nullopt;
    const QColor ink = FocusTheme::State().DocumentMinimapInk.Color();
    // Besides the sampling inputs, the key holds what PaintPreview reads: text version, tab width
    // and both pixel colours. Something new that affects the pixels must be added here, or
    // minimaps would share a wrong picture.
    return PreviewKey{f.Document->Version(),
                      count,
                      heights.DefaultHeight(),
                      f.View->DefaultLineHeight(),
                      std::max(1, m_editor->Options().IndentationSize()),
                      PremultipliedPixel(ink, 65),
                      PremultipliedPixel(ink, 40)};
}

bool DocumentMinimap::AdoptSharedPreview(const PreviewKey& key)
{
    for (const auto& weak : ShownPreviews()) {
        std::shared_ptr<const SharedPreview> shown = weak.lock();
        if (!shown || shown->Key != key)
            continue;
        // If this is the preview already held, bitmap and samples are its own and stay. Otherwise
        // the old bitmap becomes the spare before the shared one takes its place; that assignment
        // shares pixels and copies none.
        if (shown != m_published) {
            KeepSpareBitmap(m_bitmap);
            m_bitmap = shown->Bitmap;
            m_samples = shown->Samples;
            m_published = std::move(shown);
        }
        return true;
    }
    return false;
}

// To be called right after PaintPreview, when samples and bitmap belong to the key. Minimaps that
// need the same preview can then find it in AdoptSharedPreview.
void DocumentMinimap::PublishPreview(const PreviewKey& key)
{
    m_published = std::make_shared<const SharedPreview>(SharedPreview{key, m_samples, m_bitmap});
    auto& shown = ShownPreviews();
    std::erase_if(shown, [](const auto& weak) { return weak.expired(); });
    shown.push_back(m_published);
}

void DocumentMinimap::PaintPreview()
{
    // Let go of the published copy first, so that the bitmap no other minimap took is
    // painted in place rather than copied.
    m_published.reset();
    // Clears what TakeBitmap or the previous paint left. Zero is transparent, so the editor
    // background and the band show through between the characters.
    std::memset(m_bitmap.bits(), 0, std::size_t(m_bitmap.sizeInBytes()));
    const QColor ink = FocusTheme::State().DocumentMinimapInk.Color();
    const QRgb strong = PremultipliedPixel(ink, 65);
    const QRgb weak = PremultipliedPixel(ink, 40);
    const int tabWidth = std::max(1, m_editor->Options().IndentationSize());
    TextEdit::TextDocument& document = *m_frame.Document;
    for (std::size_t i = 0; i < m_samples.size(); ++i) {
        const Sample& sample = m_samples[i];
        if (sample.Length <= 0)
            continue;
        // Samples go to the even bitmap rows and the odd ones stay clear, leaving a gap between
        // text lines. The bitmap must be twice as high as the sample count, which Render sees to.
        auto* row = reinterpret_cast<QRgb*>(m_bitmap.scanLine(int(2 * i)));
        const QString text = document.GetText(sample.Offset, sample.Length);
        int x = 0;
        for (qsizetype k = 0; k < text.size() && x < PreviewColumns; ++k) {
            const char16_t c = text[k].unicode();
            if (c == u'\t') {
                // Moves to the next tab stop: with width 4, column 5 goes to 8 and column 8 to 12.
                // This can pass the last column; the loop condition then ends the row before
                // anything is written.
                x += tabWidth - x % tabWidth;
                continue;
            }
            if (MinimapIsWhiteSpace(c)) {
                ++x;
                continue;
            }
            row[x] = MinimapIsStrong(text[k]) ? strong : weak;
            ++x;
        }
    }
}

void DocumentMinimap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Render(painter);
}

void DocumentMinimap::Render(QPainter& painter)
{
    m_frame = Frame{};
    if (m_disposed || !m_editor || !m_editor->Document() || !m_editor->TextView())
        return;
    const FocusTheme::ThemeState& theme = FocusTheme::State();
    painter.fillRect(rect(), theme.Editor.Color());
    Frame& f = m_frame;
    f.View = m_editor->TextView();
    f.Document = m_editor->Document();
    std::tie(f.Rows, f.DocumentHeight) = PreviewRows(*f.View, *f.Document);
    f.PreviewHeight = PreviewHeightFor(f.Rows, height());
    // One sample for two pixels of height: a 400-pixel preview takes up to 200 samples and a
    // bitmap 400 high. Below two pixels nothing more is drawn, so the divisions by PreviewHeight
    // further on are not by zero.
    const int sampled = std::min(MaxSampledRows, MinimapToInt(f.PreviewHeight * 0.5));
    if (sampled <= 0)
        return;
    const double scrollY = f.View->VerticalOffset();
    // Scrolling past the end extends the content: a document of 1000 scrolled to 900 in a
    // 300-pixel view counts as 1200, so the band still ends inside the strip.
    f.ContentHeight = scrollY > 0 ? std::max(f.DocumentHeight, scrollY + f.View->height()) : f.DocumentHeight;
    ViewportMarker();
    if (f.Band.height() > 0)
        painter.fillRect(f.Band, theme.MinimapViewport.Color());

    const Geometry current = f.DocumentHeight > 0 ? Geometry{f.DocumentHeight, double(f.View->width()), f.View->DefaultLineHeight()}
                                                  : Geometry{};
    bool repaint = m_previewDirty || current != m_painted || m_bitmap.isNull() || m_bitmap.height() != 2 * sampled;
    if (repaint || m_foldingChanged) {
        const std::optional<PreviewKey> key = SharedPreviewKey(sampled);
        // Adopting comes first because it saves both sampling and painting. Without a key, as with
        // wrapped lines, this minimap draws its own preview and does not publish it.
        if (!key || !AdoptSharedPreview(*key)) {
            if (m_bitmap.isNull() || m_bitmap.height() != 2 * sampled) {
                KeepSpareBitmap(m_bitmap);
                m_bitmap = TakeBitmap(2 * sampled);
                repaint = true;
            }
            const bool changed = UpdatePreviewSamples(sampled);
            if (changed || repaint) {
                PaintPreview();
                if (key)
                    PublishPreview(*key);
            }
        }
    }
    m_painted = current;
    m_previewDirty = false;
    m_foldingChanged = false;

    // Shrinks the picture when the content reaches past the document, so text and band share one
    // scale: 1000 of 1200 in a 400-pixel preview is drawn about 333 high.
    const double drawHeight = f.DocumentHeight > 0 ? f.DocumentHeight * f.PreviewHeight / f.ContentHeight : f.PreviewHeight;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(Inset, Inset, PreviewColumns, drawHeight), m_bitmap);
    painter.restore();

    if (f.Band.width() > 1 && f.Band.height() > 1) {
        QPen pen(theme.Accent.Color(), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.save();
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the one-pixel outline on whole pixels inside the band; on
        // the edge itself it would straddle two.
        painter.drawRect(f.Band.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.restore();
    }
    // Has to be set before markers are computed, since SearchMarkerFraction looks up collapsed
    // folds through it.
    f.Folding = f.View->GetService<TextEdit::FoldingManager>();
    if (m_markersShown)
        DrawSearchResults(painter);
    // Drawn last to lie on top of the other bars, and also while they are withheld for a pending
    // search. It bypasses cache and record, being a single position.
    if (m_current) {
        if (const std::optional<double> fraction = SearchMarkerFraction(*m_current, false, false, nullptr, nullptr))
            DrawSearchMarker(painter, *fraction, true);
    }
}

void DocumentMinimap::DrawSearchMarker(QPainter& painter, double fraction, bool current)
{
    MinimapSearchMarkers::Draw(painter, width(), Inset, m_frame.PreviewHeight, ProjectMarkerThroughViewport(fraction), current);
}

double DocumentMinimap::ProjectMarkerThroughViewport(double fraction) const
{
    const Frame& f = m_frame;
    if (!f.BandEnlarged)
        return fraction;
    fraction = std::clamp(fraction, 0.0, 1.0);
    const double bandTop = (f.Band.y() - Inset) / f.PreviewHeight;
    const double bandBottom = (f.Band.y() + f.Band.height() - Inset) / f.PreviewHeight;
    if (fraction < f.TopFraction)
        return fraction / f.TopFraction * bandTop;
    if (fraction > f.BottomFraction)
        return (fraction - f.BottomFraction) / (1 - f.BottomFraction) * (1 - bandBottom) + bandBottom;
    return (fraction - f.TopFraction) / (f.BottomFraction - f.TopFraction) * (bandBottom - bandTop) + bandTop;
}

void DocumentMinimap::DrawSearchResults(QPainter& painter)
{
    Frame& f = m_frame;
    const int count = int(m_offsets.size());
    // Recording needs m_attached because the subscriptions made there drop the record when visual
    // lines change. It also needs valid layout, as positions measured from an outdated one would
    // be replayed.
    const bool recordable = m_attached && !f.BandEnlarged && f.DocumentHeight > 0 && f.View->VisualLinesValid() &&
                            f.View->IsMeasureValid() && count >= MinRecordedMarkers && count <= MaxRecordedMarkers;
    auto drawDirectly = [this, &painter] {
        for (const int offset : m_offsets) {
            if (const std::optional<double> fraction = SearchMarkerFraction(offset, true, false, nullptr, nullptr))
                DrawSearchMarker(painter, *fraction, false);
        }
    };
    if (!recordable) {
        DropReplay();
        drawDirectly();
        return;
    }
    Replay::Layout layout;
    layout.Version = f.Document->Version();
    layout.Rows = f.Rows;
    layout.DocumentHeight = f.DocumentHeight;
    layout.ContentHeight = f.ContentHeight;
    layout.Strip = QSizeF(width(), height());
    layout.View = QSizeF(f.View->width(), f.View->height());
    layout.LineHeight = f.View->DefaultLineHeight();
    layout.WordWrap = f.View->WordWrap();
    layout.Font = f.View->TextFont();
    layout.Scaling = window() ? window()->devicePixelRatioF() : 1;
    // The layout comparison must come before ReplayMatches, which relies on it and is slower, as
    // it measures the recorded lines again.
    if (m_replay && m_replay->Key == layout && ReplayMatches(*m_replay)) {
        if (m_replay->Fractions) {
            for (const double fraction : *m_replay->Fractions)
                DrawSearchMarker(painter, fraction, false);
        } else {
            // The record matches but was abandoned or not begun, so recording would fail again;
            // the markers are computed without it.
            drawDirectly();
        }
        return;
    }
    std::unique_ptr<Replay> replay = CreateReplay(count);
    replay->Key = layout;
    bool recording = replay->Fractions.has_value();
    const int textLength = f.Document->TextLength();
    for (const int offset : m_offsets) {
        double recorded = 0;
        MarkerLine line;
        const std::optional<double> fraction =
            SearchMarkerFraction(offset, true, recording, recording ? &recorded : nullptr, recording ? &line : nullptr);
        if (!fraction) {
            // An offset outside the text can be left out, since it stays outside for the same text
            // version. A valid offset without a position ends the recording: nothing in the record
            // would show when it gains one.
            if (recording && offset >= 0 && offset < textLength) {
                recording = false;
                replay->Abandon();
            }
            continue;
        }
        if (recording && !replay->TryAdd(recorded, line)) {
            recording = false;
            replay->Abandon();
        }
        DrawSearchMarker(painter, *fraction, false);
    }
    // Kept even when abandoned, so that later paints with the same layout go straight to direct
    // drawing.
    m_replay = std::move(replay);
}

// Turns an offset into a share of the content height, or none when it lies outside the text or its
// line has no place. `recorded` receives the value to replay, which may differ from the result by
// a rounding error.
std::optional<double> DocumentMinimap::SearchMarkerFraction(int offset, bool useCache, bool record, double* recorded,
                                                            MarkerLine* line)
{
    const Frame& f = m_frame;
    if (offset < 0 || offset >= f.Document->TextLength())
        return std::nullopt;
    // A match hidden in a collapsed fold is shown where the fold begins, so several hidden matches
    // may fall on one spot.
    if (const auto fold = JsonFolding::FindCollapsed(f.Folding.get(), offset))
        offset = fold->StartOffset();
    const TextEdit::DocumentLine documentLine = f.Document->GetLineByOffset(offset);
    if (f.DocumentHeight <= 0) {
        const double fraction = (documentLine.LineNumber() - 0.5) / f.Rows;
        if (recorded)
            *recorded = fraction;
        return fraction;
    }
    double recordedY = 0;
    const std::optional<double> y = SearchMarkerDocumentY(documentLine.LineNumber(), offset, useCache, record, &recordedY, line);
    if (!y)
        return std::nullopt;
    if (recorded)
        *recorded = recordedY / f.ContentHeight;
    return *y / f.ContentHeight;
}

std::optional<double> DocumentMinimap::SearchMarkerDocumentY(int lineNumber, int offset, bool useCache, bool record,
                                                             double* recorded, MarkerLine* markerLine)
{
    const Frame& f = m_frame;
    TextEdit::TextView& view = *f.View;
    const int lineCount = f.Document->LineCount();
    auto bottomOf = [&](int number) {
        return number < lineCount ? view.GetVisualTopByDocumentLine(number + 1) : f.DocumentHeight;
    };
    const int givenNumber = lineNumber;
    int number = lineNumber;
    int estimateOffset = offset;
    double top = view.GetVisualTopByDocumentLine(number);
    double bottom = bottomOf(number);
    bool moved = false;
    // A line without height is hidden, so the marker climbs to the line where the covering fold
    // starts, repeatedly for nested folds. The fold has to start before the line, which makes the
    // line number fall at each step and the loop end.
    while (top >= bottom) {
        const int lineOffset = f.Document->GetLineByNumber(number).Offset();
        const auto fold = JsonFolding::FindCollapsed(f.Folding.get(), lineOffset);
        if (!fold || fold->StartOffset() >= lineOffset)
            return std::nullopt;
        number = f.Document->GetLineByOffset(fold->StartOffset()).LineNumber();
        estimateOffset = fold->StartOffset();
        moved = true;
        top = view.GetVisualTopByDocumentLine(number);
        bottom = bottomOf(number);
    }
    const double lineHeight = view.DefaultLineHeight();
    const int rowCount = MinimapToInt(MinimapRoundEven((bottom - top) / lineHeight));
    const int rowsUsed = std::max(1, rowCount);
    // A line of one row needs no visual line: the formula at the end puts the marker in its
    // middle. The exact lookup is for wrapped lines and for markers moved to a fold's start.
    const bool wrapped = moved || rowCount > 1;
    std::shared_ptr<TextEdit::VisualLine> visualLine = wrapped && view.VisualLinesValid() ? view.GetVisualLine(number) : nullptr;
    if (record && !moved && markerLine) {
        markerLine->Line = visualLine;
        markerLine->Top = top;
        markerLine->Bottom = bottom;
        markerLine->Number = number;
        markerLine->NextNumber = number < lineCount ? number + 1 : 0;
        markerLine->UsesVisualLine = wrapped;
    }
    // With folds a visual line may span several document lines. It is used just when it reaches
    // the match's own line; otherwise the estimate below applies.
    if (visualLine && visualLine->LastDocumentLine().LineNumber() >= givenNumber) {
        const double visualTop = visualLine->VisualTop();
        if (useCache) {
            auto entry = m_lineCache.find(visualLine.get());
            if (entry != m_lineCache.end()) {
                if (auto hit = entry->second.find(offset); hit != entry->second.end()) {
                    // The cache stores positions relative to the top of the visual line, so they
                    // remain right when the line moves as a whole.
                    const double y = visualTop + hit->second;
                    if (recorded)
                        *recorded = y;
                    return y;
                }
            }
        }
        const int column = visualLine->GetVisualColumn(offset - visualLine->FirstDocumentLine().Offset());
        const TextEdit::TextLine textLine = visualLine->GetTextLine(column);
        const double y = visualLine->GetTextLineVisualYPosition(textLine, TextEdit::VisualYPosition::LineMiddle);
        double result = y;
        if (useCache) {
            const double relative = y - visualTop;
            m_lineCache[visualLine.get()][offset] = relative;
            // Subtracting and adding the top again can change the last bits. The record takes this
            // value because a cache hit would give the same one, so replayed and cached markers
            // agree.
            result = visualTop + relative;
        }
        if (recorded)
            *recorded = result;
        return y;
    }
    const int lineOffset = f.Document->GetLineByNumber(number).Offset();
    const int lineLength = f.Document->GetLineByNumber(number).Length();
    // Estimates the wrapped row from the share of the line before the offset: 30 of 100 characters
    // over 4 rows gives row 1, and in an 80-pixel line y = top + 1.5 / 4 * 80 = top + 30. The cap
    // keeps an offset at the line's end in the last row, and max(1, ...) allows for empty lines.
    const int k = int(std::min<std::int64_t>(std::int64_t(rowsUsed) * (estimateOffset - lineOffset) / std::max(1, lineLength),
                                             rowsUsed - 1));
    const double y = top + (k + 0.5) / rowsUsed * (bottom - top);
    if (recorded)
        *recorded = y;
    return y;
}

// ---- Pointer and wheel ----

void DocumentMinimap::Jump(double y)
{
    const double h = PreviewHeight();
    TextEdit::ScrollViewer* scroll = m_editor ? m_editor->ScrollViewer() : nullptr;
    if (h <= 0 || !scroll)
        return;
    // Maps the preview's height onto the scroll range, not onto the document: with an extent of
    // 4000 and a viewport of 1000, the middle scrolls to 1500 and the bottom to 3000. Positions
    // outside are clamped, so a drag may leave the strip.
    const double fraction = std::clamp((y - Inset) / h, 0.0, 1.0);
    const double range = std::max(0.0, scroll->Extent().height() - scroll->Viewport().height());
    scroll->SetOffset(QPointF(scroll->Offset().x(), fraction * range));
}

void DocumentMinimap::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_disposed) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Below the preview there is nothing to jump to; ignoring the event passes it on to the parent
    // widget.
    if (event->position().y() > PreviewHeight() + Inset) {
        event->ignore();
        return;
    }
    m_dragging = true;
    Jump(event->position().y());
    event->accept();
}

void DocumentMinimap::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging) {
        Jump(event->position().y());
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void DocumentMinimap::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // Releasing another button during a drag leaves it running.
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}

void DocumentMinimap::wheelEvent(QWheelEvent* event)
{
    TextEdit::ScrollViewer* scroll = m_editor && !m_disposed ? m_editor->ScrollViewer() : nullptr;
    if (!scroll) {
        event->ignore();
        return;
    }
    // Fractional for high-resolution wheels: a touchpad scrolls smoothly.
    const double delta = event->angleDelta().y() / 120.0;
    // One wheel notch is 120 units, so delta is 1 and the text moves by three font sizes: 42
    // pixels at size 14. Turning the wheel up gives a positive delta and so a smaller offset.
    scroll->SetOffset(QPointF(scroll->Offset().x(), scroll->Offset().y() - m_editor->FontSize() * delta * 3));
    event->accept();
}

} // namespace Velkaris::Demo::Editor
