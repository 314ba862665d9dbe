// The renderer: small pictures drawn into images, checked at known pixels.
#include <sys/resource.h>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "icons/icon_renderer.h"
#include "support/in_child.h"

namespace sorvanta::icons {
namespace {

// QRgb keeps red in the high byte, whereas the Colour values in the shapes keep it in the low
// byte: kRed is 0xFFFF0000 here, but a red fill is written 0x0000FF.
constexpr QRgb kWhite = 0xFFFFFFFF, kBlack = 0xFF000000, kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

// The fill colour stays at its default, which the probes expect to come out black.
VectorShape rect(float x, float y, float w, float h, float rx = 0, float ry = 0) {
    VectorShape s;
    s.kind = ShapeKind::Rectangle;
    s.x = x, s.y = y, s.width = w, s.height = h, s.rx = rx, s.ry = ry;
    s.filled = true;
    return s;
}

VectorShape ellipse(float x, float y, float w, float h) {
    VectorShape s = rect(x, y, w, h);
    s.kind = ShapeKind::Ellipse;
    return s;
}

VectorShape path(const char16_t* data, bool filled = true) {
    VectorShape s;
    s.kind = ShapeKind::Path;
    s.pathData = data;
    s.filled = filled;
    return s;
}

// The kind is not set, so this relies on a new VectorShape being a line. polyline() starts from
// here to get the stroke fields and then changes the kind.
VectorShape line(float x1, float y1, float x2, float y2, float width, Colour stroke = 0) {
    VectorShape s;
    s.x1 = x1, s.y1 = y1, s.x2 = x2, s.y2 = y2;
    s.strokeWidth = width;
    s.strokeColor = stroke;
    return s;
}

VectorShape polyline(std::vector<IconPoint> points, float width) {
    VectorShape s = line(0, 0, 0, 0, width);
    s.kind = ShapeKind::Polyline;
    s.points = std::move(points);
    return s;
}

// Turns a filled shape into an outline, so that probes inside it must find the background.
VectorShape stroked(VectorShape s, float width) {
    s.filled = false;
    s.strokeColor = 0;
    s.strokeWidth = width;
    return s;
}

VectorIcon icon(float w, float h, std::vector<VectorShape> shapes, float originX = 0, float originY = 0) {
    return VectorIcon{w, h, originX, originY, std::move(shapes)};
}

struct Probe {
    int x, y;
    QRgb expected;
};

// A channel may differ by up to 47, which lets slightly blended edge pixels pass while black and
// white, 255 apart, stay distinct. Alpha is not compared.
bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 48 && std::abs(qGreen(a) - qGreen(b)) < 48 && std::abs(qBlue(a) - qBlue(b)) < 48;
}

TEST(IconRenderer, DrawsEachPictureWhereItBelongs) {
    // Fill and stroke differ on purpose: the fill is red, the stroke blue, and the probe at the
    // centre must be blue.
    VectorShape filledLine = line(0, 8, 16, 8, 4, 0xFF0000);
    filledLine.filled = true;
    filledLine.fillColor = 0x0000FF;
    VectorShape redHalf = rect(0, 0, 8, 16);
    redHalf.fillColor = 0x0000FF;
    // The red half covers x 0 to 8 and the blue line x 11 to 13, so a probe at x 15 sees only
    // background.
    const VectorIcon twoColours = icon(16, 16, {redHalf, line(12, 0, 12, 16, 2, 0xFF0000)});
    const struct {
        const char* what;
        VectorIcon icon;
        QSize image;
        // The picture keeps its proportions and is centred in the target. For 24x24 in 48x32 the
        // scale is min(48/24, 32/24) = 4/3, giving 32x32; (48 - 32) / 2 = 8 pixels stay free on
        // each side, so it spans x 10 to 41.
        QRect target;
        // Probes mostly sit in pairs on both sides of an edge. In the row with round caps the
        // scale is 2, so the line lies at y 8 and is 4 pixels wide: rows 6 to 9 are black, 5 and
        // 10 white. The caps add 2 pixels beyond the ends at x 4 and 12, so 2 to 13 are black.
        std::vector<Probe> probes;
        // Rows may leave out the fields from here on. The two-colour rows choose black, since on
        // white an override to white could not be told from a shape that was not drawn.
        QRgb background = kWhite;
        // An empty override keeps the shape's own colours; a set one replaces the strokes or fills
        // of all shapes in the picture.
        std::optional<Colour> strokeOverride = std::nullopt, fillOverride = std::nullopt;
    } cases[] = {
        {"24x24 into 48x32 at (2,3): 32x32, 8 pixels in", icon(24, 24, {rect(0, 0, 24, 24)}), {52, 40}, {2, 3, 48, 32},
         {{9, 20, kWhite}, {10, 20, kBlack}, {41, 20, kBlack}, {42, 20, kWhite}, {20, 2, kWhite}, {20, 3, kBlack}, {20, 34, kBlack}, {20, 35, kWhite}}},
        {"view box origin lands top-left", icon(24, 24, {rect(10, 10, 4, 4)}, 10, 10), {24, 24}, {0, 0, 24, 24},
         {{0, 0, kBlack}, {3, 3, kBlack}, {4, 4, kWhite}}},
        {"height 0 draws nothing", icon(16, 0, {rect(0, 0, 16, 16)}), {16, 16}, {0, 0, 16, 16}, {{8, 8, kWhite}}},
        {"empty target draws nothing", icon(16, 16, {rect(0, 0, 16, 16)}), {16, 16}, {0, 0, 0, 16}, {{0, 8, kWhite}}},
        {"square from relative path commands", icon(16, 16, {path(u"M 2 2 h 10 v 10 h -10 z")}), {16, 16}, {0, 0, 16, 16},
         {{2, 2, kBlack}, {11, 11, kBlack}, {12, 6, kWhite}, {6, 1, kWhite}}},
        {"even-odd hole", icon(16, 16, {path(u"M0 0 H16 V16 H0 Z M4 4 H12 V12 H4 Z")}), {16, 16}, {0, 0, 16, 16},
         {{2, 2, kBlack}, {8, 8, kWhite}, {14, 14, kBlack}}},
        {"open figure filled as closed", icon(16, 16, {path(u"M0 0 L16 0 L16 16")}), {16, 16}, {0, 0, 16, 16},
         {{12, 3, kBlack}, {3, 12, kWhite}}},
        {"S mirrors the last control point", icon(24, 24, {path(u"M2 12 C 2 12 7 2 12 12 S 17 22 22 12 Z")}), {24, 24}, {0, 0, 24, 24},
         {{6, 9, kBlack}, {6, 4, kWhite}, {17, 18, kBlack}, {17, 21, kWhite}}},
        {"data after an unsupported command is not drawn", icon(16, 16, {path(u"M0 0 H8 V8 H0 Z Q 1 1 2 2 M8 8 H16 V16 H8 Z")}), {16, 16},
         {0, 0, 16, 16}, {{4, 4, kBlack}, {12, 12, kWhite}}},
        {"round corners from four arcs", icon(20, 20, {rect(0, 0, 20, 20, 8, 8)}), {20, 20}, {0, 0, 20, 20},
         {{0, 0, kWhite}, {19, 0, kWhite}, {19, 19, kWhite}, {0, 19, kWhite}, {4, 4, kBlack}, {15, 4, kBlack}, {15, 15, kBlack}, {4, 15, kBlack}, {0, 10, kBlack}}},
        {"elliptical corners: rx across, ry down", icon(20, 20, {rect(0, 0, 20, 20, 8, 4)}), {80, 80}, {0, 0, 80, 80},
         {{11, 1, kWhite}, {2, 12, kBlack}, {68, 78, kWhite}, {77, 67, kBlack}}},
        {"ellipse", icon(24, 24, {ellipse(2, 2, 20, 20)}), {24, 24}, {0, 0, 24, 24}, {{12, 12, kBlack}, {3, 3, kWhite}, {12, 3, kBlack}}},
        {"stroked rectangle", icon(16, 16, {stroked(rect(2, 2, 12, 12), 2)}), {16, 16}, {0, 0, 16, 16},
         {{2, 8, kBlack}, {13, 8, kBlack}, {8, 8, kWhite}}},
        {"stroke width scales, caps are round", icon(8, 8, {line(2, 4, 6, 4, 2)}), {16, 16}, {0, 0, 16, 16},
         {{8, 6, kBlack}, {8, 9, kBlack}, {8, 5, kWhite}, {8, 10, kWhite}, {2, 8, kBlack}, {1, 8, kWhite}, {13, 8, kBlack}, {14, 8, kWhite}}},
        {"a filled line is stroked", icon(16, 16, {filledLine}), {16, 16}, {0, 0, 16, 16}, {{8, 8, kBlue}}},
        {"polyline through its points", icon(16, 16, {polyline({{2, 2}, {2, 14}, {14, 14}}, 2)}), {16, 16}, {0, 0, 16, 16},
         {{2, 8, kBlack}, {8, 14, kBlack}, {8, 8, kWhite}}},
        {"one-point polyline draws nothing", icon(16, 16, {polyline({{8, 8}}, 4)}), {16, 16}, {0, 0, 16, 16}, {{8, 8, kWhite}}},
        {"own colours", twoColours, {16, 16}, {0, 0, 16, 16}, {{4, 8, kRed}, {12, 8, kBlue}, {15, 8, kBlack}}, kBlack},
        {"white overrides", twoColours, {16, 16}, {0, 0, 16, 16}, {{4, 8, kWhite}, {12, 8, kWhite}, {15, 8, kBlack}}, kBlack, 0xFFFFFF,
         0xFFFFFF},
    };
    for (const auto& c : cases) {
        QImage image(c.image, QImage::Format_ARGB32);
        image.fill(c.background);
        QPainter painter(&image);
        drawVectorIcon(painter, c.target, &c.icon, c.strokeOverride, c.fillOverride);
        // Painting has to be finished before the pixels are read back.
        painter.end();
        for (const Probe& p : c.probes) {
            const QRgb got = image.pixel(p.x, p.y);
            EXPECT_TRUE(near(got, p.expected)) << c.what << " at (" << p.x << "," << p.y << "): " << std::hex << got << " for "
                                               << p.expected;
        }
    }
    // A null icon is allowed and leaves the image as it was.
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(kWhite);
    QPainter painter(&image);
    drawVectorIcon(painter, image.rect(), nullptr);
    painter.end();
    EXPECT_EQ(image.pixel(4, 4), kWhite);
}

// Numbers at the ends of float range, and beyond it, reach the renderer from
// files; drawing them must finish without a fault.
TEST(IconRenderer, OutOfRangeGeometryNeitherHangsNorCrashes) {
    // huge is just below the largest float, about 3.4e38, so adding two such values or doubling
    // one already overflows to infinity.
    const float huge = 3e38f, inf = INFINITY;
    // The CPU limit set inside applies to a whole process, so the drawing runs in a child;
    // otherwise the limit would also count against the tests that follow. An endless loop ends
    // after 20 seconds of CPU time instead of stalling the run.
    const std::string result = test::inChild([&] {
        const rlimit cpu{20, 20};
        ::setrlimit(RLIMIT_CPU, &cpu);
        VectorShape wide = line(0, 0, 1, 1, huge);
        // Mixes sizes near the limit, infinities, a negative stroke width and path data whose 1e39
        // does not fit a float. The last rectangle is an ordinary one.
        const VectorIcon hostile = icon(16, 16,
            {rect(-huge, -huge, huge, huge), rect(0, 0, huge, huge, huge, huge), stroked(ellipse(-huge, 0, inf, 5), 2), wide,
             line(0, 0, inf, 1, 1), stroked(rect(1, 1, 2, 2, 1, 1), -3), polyline({{0, 0}, {huge, -huge}, {inf, 0}}, 1),
             path(u"M-3e38 -3e38 L 3e38 3e38 C 3e38 -3e38 -3e38 3e38 1 1 Z"), path(u"M 0 0 L 1e39 0 L 5 5", false),
             stroked(path(u"M0 0 L1 1 L0 2 L1 3 L0 4"), huge), rect(6, 6, 4, 4)});
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(kWhite);
        QPainter painter(&image);
        drawVectorIcon(painter, image.rect(), &hostile);
        // The width is tiny but not 0, so the zero-size case does not cover it: 16 / 1e-38 =
        // 1.6e39 is beyond float range.
        const VectorIcon tinyWindow = icon(1e-38f, 16, {rect(0, 0, 1, 1)});
        drawVectorIcon(painter, image.rect(), &tinyWindow);
        painter.end();
        return std::string("drawn");
    });
    // Only reaching the end counts here; no pixel is checked, since such shapes have no agreed
    // look.
    EXPECT_EQ(result, "drawn");
}

}  // namespace
}  // namespace sorvanta::icons
