// The SVG reader on real files: what each quirk of the text search gives.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "icon_test_support.h"
#include "icons/icon_text.h"
#include "icons/svg_reader.h"
#include "icons/xaml_reader.h"
#include "support/in_child.h"
#include "support/temp_dir.h"

namespace sorvanta::icons {
namespace {

// Checks the SVG reader by writing whole files and comparing what it reads with a short text form.
// The helper wraps a body in an XML declaration and a root element, whose view box is 24 by 24
// unless a case passes other size attributes. One table pins down small files, including the odd
// results of searching text instead of parsing XML. A second test, which covers the XAML reader
// too, runs files close to the size limit in a child process with limited resources.
std::string svg(const std::string& body, const std::string& size = "viewBox=\"0 0 24 24\"") {
    return "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" " + size + ">\n" + body + "\n</svg>\n";
}

TEST(SvgReader, ReadsTheFileAsTheTextSearchFindsIt) {
    // Each expectation gives the size and origin, then one line per shape: a circle at 12,12 with
    // radius 10 becomes the box 2,2,20,20, since 12 - 10 = 2 and the diameter is 20. Colours are
    // written blue first, so "#f00" appears as 0000ff and "#00f" as ff0000. A stroke of 606060/1
    // is what a shape gets when no readable stroke is found. A null expectation marks files that
    // give no icon, such as one with no supported shape.
    const test::ReaderCase cases[] = {
        {"circle in a view box", svg("<circle cx=\"12\" cy=\"12\" r=\"10\"/>"),
         "24x24@0,0\nellipse 2,2,20,20 stroke 606060/1"},
        {"view box with commas", svg("<circle cx=\"12\" cy=\"12\" r=\"10\"/>", "viewBox=\"0,0,24,24\""), nullptr},
        {"shifted view box", svg("<line x1=\"10\" y1=\"10\" x2=\"34\" y2=\"34\"/>", "viewBox=\"10 10 24 24\""),
         "24x24@10,10\nline 10,10,34,34 stroke 606060/1"},
        {"width and height without a view box", svg("<line x1=\"1\" y1=\"1\" x2=\"2\" y2=\"2\"/>", "width=\"16px\" height=\"8\""),
         "16x8@0,0\nline 1,1,2,2 stroke 606060/1"},
        {"x found inside rx", svg("<rect width=\"10\" height=\"8\" rx=\"3\" ry=\"2\"/>"),
         "24x24@0,0\nrect 3,2,10,8 r3,2 stroke 606060/1"},
        {"ry missing is 0", svg("<rect x=\"1\" y=\"1\" width=\"10\" height=\"8\" rx=\"3\"/>"),
         "24x24@0,0\nrect 1,1,10,8 r3,0 stroke 606060/1"},
        {"d found inside id", svg("<path id=\"M0 0 L5 5\" d=\"M1 1 L2 2\"/>"), "24x24@0,0\npath [M0 0 L5 5] stroke 606060/1"},
        {"attribute taken from a later element", svg("<rect width=\"4\" height=\"4\"/><line x1=\"1\" y1=\"1\" x2=\"2\" y2=\"2\" stroke=\"#f00\"/>"),
         "24x24@0,0\nrect 0,0,4,4 r0,0 stroke 0000ff/1\nline 1,1,2,2 stroke 0000ff/1"},
        {"empty shapes skipped", svg("<circle cx=\"1\" cy=\"1\" r=\"0\"/><rect width=\"4\" height=\"0\"/><path d=\"\"/><line x1=\"0\"/>"),
         "24x24@0,0\nline 0,0,0,0 stroke 606060/1"},
        {"fill none, no stroke", svg("<circle cx=\"2\" cy=\"2\" r=\"1\" fill=\"none\"/>"), "24x24@0,0\nellipse 1,1,2,2 stroke 606060/1"},
        {"unknown paint fills with the current colour", svg("<circle cx=\"2\" cy=\"2\" r=\"1\" fill=\"url(#g)\" stroke=\"red\"/>"),
         "24x24@0,0\nellipse 1,1,2,2 fill 000000 stroke 606060/1"},
        {"style after the attributes",
         svg("<circle cx=\"2\" cy=\"2\" r=\"1\" fill=\"#f00\" stroke-width=\"3\" style=\"fill: none; stroke:#0f0;stroke-width:2.5px\"/>"),
         "24x24@0,0\nellipse 1,1,2,2 stroke 00ff00/2.5"},
        {"class rules merge per class",
         svg("<style>\n.a,.b{fill:#ff0000}\n.b{stroke:#00f}</style><circle class=\"b\" cx=\"2\" cy=\"2\" r=\"1\"/>"),
         "24x24@0,0\nellipse 1,1,2,2 fill 0000ff stroke ff0000/1"},
        {"class stroke overrides, class fill only fills the unfilled",
         svg("<style>.c{fill:#00f;stroke:#222;stroke-width:4}</style><circle class=\"c\" fill=\"#0f0\" stroke=\"#111\" stroke-width=\"2\" cx=\"2\" cy=\"2\" r=\"1\"/>"),
         "24x24@0,0\nellipse 1,1,2,2 fill 00ff00 stroke 222222/4"},
        {"two class names and element selectors match nothing",
         svg("<style>.a{fill:#f00} rect{fill:#0f0} #i{fill:#00f} .a .b{fill:#fff}</style><rect class=\"a b\" width=\"1\" height=\"1\"/>"),
         "24x24@0,0\nrect 0,0,1,1 r0,0 stroke 606060/1"},
        {"polyline drops an unpaired number", svg("<polyline points=\"0,0 10,10 20\"/><polyline points=\"5 5\"/>"),
         "24x24@0,0\npolyline 0,0 10,10 stroke 606060/1"},
        {"only groups and polygons", svg("<g><polygon points=\"0,0 1,1 2,0\"/><ellipse cx=\"1\" cy=\"1\" rx=\"1\" ry=\"1\"/></g>"), nullptr},
        {"no svg element", "<html><rect width=\"1\" height=\"1\"/></html>", nullptr},
        {"infinite size", svg("<line x1=\"0\"/>", "viewBox=\"0 0 1e39 24\""), nullptr},
        {"tags need their blank", svg("<path\nd=\"M0 0\"/><rect/><line x1=\"1\"/>"), "24x24@0,0\nline 1,0,0,0 stroke 606060/1"},
    };
    test::TempDir dir;
    test::expectReads(readSvgIcon, dir, "icon.svg", cases);
    VectorIcon icon;
    // A leftover width shows that a failed read clears the icon it was given; with a fresh icon
    // the check for 0 would prove nothing.
    icon.width = 5;
    EXPECT_FALSE(readSvgIcon(dir / "missing.svg", icon));
    EXPECT_EQ(icon.width, 0);
    EXPECT_TRUE(icon.shapes.empty());
}

// A file of many elements sharing one long value from a later element: each
// element finds that value again, so unbounded work would be quadratic and
// every path would keep its own copy of the long text.
TEST(IconReaders, ElementsSharingOneLongValueStayLinear) {
    // Sizes are shares of the file limit. The longest repeated tag, "<polyline ", has 10
    // characters, so the tags take at most 10/16 of it; with a value of one third that makes about
    // 0.96, leaving a little room for the wrapper.
    const size_t elements = kMaxIconFileBytes / 16;
    std::string longPath = "M0 0";
    while (longPath.size() < kMaxIconFileBytes / 3) longPath += " L1 1";
    std::string longPoints;
    while (longPoints.size() < kMaxIconFileBytes / 3) longPoints += "1 1 ";
    // A quarter, not a third, because the class name appears twice in its file, in the style rule
    // and in the attribute: 2/4 plus 6/16 for the "<line " tags is 7/8 of the limit.
    std::string longClass(kMaxIconFileBytes / 4, 'c');
    // The tags end in the blank that the reader needs to recognise an element, and have no closing
    // bracket or attributes, so every lookup has to run on to the last element.
    const auto repeated = [&](const std::string& tag) {
        std::string out;
        for (size_t i = 0; i < elements; ++i) out += tag;
        return out;
    };
    const struct {
        const char* what;
        std::string file;
        bool xaml;
    } cases[] = {
        {"svg paths", svg(repeated("<path ") + "<path d=\"" + longPath + "\"/>"), false},
        {"svg polylines", svg(repeated("<polyline ") + "<polyline points=\"" + longPoints + "\"/>"), false},
        {"svg numbers", svg(repeated("<rect ") + "<rect width=\"1" + std::string(kMaxIconFileBytes / 3, '0') + "\" height=\"1\"/>"), false},
        {"svg classes", "<svg width=\"1\" height=\"1\"><style>." + longClass + "{stroke:#f00}</style>" + repeated("<line ") +
                            "<line class=\"" + longClass + "\"/></svg>", false},
        {"xaml paths", "<Canvas Name=\"Layer_2\" Width=\"1\" Height=\"1\">" + repeated("<Path ") + "<Path Figures=\"" + longPath + "\"/>",
         true},
        {"xaml polylines", "<Canvas Name=\"Layer_2\" Width=\"1\" Height=\"1\">" + repeated("<Polyline ") + "<Polyline Points=\"" +
                               longPoints + "\"/>", true},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        // Changing a tag or a share above can push a file past the limit, and the case would then
        // no longer measure the work done on an accepted file.
        ASSERT_LE(c.file.size(), kMaxIconFileBytes) << c.what;
        const std::string path = dir.write("hostile", c.file);
        // The limits are set in a child because they hold for a whole process, and a lowered hard
        // limit cannot be raised again without privileges. The address space limit is left out
        // under AddressSanitizer, which reserves far more than 2 GiB for itself.
        const std::string result = test::inChild([&] {
            // CPU seconds rather than elapsed time, so a busy machine does not fail the test.
            const rlimit cpu{20, 20};
            ::setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__)
            // Copies per element would need gigabytes.
            const rlimit space{rlim_t{2} << 30, rlim_t{2} << 30};
            ::setrlimit(RLIMIT_AS, &space);
#endif
            VectorIcon icon;
            // Reaching a bound on the data must not turn into a failed read: the file still has to
            // give an icon.
            if (!(c.xaml ? readXamlIcon(path, icon) : readSvgIcon(path, icon))) return std::string("failed");
            // Summed over all shapes, since many shapes with a modest copy each would pass a check
            // made per shape.
            size_t kept = 0;
            for (const VectorShape& s : icon.shapes) kept += s.pathData.size() + s.points.size();
            return kept <= kMaxIconDataUnits ? std::string("ok") : "kept " + std::to_string(kept);
        });
        // A failed case lets the remaining ones run, and the text says whether the read failed or
        // how much was kept.
        EXPECT_EQ(result, "ok") << c.what;
    }
}

}  // namespace
}  // namespace sorvanta::icons
