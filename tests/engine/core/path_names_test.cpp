/*
 * Checks the pure path and time helpers on fixed inputs, with no file system access.
 */
#include "engine/core/path_names.h"

#include <gtest/gtest.h>

namespace sorvanta {
namespace {

TEST(PathNames, ExtensionOf) {
    // A dot that leads the name or ends it gives no extension; otherwise the text after the last
    // dot counts, so "archive.tar.gz" gives "gz".
    const struct {
        std::u16string name, extension;
    } cases[] = {
        {u".gitignore", u""},        {u"archive.tar.gz", u"gz"}, {u"report.", u""},
        {u"Photo.JPG", u"jpg"},      {u"README", u""},           {u"a.B.TxT", u"txt"},
        {u"\u00c9t\u00e9.\u00c9X", u"\u00c9x"},  // only A to Z are folded
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(extensionOf(c.name), c.extension);
}

TEST(PathNames, NameOfTakesTheTextAfterTheLastSlash) {
    EXPECT_EQ(nameOf(u"/usr/lib/libc.so"), u"libc.so");
    // A backslash is an ordinary character of a name.
    EXPECT_EQ(nameOf(u"/srv/a\\b.txt"), u"a\\b.txt");
    EXPECT_EQ(nameOf(u"C:\\dir\\file.txt"), u"C:\\dir\\file.txt");
    EXPECT_EQ(nameOf(u"plain"), u"plain");
    EXPECT_EQ(nameOf(u"/dir/"), u"");
    EXPECT_EQ(extensionOf(nameOf(u"/srv/x.d\\b")), u"d\\b");
}

TEST(PathNames, FileTimeToUnix) {
    EXPECT_EQ(fileTimeToUnix(0), 0);
    // Times before 1970 clamp to 0 instead of wrapping in unsigned arithmetic.
    EXPECT_EQ(fileTimeToUnix(116444736000000000ull - 1), 0);
    EXPECT_EQ(fileTimeToUnix(116444736000000000ull), 0);
    // 15,000,000 ticks of 100 ns past the epoch are 1.5 s, cut to 1.
    EXPECT_EQ(fileTimeToUnix(116444736015000000ull), 1);
    EXPECT_EQ(fileTimeToUnix(116444736019999999ull), 1);
    EXPECT_EQ(fileTimeToUnix(~0ull), 1833029933770);
}

TEST(PathNames, JoinPathAddsOneSeparator) {
    // The root already ends in a slash, so none is added.
    EXPECT_EQ(joinPath(u"/", u"etc"), u"/etc");
    EXPECT_EQ(joinPath(u"/home", u"me"), u"/home/me");
    EXPECT_EQ(joinPath(u"", u"x"), u"x");
}

}  // namespace
}  // namespace sorvanta
