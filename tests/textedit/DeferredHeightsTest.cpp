// A hidden view that defers its height estimates: a font or wrap change leaves the old
// estimates until the next layout, which re-estimates them keeping the top line in place.
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QStringList>

#include <memory>

namespace Velkaris::TextEdit {
namespace {

QFont DeferredHeightsFont(int pixels)
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixels);
    return font;
}

TEST(DeferredHeightsTest, AHiddenViewReestimatesAtItsNextLayoutKeepingTheTopLine)
{
    struct Case
    {
        const char* name;
        bool defer;
        bool changeWrap;
    };
    const std::vector<Case> cases = {
        {"font change, deferred", true, false},
        {"wrap change, deferred", true, true},
        {"font change, at once", false, false},
    };
    QStringList lines;
    for (int i = 1; i <= 2000; ++i)
        lines << QStringLiteral("line %1").arg(i);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextDocument document(lines.join(u'\n'));
        TextView view;
        view.SetTextFont(DeferredHeightsFont(14));
        view.resize(400, 200);
        view.SetDocument(&document);
        view.EnsureVisualLines();
        view.SetDeferHiddenHeights(c.defer);
        const double small = view.DefaultLineHeight();
        view.SetScrollOffset(QPointF(0, view.GetVisualTopByDocumentLine(1000)));
        view.EnsureVisualLines();
        if (c.changeWrap)
            view.SetWordWrap(true);
        else
            view.SetTextFont(DeferredHeightsFont(28));
        const double estimate = c.changeWrap ? small : view.DefaultLineHeight();
        // Deferred: the old estimates stand until the view is laid out.
        EXPECT_DOUBLE_EQ(view.GetVisualTopByDocumentLine(1000), 999 * (c.defer ? small : estimate));
        view.EnsureVisualLines();
        EXPECT_DOUBLE_EQ(view.GetVisualTopByDocumentLine(1000), 999 * estimate);
        EXPECT_EQ(view.GetDocumentLineByVisualTop(view.VerticalOffset()), 1000);
    }
}

} // namespace
} // namespace Velkaris::TextEdit
