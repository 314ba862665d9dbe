// The second line's sizes and dates, read from real files, and the detail
// the list shows for each selector.
#include "app/item_metadata.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "app/main_window.h"
#include "qt_printers.h"
#include "support/temp_dir.h"

namespace sorvanta::app {
namespace {

// The unit is chosen before the number is rounded: 1048575 is one byte short of 1 MB, so it stays
// in KB and 1023.999 prints as "1024.0 KB". Plain bytes carry no decimal. TB is the largest unit,
// so UINT64_MAX, about 2^64 / 2^40, prints as 16777216.0 TB.
TEST(ItemMetadata, SizesInPowersOf1024) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},          {1023, "1023 B"},       {1024, "1.0 KB"},          {1536, "1.5 KB"},
        {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}, {1099511627776ull * 3 / 2, "1.5 TB"},
        {UINT64_MAX, "16777216.0 TB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(formatFileSize(bytes), text) << bytes;
}

TEST(ItemMetadata, DatesInLocalTimeToTheMinute) {
    const char* old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv; afterwards `old` serves
    // only as a null test.
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(formatFileTime(std::nullopt), "-");
    EXPECT_EQ(formatFileTime(0), "1970-01-01 00:00");  // a time like any other
    // This moment is 22:14:19 UTC, so the seconds are dropped and not rounded.
    EXPECT_EQ(formatFileTime(1700000059), "2023-11-14 22:14");
    EXPECT_EQ(formatFileTime(-86400), "1969-12-31 00:00");
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    // Kolkata is 5:30 ahead of UTC, which moves the same moment past midnight to the next date.
    EXPECT_EQ(formatFileTime(1700000059), "2023-11-15 03:44");
    // A TZ that was unset is removed again, since an empty value is a different setting.
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST(ItemMetadata, ReadFromTheFileSystem) {
    test::TempDir dir;
    const QString file = QString::fromStdString(dir.write("a.bin", std::string(1536, 'x')));
    const ItemMetadata f = readItemMetadata(file, false);
    EXPECT_EQ(f.sizeText, "1.5 KB");
    // Sixteen characters is the length of "2023-11-14 22:14", so a date was formatted and not the
    // "-" placeholder.
    EXPECT_EQ(f.modifiedText.size(), 16);
    EXPECT_EQ(f.changedText, f.modifiedText);
    const ItemMetadata d = readItemMetadata(QString::fromStdString(dir.path()), true);
    EXPECT_EQ(d.sizeText, "-");
    EXPECT_NE(d.modifiedText, "-");
    // A file last changed at the start of 1970 has that date.
    const std::string epoch = dir.write("epoch.txt");
    const timespec times[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, epoch.c_str(), times, 0), 0);
    // Compared only with "-", because the local zone decides which date and hour time 0 prints as.
    EXPECT_NE(readItemMetadata(QString::fromStdString(epoch), false).modifiedText, "-");
    const ItemMetadata gone = readItemMetadata(QString::fromStdString(dir / "gone.txt"), false);
    // A missing file has an empty size, while a folder has "-", so the two cases stay
    // distinguishable.
    EXPECT_TRUE(gone.sizeText.isEmpty());
    EXPECT_EQ(gone.createdText, "-");
    EXPECT_EQ(gone.modifiedText, "-");
    EXPECT_EQ(gone.changedText, "-");
}

TEST(ItemMetadata, TheDetailLineFollowsTheSelector) {
    ResultsModel model;
    ResultRow row;
    row.name = "a&b.txt";
    row.extensionText = "txt";
    row.folder = "/srv";
    row.sizeText = "1 B";
    row.createdText = "c";
    row.modifiedText = "m";
    row.changedText = "m2";
    model.setRows({row});
    const QModelIndex i = model.index(0);
    EXPECT_EQ(i.data().toString(), "a&b.txt");
    // Selectors 2 and 6 both give the folder; the other values are distinct, so a mixed-up field
    // shows.
    const char* expected[] = {"txt", "1 B", "/srv", "c", "m", "m2", "/srv"};
    for (int j = 0; j < 7; ++j) {
        model.setDetailSelector(j);
        EXPECT_EQ(i.data(ResultsModel::detailRole).toString(), expected[j]) << j;
    }
}

}  // namespace
}  // namespace sorvanta::app
