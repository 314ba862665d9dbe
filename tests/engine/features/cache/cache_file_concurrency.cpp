// A cache file of several read blocks, read ahead and checksummed on a
// second thread while the entries are parsed, into a table whose memory a
// third thread provides ahead of the parser: it must read back whole (a path
// longer than a block included) into a table that goes on taking entries,
// and a damaged byte anywhere (the magic, first block, a record cut by a
// block's end, the last checksummed byte) must still reject it, stopping the
// reader wherever it is. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "engine/features/cache/cache_file.h"
#include "engine/features/cache/cache_location.h"
#include "support/user_folders.h"

namespace sorvanta {
namespace {

std::optional<IndexSnapshot> parse(const std::string& bytes) {
    return parseCacheBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), u"C", true, false);
}

TEST(CacheFileLarge, ReadsBackWholeAndRejectsADamagedByteAnywhere) {
    test::testUserFolders();
    // About 20 MB: entries of about 270 bytes, some with wide paths, and one
    // path of 1.4 MB; enough entries for the memory to be provided apart.
    IndexStore store;
    {
        DriveScan scan;
        for (uint64_t frn = 1; frn <= 70000; ++frn) {
            std::u16string path = u"/home/user/projects/" + std::u16string(80, u'a' + frn % 26) + u"/f" +
                                  (frn % 97 == 0 ? u"\u65e5" : u"") + u".txt";
            scan.entries.append(frn, frn / 2, path, u"txt", false, 3, {frn, 1, 2, 3});
            if (frn == 6000) scan.entries.append(20000, 1, u"/" + std::u16string(700000, u'l'), u"", false, 3, {});
        }
        std::unique_lock lock(store.lock);
        installDriveScan(store, std::move(scan));
    }
    std::string bytes;
    {
        std::shared_lock lock(store.lock);
        ASSERT_TRUE(writeCacheFile(store, {u"C", true, false, 0, 0}));
        std::ifstream in(cachePath(u"C", true, false), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 3u << 20);

    auto snapshot = readCacheFile(u"C", true, false);
    ASSERT_TRUE(snapshot.has_value());
    ASSERT_EQ(snapshot->scan.entries.size(), store.entries.size());
    for (size_t i = 0; i < store.entries.size(); ++i) {
        ASSERT_EQ(snapshot->scan.entries.entry(i), store.entries.entry(i)) << i;
    }
    // The restored table was sized for the file and its spare room handed
    // back: entries added later (live updates) go past that room.
    EntryTable& restored = snapshot->scan.entries;
    for (uint64_t frn = 100001; frn <= 130000; ++frn) {
        restored.append(frn, 1, u"/added/" + std::u16string(90, u'b' + frn % 20), u"", false, 3);
    }
    for (size_t i = 0; i < store.entries.size(); ++i) {
        ASSERT_EQ(restored.entry(i), store.entries.entry(i)) << i;
    }
    EXPECT_EQ(restored.path(restored.size() - 1).toU16(), u"/added/" + std::u16string(90, u'b' + 130000 % 20));

    const size_t block = size_t{1} << 20;
    for (size_t at : {size_t{0}, size_t{100}, block - 1, block, 2 * block + 7, bytes.size() - 17, bytes.size() - 1}) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        EXPECT_FALSE(parse(damaged)) << "byte " << at;
    }
    EXPECT_FALSE(parse(bytes.substr(0, bytes.size() / 2)));
    EXPECT_TRUE(parse(bytes.substr(0, bytes.size() - 16)));  // without its trailer: whole by the format's rules
}

}  // namespace
}  // namespace sorvanta
