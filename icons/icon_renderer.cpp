#include "icons/icon_renderer.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRect>
#include <QTransform>

#include <algorithm>
#include <cmath>

#include "icons/path_data.h"

namespace sorvanta::icons {

namespace {

QColor toQColor(Colour colour) { return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF); }

bool allFinite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Where icon units land in the target: scale, then the centring offset.
struct Placement {
    double scale = 1;
    double offsetX = 0, offsetY = 0;  // whole pixels
    double originX = 0, originY = 0;

    QPointF map(float x, float y) const { return {(x - originX) * scale + offsetX, (y - originY) * scale + offsetY}; }
    QRectF box(float x, float y, float width, float height) const {
        return {map(x, y), QSizeF(width * scale, height * scale)};
    }
};

bool isFinite(const QRectF& r) { return allFinite({r.x(), r.y(), r.width(), r.height()}); }
bool isFinite(const QPointF& p) { return allFinite({p.x(), p.y()}); }

// A rounded rectangle as one closed figure of four corner arcs, each in a box
// twice the radii (radii not clamped to half the sides). Arcs run clockwise
// on screen from the left of the top-left corner, hence the negated angles.
QPainterPath roundedOutline(const QRectF& r, double boxWidth, double boxHeight) {
    const QRectF corners[4] = {
        {r.left(), r.top(), boxWidth, boxHeight},
        {r.left() + r.width() - boxWidth, r.top(), boxWidth, boxHeight},
        {r.left() + r.width() - boxWidth, r.top() + r.height() - boxHeight, boxWidth, boxHeight},
        {r.left(), r.top() + r.height() - boxHeight, boxWidth, boxHeight},
    };
    const double startAngles[4] = {180, 270, 0, 90};
    QPainterPath path;
    path.arcMoveTo(corners[0], -startAngles[0]);
    for (int i = 0; i < 4; ++i) path.arcTo(corners[i], -startAngles[i], -90);
    path.closeSubpath();
    return path;
}

// The figures of a Path shape in icon units; a step with a coordinate out of
// float range ends them, as malformed data does.
QPainterPath pathFigures(const std::u16string& pathData) {
    QPainterPath path;  // the even-odd rule is QPainterPath's default
    for (const PathStep& step : buildPathFigures(pathData)) {
        if (!allFinite({step.x1, step.y1, step.x2, step.y2, step.x, step.y})) break;
        switch (step.kind) {
        case PathStep::Move: path.moveTo(step.x, step.y); break;
        case PathStep::Line: path.lineTo(step.x, step.y); break;
        case PathStep::Cubic: path.cubicTo(step.x1, step.y1, step.x2, step.y2, step.x, step.y); break;
        case PathStep::Close: path.closeSubpath(); break;
        }
    }
    return path;
}

void drawShape(QPainter& painter, const Placement& place, const VectorShape& shape, const QColor& strokeColour,
               const QColor& fillColour) {
    const bool fill = shape.filled && shape.kind != ShapeKind::Line && shape.kind != ShapeKind::Polyline;
    if (fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fillColour);
    } else {
        // A width of 0 draws Qt's thinnest line; a negative or unbounded one
        // cannot be drawn.
        const double width = shape.strokeWidth * place.scale;
        if (!(width >= 0) || !std::isfinite(width)) return;
        painter.setPen(QPen(QBrush(strokeColour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
    }
    switch (shape.kind) {
    case ShapeKind::Rectangle: {
        const QRectF box = place.box(shape.x, shape.y, shape.width, shape.height);
        if (!isFinite(box)) return;
        if (shape.rx > 0 || shape.ry > 0) {
            const double boxWidth = 2.0 * shape.rx * place.scale, boxHeight = 2.0 * shape.ry * place.scale;
            if (!allFinite({boxWidth, boxHeight})) return;
            painter.drawPath(roundedOutline(box, boxWidth, boxHeight));
        } else {
            painter.drawRect(box);
        }
        break;
    }
    case ShapeKind::Ellipse: {
        const QRectF box = place.box(shape.x, shape.y, shape.width, shape.height);
        if (isFinite(box)) painter.drawEllipse(box);
        break;
    }
    case ShapeKind::Line: {
        const QPointF from = place.map(shape.x1, shape.y1), to = place.map(shape.x2, shape.y2);
        if (isFinite(from) && isFinite(to)) painter.drawLine(from, to);
        break;
    }
    case ShapeKind::Polyline: {
        if (shape.points.size() < 2) return;
        QPolygonF line;
        line.reserve(static_cast<qsizetype>(shape.points.size()));
        for (const IconPoint& p : shape.points) {
            const QPointF point = place.map(p.x, p.y);
            if (!isFinite(point)) return;
            line.append(point);
        }
        painter.drawPolyline(line);
        break;
    }
    case ShapeKind::Path: {
        // Built in icon units, then scaled and moved as a whole; the pen is
        // not scaled by the transform, its width already is.
        const QTransform toTarget(place.scale, 0, 0, place.scale, place.offsetX - place.originX * place.scale,
                                  place.offsetY - place.originY * place.scale);
        painter.drawPath(toTarget.map(pathFigures(shape.pathData)));
        break;
    }
    }
}

}  // namespace

void drawVectorIcon(QPainter& painter, const QRect& target, const VectorIcon* icon, std::optional<Colour> strokeOverride,
                    std::optional<Colour> fillOverride) {
    if (!icon || target.isEmpty()) return;
    if (!(icon->width > 0 && icon->height > 0)) return;
    if (!allFinite({icon->width, icon->height, icon->originX, icon->originY})) return;
    const int targetWidth = target.width(), targetHeight = target.height();

    // The largest scale that fits both sides; the drawn size is rounded to
    // whole pixels and the picture centred in the target.
    Placement place;
    place.scale = std::min(static_cast<double>(targetHeight) / icon->height, static_cast<double>(targetWidth) / icon->width);
    const long drawnWidth = std::max(1L, std::lround(icon->width * place.scale));
    const long drawnHeight = std::max(1L, std::lround(icon->height * place.scale));
    place.offsetX = target.left() + (targetWidth - drawnWidth) / 2;
    place.offsetY = target.top() + (targetHeight - drawnHeight) / 2;
    place.originX = icon->originX;
    place.originY = icon->originY;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const VectorShape& shape : icon->shapes) {
        drawShape(painter, place, shape, toQColor(strokeOverride.value_or(shape.strokeColor)),
                  toQColor(fillOverride.value_or(shape.fillColor)));
    }
    painter.restore();
}

}  // namespace sorvanta::icons
