#pragma once

// A narrow strip beside an editor: a pixel preview of the whole document (one pixel row
// per sampled visual row, one pixel per character up to PreviewColumns columns, letters
// and digits strong, other visible characters weak), a band over the part the editor
// shows, and a short bar for every search match it is given (a longer one for the current
// match). A press or a drag on the preview scrolls the editor to the same fraction, the
// wheel scrolls it by three times the font size per notch.
//
// The preview costs at most MaxSampledRows × PreviewColumns characters whatever the size
// of the document: rows are sampled from the view's height tree, without building visual
// lines, into a bitmap kept while its size holds. Marker positions inside wrapped lines
// are cached per visual line, and a set of MinRecordedMarkers to MaxRecordedMarkers markers
// is drawn again from a record while nothing that places them has changed.
//
// Where every line of the view is one row of the default height, the samples depend on
// the text alone, so minimaps of one version of a text at one size draw one bitmap: a
// second window or a split of the same document takes the preview another minimap of the
// thread has drawn instead of looking up and reading its rows again.

#include "textedit/document/Event.h"
#include "textedit/document/TextVersion.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QPainter;

namespace Velkaris::TextEdit {
class FoldingManager;
class TextDocument;
class TextEditor;
class TextView;
class VisualLine;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {

// The marker bars, shared with the log viewer's minimap.
namespace MinimapSearchMarkers {
// One bar at `fraction` of the `height` below `top`, right-aligned 3 px from the right edge
// of a strip `width` wide: 60 % of the usable width and 2 px high, or the whole usable width
// and 3 px high for the current match. Nothing for a width of 6 or less or no height.
void Draw(QPainter& painter, double width, double top, double height, double fraction, bool current);
// The rectangle Draw fills (empty when it draws nothing).
QRectF Rectangle(double width, double top, double height, double fraction, bool current);
} // namespace MinimapSearchMarkers

class DocumentMinimap final : public QWidget
{
public:
    static constexpr int StripWidth = 72;
    static constexpr int PreviewColumns = 66;
    static constexpr int Inset = 3;
    static constexpr int MaxSampledRows = 512;
    static constexpr int MinRecordedMarkers = 64;
    static constexpr int MaxRecordedMarkers = 2048;
    static constexpr int MaxRecordedLines = 128;
    static constexpr int MaxRecordedFolds = 128;

    explicit DocumentMinimap(TextEdit::TextEditor& editor, QWidget* parent = nullptr);
    ~DocumentMinimap() override;

    void SetSearchOffsets(std::vector<int> offsets);
    // Visible: markers shown unless the search is still pending; not visible: the offsets go.
    // The current match is marked when it has a length.
    void ShowSearch(bool visible, bool pending, std::optional<std::pair<int, int>> current);
    std::optional<int> CurrentMatch() const noexcept { return m_current; }
    void Dispose();
    // Forgets everything drawn from the text (preview, search marks, the current match): for
    // a changed text, or another document shown in the editor.
    void ForgetText();
    // The next frame paints the preview anew (what a theme change does).
    void InvalidatePreview();

    // ---- What the preview holds and what the last frame did (tests and measurements) ----
    struct Sample
    {
        int Offset = 0;
        int Length = 0;
        friend bool operator==(const Sample&, const Sample&) = default;
    };
    const QImage& Preview() const noexcept { return m_bitmap; }
    const std::vector<Sample>& Samples() const noexcept { return m_samples; }

    // ---- The rules, exposed for tests ----
    static std::pair<int, double> PreviewRows(const TextEdit::TextView& view, const TextEdit::TextDocument& document);
    static double PreviewHeightFor(int rows, double stripHeight);
    // Paints one frame (paintEvent calls it; benchmarks call it on an image).
    void Render(QPainter& painter);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // The preview's height in the strip now (0 without a document); presses below it are
    // not the minimap's.
    double PreviewHeight() const;
    // `colour` at `percent` of its alpha, premultiplied, as the preview stores its pixels.
    static QRgb PremultipliedPixel(QColor colour, int percent);

    struct Frame
    {
        TextEdit::TextView* View = nullptr;
        TextEdit::TextDocument* Document = nullptr;
        std::shared_ptr<TextEdit::FoldingManager> Folding;
        int Rows = 0;
        double DocumentHeight = 0;
        double PreviewHeight = 0;
        double ContentHeight = 0;
        QRectF Band;
        double TopFraction = 0;
        double BottomFraction = 0;
        bool BandEnlarged = false;
    };
    struct MarkerLine
    {
        std::shared_ptr<TextEdit::VisualLine> Line;
        double Top = 0;
        double Bottom = 0;
        int Number = 0;
        int NextNumber = 0;
        bool UsesVisualLine = false;
    };
    struct Replay;
    // What makes two uniform views' previews the same bitmap.
    struct PreviewKey
    {
        TextEdit::TextVersion Version;
        int Count = 0;
        double RowHeight = 0, LineHeight = 0;
        int TabWidth = 0;
        QRgb Strong = 0, Weak = 0;
        friend bool operator==(const PreviewKey&, const PreviewKey&) = default;
    };
    struct SharedPreview;
    // The previews the thread's minimaps show, held weakly. UI thread only.
    static std::vector<std::weak_ptr<const SharedPreview>>& ShownPreviews();

    void Attach();
    void ReleasePreview();
    void DropReplay();
    bool UpdatePreviewSamples(int count);
    void PaintPreview();
    std::optional<PreviewKey> SharedPreviewKey(int count) const;
    bool AdoptSharedPreview(const PreviewKey& key);
    void PublishPreview(const PreviewKey& key);
    void ViewportMarker();
    // Where a marker at `fraction` of the content lands with this frame's band: through the
    // band when it is taller than the span it stands for, else unchanged.
    double ProjectMarkerThroughViewport(double fraction) const;
    void DrawSearchResults(QPainter& painter);
    void DrawSearchMarker(QPainter& painter, double fraction, bool current);
    std::optional<double> SearchMarkerFraction(int offset, bool useCache, bool record, double* recorded, MarkerLine* line);
    std::optional<double> SearchMarkerDocumentY(int lineNumber, int offset, bool useCache, bool record, double* recorded,
                                                MarkerLine* line);
    void Jump(double y);
    std::unique_ptr<Replay> CreateReplay(int count) const;
    bool ReplayMatches(const Replay& replay) const;

    QPointer<TextEdit::TextEditor> m_editor;
    QImage m_bitmap;
    std::vector<Sample> m_samples;
    std::shared_ptr<const SharedPreview> m_published; // the bitmap and samples as other minimaps may take them
    std::vector<int> m_offsets;
    std::unordered_map<const TextEdit::VisualLine*, std::unordered_map<int, double>> m_lineCache;
    std::unique_ptr<Replay> m_replay;
    bool m_previewDirty = true;
    bool m_foldingChanged = false;
    bool m_dragging = false;
    bool m_disposed = false;
    bool m_attached = false;
    bool m_markersShown = false;
    std::optional<int> m_current;
    struct Geometry
    {
        double DocumentHeight = 0, ViewWidth = 0, LineHeight = 0;
        friend bool operator==(const Geometry&, const Geometry&) = default;
    } m_painted;
    Frame m_frame;
    TextEdit::EventConnection m_textChanged;
    TextEdit::EventConnections m_attachedConnections;
    QMetaObject::Connection m_themeChanged;
};

} // namespace Velkaris::Demo::Editor
