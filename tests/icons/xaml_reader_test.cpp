// The XAML reader on real files.
#include <gtest/gtest.h>

#include "icon_test_support.h"
#include "icons/xaml_reader.h"
#include "support/temp_dir.h"

namespace sorvanta::icons {
namespace {

// Checks the XAML reader by writing small documents to a real file and comparing the shapes read
// with a short text form. The helper puts a body inside a Canvas within a Viewbox; the canvas
// argument is the whole opening tag, so a case can rename the canvas or leave out a size. A single
// table then covers canvas selection, paint, geometry and attributes picked up from later
// elements.
std::string xaml(const std::string& body, const std::string& canvas = "<Canvas Name=\"Layer_2\" Width=\"24\" Height=\"24\">") {
    return "<Viewbox xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\">\n" + canvas + "\n" + body +
           "\n</Canvas>\n</Viewbox>\n";
}

TEST(XamlReader, ReadsTheCanvasShapesAsTheTextSearchFindsThem) {
    // Colours are written blue first and without alpha: "#FF2196F3" has red 21, green 96 and blue
    // F3, and appears as f39621. A stroke of 424242/1 stands in where none is readable. Some
    // results differ from the SVG reader's: a rectangle of width 0 and a polyline of one point are
    // kept here. Points split into pairs at commas or blanks, so "0 0,10 10" and "0 0 10 10"
    // agree, while "0,0 10,10" gives no icon.
    const test::ReaderCase cases[] = {
        {"canvas named Layer_1", xaml("<Line X1=\"1\"/>", "<Canvas Name=\"Layer_1\" Width=\"24\" Height=\"24\">"), nullptr},
        {"canvas without Height", xaml("<Line X1=\"1\"/>", "<Canvas Name=\"Layer_2\" Width=\"24\">"), nullptr},
        // The canvas's Height is searched to the end of the file as well.
        {"canvas Height from a shape", xaml("<Rectangle Width=\"4\" Height=\"5\"/>", "<Canvas Name=\"Layer_2\" Width=\"24\">"),
         "24x5@0,0\nrect 0,0,4,5 r0,0 stroke 424242/1"},
        {"canvas of width 0", xaml("<Line X1=\"1\"/>", "<Canvas Name=\"Layer_2\" Width=\"0\" Height=\"24\">"), nullptr},
        {"filled rectangle",
         xaml("<Rectangle Canvas.Left=\"2\" Canvas.Top=\"3\" Width=\"20\" Height=\"14\" RadiusX=\"2\" RadiusY=\"1\" Fill=\"#FF2196F3\"/>"),
         "24x24@0,0\nrect 2,3,20,14 r2,1 fill f39621 stroke 424242/1"},
        {"rectangle without paint", xaml("<Rectangle Width=\"4\" Height=\"5\"/>"), "24x24@0,0\nrect 0,0,4,5 r0,0 stroke 424242/1"},
        {"rectangle of width 0", xaml("<Rectangle Width=\"0\" Height=\"5\"/>"), "24x24@0,0\nrect 0,0,0,5 r0,0 stroke 424242/1"},
        {"colour name fills pink", xaml("<Ellipse Width=\"4\" Height=\"4\" Fill=\"Transparent\" Stroke=\"#F00\"/>"),
         "24x24@0,0\nellipse 0,0,4,4 fill fb73f3 stroke 0000ff/1"},
        {"line ignores fill", xaml("<Line X1=\"1\" Y1=\"2\" X2=\"3\" Y2=\"4\" Fill=\"#F00\" StrokeThickness=\"2.5\"/>"),
         "24x24@0,0\nline 1,2,3,4 stroke 424242/2.5"},
        {"unreadable thickness", xaml("<Line StrokeThickness=\"thick\"/>"), "24x24@0,0\nline 0,0,0,0 stroke 424242/1"},
        {"path with a fill-rule prefix", xaml("<Path Fill=\"#000\"><Path.Data><PathGeometry Figures=\"F1 M 0 0 L 1 1\"/></Path.Data></Path>"),
         "24x24@0,0\npath [F1 M 0 0 L 1 1] fill 000000 stroke 424242/1"},
        {"path without figures", xaml("<Path Data=\"M 0 0 L 1 1\"/>"), nullptr},
        {"polyline points", xaml("<Polyline Points=\"0 0 10 10\"/><Polyline Points=\"0 0,10 10\"/><Polyline Points=\"5 5\"/>"),
         "24x24@0,0\npolyline 0,0 10,10 stroke 424242/1\npolyline 0,0 10,10 stroke 424242/1\npolyline 5,5 stroke 424242/1"},
        {"polyline with commas inside pairs", xaml("<Polyline Points=\"0,0 10,10\"/>"), nullptr},
        {"attributes run into later elements", xaml("<Ellipse Width=\"4\" Height=\"4\"/><Line X1=\"1\" Stroke=\"#00F\" Fill=\"#0F0\"/>"),
         "24x24@0,0\nellipse 0,0,4,4 fill 00ff00 stroke ff0000/1\nline 1,0,0,0 stroke ff0000/1"},
    };
    test::TempDir dir;
    // The reader is passed as a function, so both readers' tables go through the same comparison
    // and use the same text form.
    test::expectReads(readXamlIcon, dir, "icon.xaml", cases);
}

}  // namespace
}  // namespace sorvanta::icons
