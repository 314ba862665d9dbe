// The icon set: candidate folders in their order, the pair rule of the
// category icons, the XAML second choices, missing and broken files, and
// the accent colour, with real files in temporary folder trees.
#include "icons/icon_set.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace sorvanta::icons {
namespace {

// A readable picture whose width tells where it came from.
std::string svg(int size) {
    return "<svg viewBox=\"0 0 " + std::to_string(size) + " " + std::to_string(size) +
           "\"><circle cx=\"5\" cy=\"5\" r=\"4\" fill=\"#00AA00\"/></svg>";
}
std::string xaml(int size) {
    return "<Canvas Name=\"Layer_2\" Width=\"" + std::to_string(size) + "\" Height=\"" + std::to_string(size) +
           "\"><Rectangle Canvas.Left=\"1\" Canvas.Top=\"1\" Width=\"4\" Height=\"4\" Fill=\"#FF2196F3\"/></Canvas>";
}

class IconSetTest : public testing::Test {
protected:
    test::TempDir root;
    // The executable's folder E is root/a/b/c: P1 = root/a/b, P2 = root/a,
    // P3 = root.
    std::filesystem::path executable() const { return root / "a/b/c"; }
    void put(const std::string& level, const std::string& folder, const std::string& name, const std::string& text) {
        root.write((level.empty() ? std::string() : level + "/") + "user interface/" + folder + "/" + name, text);
    }
    static float width(const std::optional<VectorIcon>& icon) { return icon ? icon->width : -1; }
};

TEST_F(IconSetTest, FilesFromTheGrandparentAndTheOrderOfFolders) {
    root.mkdir("a/b/c");
    for (const char* name : {"Sorvanta.svg", "video.svg", "video active .svg", "image.svg", "image active.svg"})
        put("a", "logos/SVG", name, svg(24));
    put("a", "buttons/xaml", "computer.xaml", xaml(16));
    // The parent comes before the grandparent, and the executable's own
    // folder before both.
    put("a/b", "logos/SVG", "Sorvanta.svg", svg(30));
    put("a/b/c", "buttons/xaml", "computer.xaml", xaml(20));
    // The great-grandparent's folders without the last level come last.
    put("", "buttons", "folder.xaml", xaml(18));

    IconSet set;
    loadIconSet(set, executable());
    EXPECT_EQ(width(set.logo), 30);
    EXPECT_EQ(width(set.computer), 20);
    EXPECT_EQ(width(set.folder), 18);
    EXPECT_TRUE(set.categories[0].loaded());
    EXPECT_EQ(width(set.categories[0].normal), 24);
    EXPECT_TRUE(set.categories[6].loaded());
    EXPECT_FALSE(set.categories[1].loaded());

    // A later load starts from nothing; an unknown executable changes nothing.
    loadIconSet(set, root / "elsewhere/x/y");
    EXPECT_FALSE(set.logo.has_value());
    set.logo = VectorIcon{};
    loadIconSet(set, {});
    EXPECT_TRUE(set.logo.has_value());
}

TEST_F(IconSetTest, PairsAndSecondChoices) {
    root.mkdir("a/b/c");
    // Video: no active SVG anywhere (a name without the blank does not
    // count), so the XAML pair beside the executable is used.
    put("a/b/c", "logos/SVG", "video.svg", svg(24));
    put("a/b/c", "logos/SVG", "video active.svg", svg(24));
    put("a/b/c", "logos/XAML", "video.svg", xaml(12));
    put("a/b/c", "logos/XAML", "video active .svg", xaml(12));
    // Audio: a pair split over two folders is no pair.
    put("a/b/c", "logos/SVG", "audio.svg", svg(24));
    put("a/b", "logos/SVG", "audio active.svg", svg(24));
    // Document: a broken active file in the first folder, a good pair later.
    put("a/b/c", "logos/SVG", "document.svg", svg(24));
    put("a/b/c", "logos/SVG", "document active.svg", "<svg viewBox=\"0 0 24 24\"><g/></svg>");
    put("a", "logos/SVG", "document.svg", svg(26));
    put("a", "logos/SVG", "document active.svg", svg(26));
    // Logo: an SVG with no shapes, then the misspelt XAML name.
    put("a/b/c", "logos/SVG", "Sorvanta.svg", "<svg viewBox=\"0 0 24 24\"></svg>");
    put("a/b", "logos/XAML", "Sorvnta.xaml", xaml(22));

    IconSet set;
    loadIconSet(set, executable());
    EXPECT_TRUE(set.categories[0].loaded());
    EXPECT_EQ(width(set.categories[0].active), 12);
    EXPECT_FALSE(set.categories[1].loaded());
    EXPECT_EQ(width(set.categories[3].active), 26);
    EXPECT_EQ(width(set.logo), 22);
    EXPECT_FALSE(set.computer.has_value());
}

// Installed, the executable lies in <prefix>/bin and its pictures under
// <prefix>/share: that folder is tried after every other one.
TEST_F(IconSetTest, InstalledFolderComesLast) {
    const std::filesystem::path bin = root.mkdir("x/usr/bin");  // P3 = root
    const std::filesystem::path installed = installedPicturesFolder(bin);
    const std::string prefix = root / "x/usr/";
    ASSERT_EQ(installed.string().compare(0, prefix.size(), prefix), 0) << installed;
    ASSERT_EQ(installed.filename(), "user interface");
    const std::string relative = installed.lexically_relative(root.path()).string();
    for (const char* name : {"Sorvanta.svg", "image.svg", "image active.svg"}) root.write(relative + "/logos/SVG/" + name, svg(40));
    root.write(relative + "/buttons/xaml/computer.xaml", xaml(40));
    root.write(relative + "/logos/XAML/folder.svg", xaml(41));
    root.write(relative + "/logos/XAML/folder active.svg", xaml(41));
    put("", "logos", "Sorvanta.svg", svg(33));  // P3's own "logos" still wins

    IconSet set;
    loadIconSet(set, bin);
    EXPECT_EQ(width(set.logo), 33);
    EXPECT_EQ(width(set.computer), 40);
    EXPECT_EQ(width(set.categories[6].active), 40);
    EXPECT_EQ(width(set.categories[5].normal), 41);
    EXPECT_FALSE(set.folder.has_value());
}

TEST_F(IconSetTest, NoFilesLeaveEverySlotEmpty) {
    root.mkdir("a/b/c");
    put("a/b/c", "logos/SVG", "Sorvanta.svg", "not a picture");
    IconSet set;
    loadIconSet(set, executable());
    EXPECT_FALSE(set.logo || set.computer || set.folder);
    for (const CategoryIcons& c : set.categories) EXPECT_FALSE(c.loaded());
}

TEST(IconAccent, FirstColouredShapeOrThePalette) {
    VectorShape greyFilled;
    greyFilled.filled = true;
    greyFilled.fillColor = 0x00AA00;
    VectorShape blueStroke;
    blueStroke.strokeColor = 0xFF0000;
    VectorShape greyStroke;
    struct Case {
        std::vector<VectorShape> shapes;
        Colour accent;
    };
    const Case cases[] = {
        {{greyFilled, blueStroke}, 0x00AA00},
        {{greyStroke, blueStroke}, 0xFF0000},
        {{greyStroke}, 0xFF5678},
        {{}, 0xFF5678},
    };
    for (const Case& c : cases) {
        VectorIcon icon;
        icon.width = icon.height = 24;
        icon.shapes = c.shapes;
        EXPECT_EQ(accentColour(&icon), c.accent);
    }
    EXPECT_EQ(accentColour(nullptr), 0xFF5678u);
}

}  // namespace
}  // namespace sorvanta::icons
