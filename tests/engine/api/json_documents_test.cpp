/*
 * Compares what the JSON writers produce with literal text, mostly whole documents byte for byte,
 * so key order, number format and the absence of spaces are all fixed here. Input is built in
 * memory, with names and paths as UTF-16 that must come out as escaped UTF-8. An empty list gives
 * "[]", and fields left at their defaults are still written. The locale test changes process-wide
 * settings and puts them back before it checks anything.
 */
#include "engine/api/json_documents.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "support/temp_dir.h"

namespace sorvanta {
namespace {

// Gives the escaped content alone: appendEscaped() adds no surrounding quotes, so empty input
// stays empty.
std::string escaped(std::u16string_view text) {
    std::string out;
    appendEscaped(out, text);
    return out;
}

TEST(JsonDocuments, EscapingTable) {
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"a\"b", "a\\\"b"},
        {u"C:\\a", "C:\\\\a"},
        {u"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {u"x\x1Fy", "x\\u001fy"},
        {u"\x1B", "\\u001b"},
        {std::u16string(1, u'\0') + u"z", "\\u0000z"},
        {u"\x0B", "\\u000b"},
        {u"/home/a\x7F", "/home/a\x7F"},
        {u"caf\u00E9", "caf\xC3\xA9"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"a" + std::u16string(1, char16_t(0xD800)) + u"b", "a\xEF\xBF\xBD" "b"},
        {std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
        // A byte of a name that is not UTF-8, as \udcxx, with escapes and text around it.
        {u"a\xDC80" u"b\"\xDCFF" u"\u00E9\n", "a\\udc80b\\\"\\udcff\xC3\xA9\\n"},
        {u"\U00010080", "\xF0\x90\x82\x80"},  // D800 DC80 is a pair, not a byte
        {u"\xD800" u"\xDC80" u"\xDC80", "\xF0\x90\x82\x80\\udc80"},
        {u"", ""},
        {u"plain text", "plain text"},
    };
    for (const auto& c : cases) EXPECT_EQ(escaped(c.in), c.out);

    // Narrow values are taken as they are and escaped by byte alike.
    std::string narrow = "pre|";
    // The text already in the string must stay in front untouched, since the function appends. The
    // slash is not escaped.
    appendEscaped(narrow, std::string_view("q\"\\\x01\xC3\xA9/"));
    EXPECT_EQ(narrow, "pre|q\\\"\\\\\\u0001\xC3\xA9/");
}

TEST(JsonDocuments, SearchResults) {
    EXPECT_EQ(writeSearchResults({}), "[]");

    // The limits of the 64-bit fields must come out as exact integers: the largest size is above
    // the signed range, and a detour through double would round it.
    SearchHit file;
    file.name = u"r\u00E9sum\u00E9 \"v2\".txt";
    file.path = u"/home/me/r\u00E9sum\u00E9 \"v2\".txt";
    file.extension = u"txt";
    file.size = std::numeric_limits<uint64_t>::max();
    file.createdUnix = -86400;
    file.modifiedUnix = std::numeric_limits<int64_t>::min();
    file.changedUnix = std::numeric_limits<int64_t>::max();
    file.category = 3;
    // Extension, size and dates are left unset and must appear as "" and 0 rather than be omitted.
    SearchHit folder;
    folder.name = u"docs";
    folder.path = u"/home/me/docs";
    folder.isDirectory = true;
    folder.category = 5;
    EXPECT_EQ(writeSearchResults({file, folder}),
              "[{\"name\":\"r\xC3\xA9sum\xC3\xA9 \\\"v2\\\".txt\",\"path\":\"/home/me/r\xC3\xA9sum\xC3\xA9 \\\"v2\\\".txt\","
              "\"extension\":\"txt\",\"size\":18446744073709551615,\"createdUnix\":-86400,"
              "\"modifiedUnix\":-9223372036854775808,\"changedUnix\":9223372036854775807,"
              "\"isDirectory\":false,\"category\":3},"
              "{\"name\":\"docs\",\"path\":\"/home/me/docs\",\"extension\":\"\",\"size\":0,\"createdUnix\":0,"
              "\"modifiedUnix\":0,\"changedUnix\":0,\"isDirectory\":true,\"category\":5}]");

    // The value must be written as a number, not as a character. The brace in the searched text
    // also fixes category as the last key.
    SearchHit oddCategory;
    oddCategory.category = 255;
    EXPECT_NE(writeSearchResults({oddCategory}).find("\"category\":255}"), std::string::npos);
}

TEST(JsonDocuments, DuplicateGroups) {
    EXPECT_EQ(writeDuplicateGroups({}), "[]");

    DuplicateGroup group;
    group.groupId = "00000000000003e8-0123456789abcdef-0000002a";
    group.size = 1000;
    group.totalBytes = 3000;
    // Deliberately different from the two files listed below: the count is written from this
    // field, not taken from the length of the list. The second group shows the same with a count
    // of 2 and no files.
    group.fileCount = std::numeric_limits<uint32_t>::max();
    // Values run name, path, size, created, modified. The tab must be escaped in both name and
    // path, and a date before 1970 keeps its minus sign.
    group.files = {{u"a.bin", u"/d/a.bin", 1000, 10, -5}, {u"b\tc.bin", u"/d/b\tc.bin", 1000, 0, 0}};
    DuplicateGroup empty;
    empty.groupId = "x";
    empty.size = 1;
    empty.totalBytes = 2;
    empty.fileCount = 2;
    EXPECT_EQ(writeDuplicateGroups({group, empty}),
              "[{\"groupId\":\"00000000000003e8-0123456789abcdef-0000002a\",\"size\":1000,\"totalBytes\":3000,"
              "\"fileCount\":4294967295,\"files\":["
              "{\"name\":\"a.bin\",\"path\":\"/d/a.bin\",\"size\":1000,\"createdUnix\":10,\"modifiedUnix\":-5},"
              "{\"name\":\"b\\tc.bin\",\"path\":\"/d/b\\tc.bin\",\"size\":1000,\"createdUnix\":0,\"modifiedUnix\":0}]},"
              "{\"groupId\":\"x\",\"size\":1,\"totalBytes\":2,\"fileCount\":2,\"files\":[]}]");
}

TEST(JsonDocuments, DuplicateScanStatus) {
    // The percentage is scanned against total with two decimals: 4217 of 10000 gives 42.17 and 1
    // of 3 gives 33.33. A total of 0 gives 0.00 instead of a division by zero. In the last case
    // scanned * 100 would wrap in 64-bit arithmetic, yet the answer must still be 100.00.
    const struct {
        DuplicateScanStatus status;
        std::string json;
    } cases[] = {
        {{}, "{\"running\":false,\"cancelRequested\":false,\"scannedFiles\":0,\"totalFiles\":0,\"groupsFound\":0,"
             "\"progressPercent\":0.00}"},
        // The total is unknown yet while files are already counted.
        {{true, false, 7, 0, 0}, "{\"running\":true,\"cancelRequested\":false,\"scannedFiles\":7,\"totalFiles\":0,"
                                 "\"groupsFound\":0,\"progressPercent\":0.00}"},
        {{true, true, 4217, 10000, 3}, "{\"running\":true,\"cancelRequested\":true,\"scannedFiles\":4217,"
                                       "\"totalFiles\":10000,\"groupsFound\":3,\"progressPercent\":42.17}"},
        {{false, false, 1, 3, 0}, "{\"running\":false,\"cancelRequested\":false,\"scannedFiles\":1,\"totalFiles\":3,"
                                  "\"groupsFound\":0,\"progressPercent\":33.33}"},
        // More scanned than the total (the total was read earlier) stays at 100.
        {{false, false, 12, 10, 1}, "{\"running\":false,\"cancelRequested\":false,\"scannedFiles\":12,"
                                    "\"totalFiles\":10,\"groupsFound\":1,\"progressPercent\":100.00}"},
        {{false, false, UINT64_MAX, UINT64_MAX, UINT64_MAX},
         "{\"running\":false,\"cancelRequested\":false,\"scannedFiles\":18446744073709551615,"
         "\"totalFiles\":18446744073709551615,\"groupsFound\":18446744073709551615,\"progressPercent\":100.00}"},
    };
    for (const auto& c : cases) EXPECT_EQ(writeDuplicateScanStatus(c.status), c.json);
}

// The desktop runs with the user's locale; a decimal comma would break the
// document.
TEST(JsonDocuments, ProgressIgnoresTheNumericLocale) {
    test::TempDir dir;
    // Builds the locale inside the temporary directory, so the test needs no German locale
    // installed, only localedef and its sources. Without them it is skipped, not failed.
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE (package locales)";
    // Must be set before setlocale(), because glibc searches this directory for a folder with the
    // locale's name.
    setenv("LOCPATH", dir.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    char probe[16];
    // Formats 0.5 under the new locale as proof: had the switch no effect, the check on the
    // document would pass without testing anything.
    std::snprintf(probe, sizeof probe, "%.2f", 0.5);
    const std::string json = writeDuplicateScanStatus({true, false, 4217, 10000, 3});
    // Both results are already captured, so the locale and the environment are restored before the
    // checks and later tests run as usual whether these pass or fail.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    EXPECT_STREQ(probe, "0,50");  // the locale is really in effect
    EXPECT_NE(json.find("\"progressPercent\":42.17}"), std::string::npos) << json;
}

TEST(JsonDocuments, DriveList) {
    EXPECT_EQ(writeDriveList({}), "[]");
    // The last member of each drive, empty here, has no key in the document. A drive with no known
    // filesystem keeps the key with an empty string.
    const std::vector<DriveInfo> drives = {
        {u"C", u"/", u"ext4", u"fixed", false, false, {}},
        {u"D", u"/mnt/win", u"NTFS", u"fixed", true, true, {}},
        {u"E", u"/media/x", u"", u"unknown", false, false, {}},
    };
    EXPECT_EQ(writeDriveList(drives),
              "[{\"letter\":\"C\",\"path\":\"/\",\"filesystem\":\"ext4\",\"driveType\":\"fixed\",\"isNtfs\":false,"
              "\"canOpenVolume\":false},"
              "{\"letter\":\"D\",\"path\":\"/mnt/win\",\"filesystem\":\"NTFS\",\"driveType\":\"fixed\",\"isNtfs\":true,"
              "\"canOpenVolume\":true},"
              "{\"letter\":\"E\",\"path\":\"/media/x\",\"filesystem\":\"\",\"driveType\":\"unknown\",\"isNtfs\":false,"
              "\"canOpenVolume\":false}]");
}

TEST(JsonDocuments, VolumeEntries) {
    EXPECT_EQ(writeVolumeEntries({}), "[]");
    // On Linux a backslash is an ordinary character in a file name, not a separator, so it stays
    // in name and path and is only doubled by the escaping.
    EXPECT_EQ(writeVolumeEntries({{u"etc", u"/etc", true}, {u"a\\b", u"/etc/a\\b", false}}),
              "[{\"name\":\"etc\",\"path\":\"/etc\",\"isDirectory\":true},"
              "{\"name\":\"a\\\\b\",\"path\":\"/etc/a\\\\b\",\"isDirectory\":false}]");
}

}  // namespace
}  // namespace sorvanta
