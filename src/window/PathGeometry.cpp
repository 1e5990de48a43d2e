/*
 * Turns path text into a QPainterPath. Parse reads one command letter at a time and pulls its
 * numbers and flags from a Reader, whose cursor moves only forward through the text. Parse itself
 * keeps the current point and the start of the subpath, which relative commands and closing depend
 * on. Arcs go through AddArc, which adds them to the same path as cubic curves. Errors are thrown
 * by Reader::Fail, so a caller gets either the whole path or an exception, not a partly built
 * path.
 */
#include "window/PathGeometry.h"

#include "platform/Errors.h"

#include <QPainterPath>
#include <QTransform>

#include <cmath>
#include <numbers>

namespace Velkaris::Demo::PathGeometry {

namespace {

class Reader
{
public:
    explicit Reader(const QString& data) : m_data(data) {}

    [[noreturn]] void Fail() const
    {
        Platform::ThrowError(Platform::ErrorKind::Format, QStringLiteral("Некорректные данные контура: ") + m_data);
    }

    void SkipSeparators()
    {
        while (m_at < m_data.size() && (m_data[m_at].isSpace() || m_data[m_at] == u','))
            ++m_at;
    }

    bool AtEnd()
    {
        SkipSeparators();
        return m_at >= m_data.size();
    }

    // Moves past separators but leaves the number unread. Parse calls it after each argument set
    // to decide whether the same command repeats or a new letter must follow.
    bool NextIsNumber()
    {
        SkipSeparators();
        if (m_at >= m_data.size())
            return false;
        const QChar c = m_data[m_at];
        return c.isDigit() || c == u'-' || c == u'+' || c == u'.';
    }

    // The caller must have seen AtEnd return false, since the index is not checked here. Parse
    // does so at the top of its loop.
    QChar Command()
    {
        SkipSeparators();
        const QChar c = m_data[m_at++];
        if (!QStringLiteral("MmLlHhVvCcAaZz").contains(c))
            Fail();
        return c;
    }

    double Number()
    {
        if (!NextIsNumber())
            Fail();
        const qsizetype start = m_at;
        if (m_data[m_at] == u'-' || m_data[m_at] == u'+')
            ++m_at;
        bool dot = false;
        bool exponent = false;
        while (m_at < m_data.size()) {
            const QChar c = m_data[m_at];
            if (c.isDigit()) {
                ++m_at;
            } else if (c == u'.' && !dot && !exponent) {
                dot = true;
                ++m_at;
            } else if ((c == u'e' || c == u'E') && !exponent) {
                exponent = true;
                ++m_at;
                if (m_at < m_data.size() && (m_data[m_at] == u'-' || m_data[m_at] == u'+'))
                    ++m_at;
            } else {
                break;
            }
        }
        bool ok = false;
        const double value = m_data.mid(start, m_at - start).toDouble(&ok);
        if (!ok || !std::isfinite(value))
            Fail();
        return value;
    }

    // An arc's flags may be written without separators ("0 01 ..."); each is one digit.
    bool Flag()
    {
        SkipSeparators();
        if (m_at >= m_data.size() || (m_data[m_at] != u'0' && m_data[m_at] != u'1'))
            Fail();
        // Takes exactly one character. In "015" the two flags are 0 and 1 and the 5 is left for
        // the x coordinate, where Number would have swallowed all three digits.
        return m_data[m_at++] == u'1';
    }

private:
    // Held by reference, so the string must outlive the reader.
    const QString& m_data;
    qsizetype m_at = 0;
};

// The endpoint form of an elliptical arc, drawn as cubic pieces of at most 90 degrees.
void AddArc(QPainterPath& path, QPointF from, double rx, double ry, double rotationDegrees, bool largeArc,
            bool sweep, QPointF to)
{
    if (from == to)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    // A flat ellipse becomes a straight line, which also keeps the divisions by the radii below
    // away from zero.
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    const double phi = rotationDegrees * std::numbers::pi / 180.0;
    const double cosPhi = std::cos(phi);
    const double sinPhi = std::sin(phi);
    // Half the chord, turned into the ellipse's own axes around the chord's midpoint. In that
    // frame the arc starts at (x1, y1) and ends at (-x1, -y1).
    const double dx = (from.x() - to.x()) / 2;
    const double dy = (from.y() - to.y()) / 2;
    const double x1 = cosPhi * dx + sinPhi * dy;
    const double y1 = -sinPhi * dx + cosPhi * dy;
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // Above 1 the radii are too short to span the endpoints, so both grow by the same ratio until
    // they just do. From (0,0) to (10,0) with radii 3, lambda is 25/9 and the radii become 5.
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // After that scaling the numerator should be zero but may round to slightly below it; the
    // clamp keeps the square root from giving NaN.
    double factor = denominator == 0 ? 0 : std::sqrt(std::max(0.0, numerator / denominator));
    // Two ellipses fit the endpoints, and the sign picks the centre that matches the two flags.
    if (largeArc == sweep)
        factor = -factor;
    const double cx1 = factor * rx * y1 / ry;
    const double cy1 = -factor * ry * x1 / rx;
    const double cx = cosPhi * cx1 - sinPhi * cy1 + (from.x() + to.x()) / 2;
    const double cy = sinPhi * cx1 + cosPhi * cy1 + (from.y() + to.y()) / 2;
    auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double start = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    // atan2 gives the shorter way round, while sweep demands a positive angle and its absence a
    // negative one. With sweep set, -90 degrees becomes 270.
    if (!sweep && delta > 0)
        delta -= 2 * std::numbers::pi;
    else if (sweep && delta < 0)
        delta += 2 * std::numbers::pi;

    // The small subtraction stops rounding from adding a piece: a half turn that comes out a hair
    // above pi still gives 2 pieces, not 3.
    const int pieces = std::max(1, int(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / pieces;
    // Length of the control handles on a unit circle, about 0.552 for a quarter turn. It takes the
    // sign of step, so the handles also point the right way on a negative sweep.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    // Maps an angle on the unit circle, plus an offset along its tangent, to path coordinates by
    // scaling, rotating and moving to the centre.
    auto point = [&](double t, double ox, double oy) {
        const double ex = rx * (std::cos(t) + ox);
        const double ey = ry * (std::sin(t) + oy);
        return QPointF(cosPhi * ex - sinPhi * ey + cx, sinPhi * ex + cosPhi * ey + cy);
    };
    double t = start;
    for (int i = 0; i < pieces; ++i) {
        const double t2 = t + step;
        const QPointF c1 = point(t, -k * std::sin(t), k * std::cos(t));
        const QPointF c2 = point(t2, k * std::sin(t2), -k * std::cos(t2));
        // The last piece ends on the given point itself, so rounding leaves no gap before the next
        // command, which Parse starts from there.
        const QPointF end = i == pieces - 1 ? to : point(t2, 0, 0);
        path.cubicTo(c1, c2, end);
        t = t2;
    }
}

} // namespace

QPainterPath Parse(const QString& data)
{
    Reader reader(data);
    QPainterPath path;
    QPointF current;
    QPointF subpathStart;
    bool started = false;
    while (!reader.AtEnd()) {
        const QChar command = reader.Command();
        const bool relative = command.isLower();
        const QPointF origin = relative ? current : QPointF();
        // The two reads are separate statements because C++ leaves the evaluation order of
        // function arguments open, and x must be read before y.
        auto pointAt = [&](QPointF base) {
            const double x = reader.Number();
            const double y = reader.Number();
            return base + QPointF(x, y);
        };
        switch (command.toUpper().unicode()) {
        case u'M': {
            current = pointAt(origin);
            path.moveTo(current);
            subpathStart = current;
            started = true;
            // Each further pair is relative to the point just reached: "m1 1 2 0" moves to (1,1)
            // and draws to (3,1).
            while (reader.NextIsNumber()) {
                current = pointAt(relative ? current : QPointF());
                path.lineTo(current);
            }
            break;
        }
        case u'L':
            if (!started)
                reader.Fail();
            // The body runs before the check, so a command without arguments fails in Number.
            do {
                current = pointAt(relative ? current : QPointF());
                path.lineTo(current);
            } while (reader.NextIsNumber());
            break;
        case u'H':
            if (!started)
                reader.Fail();
            do {
                const double x = reader.Number();
                current.setX(relative ? current.x() + x : x);
                path.lineTo(current);
            } while (reader.NextIsNumber());
            break;
        case u'V':
            if (!started)
                reader.Fail();
            do {
                const double y = reader.Number();
                current.setY(relative ? current.y() + y : y);
                path.lineTo(current);
            } while (reader.NextIsNumber());
            break;
        case u'C':
            if (!started)
                reader.Fail();
            do {
                // The base stays fixed for one curve, because both control points and the end are
                // relative to the curve's start.
                const QPointF base = relative ? current : QPointF();
                const QPointF c1 = pointAt(base);
                const QPointF c2 = pointAt(base);
                current = pointAt(base);
                path.cubicTo(c1, c2, current);
            } while (reader.NextIsNumber());
            break;
        case u'A':
            if (!started)
                reader.Fail();
            do {
                const double rx = reader.Number();
                const double ry = reader.Number();
                const double rotation = reader.Number();
                const bool largeArc = reader.Flag();
                const bool sweep = reader.Flag();
                const QPointF to = pointAt(relative ? current : QPointF());
                AddArc(path, current, rx, ry, rotation, largeArc, sweep, to);
                current = to;
            } while (reader.NextIsNumber());
            break;
        case u'Z':
            if (!started)
                reader.Fail();
            // Closing returns the current point to the subpath's start, so a relative command
            // after it counts from there. A number right after Z is an error, since Command then
            // expects a letter.
            path.closeSubpath();
            current = subpathStart;
            break;
        default:
            reader.Fail();
        }
    }
    return path;
}

} // namespace Velkaris::Demo::PathGeometry
