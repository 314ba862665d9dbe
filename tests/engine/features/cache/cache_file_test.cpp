#include "engine/features/cache/cache_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "engine/core/engine_state.h"
#include "engine/core/last_error.h"
#include "engine/features/cache/cache_checksum.h"
#include "engine/features/cache/cache_location.h"
#include "engine/features/indexing/drive_list.h"
#include "platform/text_encoding.h"
#include "sorvanta/engine.h"
#include "support/in_child.h"
#include "support/user_folders.h"

namespace sorvanta {
namespace {

namespace fs = std::filesystem;

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<IndexSnapshot> parse(const std::string& bytes, std::u16string_view letter = u"C",
                                   bool includeDirectories = true, bool allDrives = false) {
    return parseCacheBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), letter,
                           includeDirectories, allDrives);
}

// A store holding a single drive's index with the cases that matter for the
// format: narrow and wide paths (one beyond Latin-1, one with a surrogate
// pair), sizes and times, every field non-zero somewhere, and a folder table.
void fillSampleStore(IndexStore& store, std::u16string_view rootPath = u"/") {
    DriveScan scan;
    scan.rootFrn = 5;
    scan.rootPath = std::u16string(rootPath);
    scan.entries.append(7, 5, u"/home", u"", true, 5);
    scan.entries.append(8, 7, u"/home/r\u00e9sum\u00e9.DOCX", u"docx", false, 3, {123456789, 1600000000, 1700000000, 1700000001});
    scan.entries.append(9, 7, u"/home/\u65e5\u672c\U0001F600.mp4", u"mp4", false, 0, {1, -5, 0, 0});
    scan.entries.append(0xFFFFFFFFFFFFFFFFull, 0, u"/x", u"", false, 200);
    scan.directories[5] = {5, u"", true};
    scan.directories[7] = {5, u"home", true};
    std::unique_lock lock(store.lock);
    installDriveScan(store, std::move(scan));
}

class CacheFile : public ::testing::Test {
protected:
    void SetUp() override {
        folders_ = &test::testUserFolders();
        std::error_code ignored;
        fs::remove_all(folders_->cacheFolder(), ignored);
    }
    std::string fileOf(std::u16string_view letter, bool includeDirectories, bool allDrives) const {
        return folders_->cacheFolder() + "/" + cacheFileName(letter, includeDirectories, allDrives);
    }
    // The bytes a sample index is saved as (with the checksum trailer).
    std::string sampleBytes() {
        IndexStore store;
        fillSampleStore(store);
        EXPECT_TRUE(writeCacheFile(store, {u"C", true, false, 42, 4242}));
        return readBytes(fileOf(u"C", true, false));
    }
    const test::UserFolders* folders_ = nullptr;
};

TEST(CacheLocation, FileNamesFollowTheConfiguration) {
    EXPECT_EQ(cacheFileName(u"C", true, false), "index-C-with-dirs.bin");
    EXPECT_EQ(cacheFileName(u"D", false, false), "index-D-files-only.bin");
    EXPECT_EQ(cacheFileName(u"C", true, true), "index-all-drives-with-dirs.bin");
    EXPECT_EQ(cacheFileName(u"Q", false, true), "index-all-drives-files-only.bin");
}

TEST(CacheLocation, FolderComesFromTheXdgCacheHomeWhenAbsolute) {
    const test::UserFolders& folders = test::testUserFolders();
    EXPECT_EQ(cacheDirectory(), folders.cacheHome + "/Sorvanta/Cache");
    EXPECT_EQ(cachePath(u"E", true, false), folders.cacheHome + "/Sorvanta/Cache/index-E-with-dirs.bin");

    // A relative value is ignored, as the XDG rules say: ~/.cache instead.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("XDG_CACHE_HOME", "relative/cache", 1);
    setenv("HOME", folders.base.c_str(), 1);
    const std::string fallback = cacheDirectory();
    setenv("XDG_CACHE_HOME", folders.cacheHome.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(fallback, folders.base + "/.cache/Sorvanta/Cache");
}

TEST(CacheChecksum, MatchesTheReferenceValuesWhateverTheSplit) {
    auto digestOf = [](const std::string& bytes, size_t piece) {
        StreamChecksum sum;
        for (size_t at = 0; at < bytes.size(); at += piece) sum.update(bytes.data() + at, std::min(piece, bytes.size() - at));
        return sum.digest();
    };
    std::string ramp;
    for (int copy = 0; copy < 3; ++copy) {
        for (int b = 0; b < 256; ++b) ramp.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(StreamChecksum().digest(), 0xEF46DB3751D8E999ull);
    for (size_t piece : {1, 3, 31, 32, 33, 1000}) {
        EXPECT_EQ(digestOf("abc", piece), 0x44BC2CF5AD770999ull);
        EXPECT_EQ(digestOf(ramp, piece), 0x8E03C838C596036Full) << piece;
    }
}

TEST_F(CacheFile, RoundTripKeepsEveryField) {
    IndexStore store;
    fillSampleStore(store);
    ASSERT_TRUE(writeCacheFile(store, {u"C", true, false, 42, -7}));

    const auto snapshot = readCacheFile(u"C", true, false);
    ASSERT_TRUE(snapshot.has_value());
    const DriveScan& scan = snapshot->scan;
    ASSERT_EQ(scan.entries.size(), store.entries.size());
    for (size_t i = 0; i < scan.entries.size(); ++i) EXPECT_EQ(scan.entries.entry(i), store.entries.entry(i)) << i;
    EXPECT_EQ(scan.directories, store.directories);
    EXPECT_EQ(scan.rootFrn, 5u);
    EXPECT_EQ(scan.rootPath, u"/");
    EXPECT_EQ(scan.journalId, 42u);
    EXPECT_EQ(scan.nextUsn, -7);
    EXPECT_FALSE(scan.journalActive);  // never recorded on this platform
    EXPECT_EQ(snapshot->driveLetter, u"C");
    EXPECT_TRUE(snapshot->includeDirectories);
    EXPECT_FALSE(snapshot->allDrives);

    // Private to the user, and nothing but the file itself is left behind.
    struct stat st {};
    ASSERT_EQ(stat(fileOf(u"C", true, false).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(folders_->cacheFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folders_->cacheFolder()), {}), 1);
}

// The reader remembers extension ids by their stored bytes, compared as two
// words with everything past the extension's end masked off: extensions that
// share a prefix, differ only in their last unit or only after the 16th
// byte, or contain a zero unit must each keep their own id.
TEST_F(CacheFile, EveryEntryKeepsItsOwnExtension) {
    const std::u16string extensions[] = {
        u"",         u"a",         u"A",          u"ab",        u"abc",       u"abd",        u"abcd",
        u"abcdefg",  u"abcdefgh",  u"abcdefgi",   u"abcdefghi", u"abcdefghij", u"abcdefghiX", u"abcdefghiY",
        std::u16string(u"a\0", 2), u"\u65e5",    u"b",         u"ba",
    };
    DriveScan scan;
    uint64_t frn = 1;
    for (int round = 0; round < 3; ++round) {  // each seen again after the others
        for (const auto& extension : extensions) {
            scan.entries.append(frn, 0, u"/f", extension, false, 3);
            ++frn;
        }
    }
    IndexStore store;
    {
        std::unique_lock lock(store.lock);
        installDriveScan(store, std::move(scan));
    }
    ASSERT_TRUE(writeCacheFile(store, {u"C", true, false, 0, 0}));
    const auto snapshot = readCacheFile(u"C", true, false);
    ASSERT_TRUE(snapshot.has_value());
    const EntryTable& entries = snapshot->scan.entries;
    ASSERT_EQ(entries.size(), store.entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries.extension(i), store.entries.extension(i)) << i;
        EXPECT_EQ(entries.extensionId(i), entries.extensionId(i % std::size(extensions))) << i;
    }
}

TEST_F(CacheFile, EmptyIndexIsAValidFile) {
    IndexStore store;
    ASSERT_TRUE(writeCacheFile(store, {u"D", false, true, 0, 0}));
    const auto snapshot = readCacheFile(u"D", false, true);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_TRUE(snapshot->scan.entries.empty());
    EXPECT_TRUE(snapshot->scan.directories.empty());
}

TEST_F(CacheFile, OnlyTheSameConfigurationIsRead) {
    IndexStore store;
    fillSampleStore(store);
    ASSERT_TRUE(writeCacheFile(store, {u"C", true, true, 0, 0}));  // all drives, asked for drive C
    EXPECT_TRUE(readCacheFile(u"C", true, true));
    EXPECT_FALSE(readCacheFile(u"C", false, true));  // files only reads another file
    EXPECT_FALSE(readCacheFile(u"C", true, false));
    // Same file name for every letter, but the recorded letter differs.
    EXPECT_FALSE(readCacheFile(u"D", true, true));

    // A file moved under another configuration's name is still refused by its flags.
    fs::copy_file(fileOf(u"C", true, true), fileOf(u"C", false, true));
    EXPECT_FALSE(readCacheFile(u"C", false, true));
}

TEST_F(CacheFile, FailedWriteLeavesTheOldFileWhole) {
    const std::string before = sampleBytes();
    IndexStore other;
    {
        platform::AtomicFileWriter writer;
        ASSERT_TRUE(writeCacheContents(other, {u"C", true, false, 0, 0}, writer));
        // interrupted here: never committed
    }
    EXPECT_EQ(readBytes(fileOf(u"C", true, false)), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folders_->cacheFolder()), {}), 1);
    EXPECT_TRUE(readCacheFile(u"C", true, false));
}

TEST_F(CacheFile, EveryTruncationAndAFlippedBitAnywhereIsRejected) {
    const std::string bytes = sampleBytes();
    ASSERT_TRUE(parse(bytes));
    for (size_t length = 0; length < bytes.size(); ++length) {
        // Without its trailer the file is whole, as other writers of the format leave it.
        if (length == bytes.size() - 16) continue;
        EXPECT_FALSE(parse(bytes.substr(0, length))) << "length " << length;
    }
    // One bit in every byte (a different one from byte to byte).
    for (size_t at = 0; at < bytes.size(); ++at) {
        const int bit = static_cast<int>(at % 8);
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
        EXPECT_FALSE(parse(damaged)) << "byte " << at << " bit " << bit;
    }
    EXPECT_FALSE(parse(bytes + std::string(1, '\0')));
    EXPECT_FALSE(parse(bytes + bytes));
}

// A file as a writer without the checksum trailer would make it, by hand.
struct HandFile {
    std::string bytes;
    void u8(uint8_t v) { bytes.push_back(static_cast<char>(v)); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
    }
    void text(std::u16string_view s) {
        u64(s.size());
        for (char16_t c : s) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
    }
    void header(std::u16string_view letter = u"C", uint32_t flags = 1, uint32_t version = 4,
                const char* magic = "SRVT") {
        bytes.append(magic, 4);
        u32(version);
        u32(flags);
        text(letter);
        u64(5);      // rootFrn
        text(u"/");  // rootPath
        u64(0);      // journalId
        u64(0);      // nextUsn
    }
    void entry(uint64_t frn, std::u16string_view path) {
        u64(frn);
        u64(0);
        text(path);
        text(u"txt");
        u8(0);
        u8(3);
        for (int i = 0; i < 4; ++i) u64(0);
    }
    void folder(uint64_t frn, uint64_t parent, std::u16string_view name) {
        u64(frn);
        u64(parent);
        text(name);
        u8(1);
    }
    static HandFile simple(std::u16string_view letter = u"C", uint32_t flags = 1, uint32_t version = 4,
                           const char* magic = "SRVT") {
        HandFile f;
        f.header(letter, flags, version, magic);
        f.u64(1);
        f.entry(1, u"/a.txt");
        f.u64(2);
        f.folder(7, 5, u"first");
        f.folder(7, 5, u"second");
        return f;
    }
};

TEST_F(CacheFile, FileWithoutChecksumTrailerIsReadByTheFormatRules) {
    const auto snapshot = parse(HandFile::simple().bytes);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->scan.entries.size(), 1u);
    EXPECT_EQ(snapshot->scan.entries.entry(0).path, u"/a.txt");
    ASSERT_EQ(snapshot->scan.directories.size(), 1u);
    EXPECT_EQ(snapshot->scan.directories.at(7).name, u"first");  // a repeated frn keeps its first record

    // The same file written by this engine, minus its trailer, is read too.
    const std::string ours = sampleBytes();
    EXPECT_TRUE(parse(ours.substr(0, ours.size() - 16)));
}

TEST_F(CacheFile, HeaderRulesDecide) {
    struct Case {
        const char* what;
        HandFile file;
        std::u16string letter;
        bool includeDirectories, allDrives, accepted;
    };
    const Case cases[] = {
        {"as written", HandFile::simple(), u"C", true, false, true},
        {"letter recorded in lower case", HandFile::simple(u"c"), u"C", true, false, true},
        {"other letter", HandFile::simple(u"D"), u"C", true, false, false},
        {"longer letter", HandFile::simple(u"CC"), u"C", true, false, false},
        {"files-only file for a with-dirs request", HandFile::simple(u"C", 0), u"C", true, false, false},
        {"with-dirs file for a files-only request", HandFile::simple(u"C", 1), u"C", false, false, false},
        {"all-drives file for one drive", HandFile::simple(u"C", 3), u"C", true, false, false},
        {"all-drives file for all drives", HandFile::simple(u"C", 3), u"C", true, true, true},
        {"journal flag", HandFile::simple(u"C", 5), u"C", true, false, true},
        {"version 3", HandFile::simple(u"C", 1, 3), u"C", true, false, false},
        {"version 5", HandFile::simple(u"C", 1, 5), u"C", true, false, false},
        {"other magic", HandFile::simple(u"C", 1, 4, "SRVX"), u"C", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse(c.file.bytes, c.letter, c.includeDirectories, c.allDrives).has_value(), c.accepted);
    }
    EXPECT_TRUE(parse(HandFile::simple(u"C", 5).bytes)->scan.journalActive);
}

TEST_F(CacheFile, CountsAndLengthsOverTheLimitsAreRejected) {
    auto withEntryCount = [](uint64_t count) {
        HandFile f;
        f.header();
        f.u64(count);
        f.entry(1, u"/a");
        f.u64(0);
        return f.bytes;
    };
    EXPECT_TRUE(parse(withEntryCount(1)));
    EXPECT_FALSE(parse(withEntryCount(20000001)));
    EXPECT_FALSE(parse(withEntryCount(20000000)));  // within the limit, but the file is short
    EXPECT_FALSE(parse(withEntryCount((1ull << 32) | 1)));

    auto withFolderCount = [](uint64_t count) {
        HandFile f;
        f.header();
        f.u64(0);
        f.u64(count);
        f.folder(7, 5, u"x");
        return f.bytes;
    };
    EXPECT_TRUE(parse(withFolderCount(1)));
    EXPECT_FALSE(parse(withFolderCount(20000001)));
    EXPECT_FALSE(parse(withFolderCount((1ull << 32) | 1)));

    auto withPathOf = [](uint64_t units, uint64_t declared) {
        HandFile f;
        f.header();
        f.u64(1);
        f.u64(1);
        f.u64(0);
        f.u64(declared);
        f.bytes.append(2 * units, 'a');
        f.text(u"");
        f.u8(0);
        f.u8(3);
        for (int i = 0; i < 4; ++i) f.u64(0);
        f.u64(0);
        return f.bytes;
    };
    // 0x400000 units is the longest string allowed.
    EXPECT_TRUE(parse(withPathOf(0x400000, 0x400000)));
    EXPECT_FALSE(parse(withPathOf(0x400001, 0x400001)));
    EXPECT_FALSE(parse(withPathOf(1, (1ull << 32) | 1)));
}

TEST_F(CacheFile, CutOffFolderTableRejectsTheWholeFile) {
    const std::string bytes = HandFile::simple().bytes;
    EXPECT_FALSE(parse(bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(parse(bytes.substr(0, bytes.size() - 30)));
}

TEST_F(CacheFile, LoadExportRestoresOrEmptiesTheIndex) {
    {
        IndexStore store;
        fillSampleStore(store);
        ASSERT_TRUE(writeCacheFile(store, {u"C", true, false, 0, 0}));
    }
    setLastError("old failure");
    const int64_t revision = vesk_index_revision();
    ASSERT_TRUE(vesk_load_cached_index("c:/", true, false));
    EXPECT_TRUE(vesk_is_index_ready());
    EXPECT_FALSE(vesk_is_indexing());
    EXPECT_EQ(vesk_indexed_file_count(), 4);
    EXPECT_EQ(vesk_index_revision(), revision + 1);
    EXPECT_STREQ(vesk_last_error(), "");
    {
        std::shared_lock lock(indexStore().lock);
        EXPECT_EQ(indexStore().entries.size(), 4u);
        EXPECT_EQ(indexStore().rootPath, u"/");
    }

    EXPECT_FALSE(vesk_load_cached_index("C", false, false));  // no files-only cache
    EXPECT_FALSE(vesk_is_index_ready());
    EXPECT_EQ(vesk_indexed_file_count(), 0);
    EXPECT_STREQ(vesk_last_error(), "");
    std::shared_lock lock(indexStore().lock);
    EXPECT_TRUE(indexStore().entries.empty());
}

// Letters follow the order of mount points, so a mount that comes or goes
// can give a letter to another drive: a drive's cache is used only while
// the drive is mounted where its index was taken.
TEST_F(CacheFile, ACacheIsUsedOnlyWhileItsDriveIsMountedWhereItWas) {
    const auto loads = [](char16_t letter, std::u16string_view rootPath) {
        IndexStore store;
        fillSampleStore(store, rootPath);
        EXPECT_TRUE(writeCacheFile(store, {std::u16string(1, letter), true, false, 0, 0}));
        return vesk_load_cached_index(platform::utf16ToUtf8(std::u16string(1, letter)).c_str(), true, false);
    };
    std::u16string letters;
    for (const DriveInfo& drive : listDrives()) {
        SCOPED_TRACE(platform::utf16ToUtf8(drive.path));
        letters += drive.letter;
        EXPECT_TRUE(loads(drive.letter[0], drive.path));
        EXPECT_FALSE(loads(drive.letter[0], drive.path == u"/" ? u"/elsewhere" : drive.path + u"/elsewhere"));
    }
    ASSERT_NE(letters.find(u'C'), std::u16string::npos);
    const char16_t unused = letters.find(u'Z') == std::u16string::npos ? u'Z' : u'Y';
    EXPECT_FALSE(loads(unused, u"/mnt/gone"));
    // An index that names no root (not made by indexing a drive) is taken.
    EXPECT_TRUE(loads(unused, u""));
    vesk_unload_index();
}

// What loading the cache of drive C (with folders) answers, as a caller sees it.
std::string loadOutcome() {
    setLastError("earlier failure");
    const bool loaded = vesk_load_cached_index("C", true, false);
    return std::string("loaded ") + (loaded ? "yes" : "no") + ", ready " + (vesk_is_index_ready() ? "yes" : "no") +
           ", count " + std::to_string(vesk_indexed_file_count()) + ", error '" + vesk_last_error() + "'";
}

// The bytes this process has read so far, whatever the file or thread.
uint64_t bytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

TEST_F(CacheFile, SomethingElseThanARegularFileIsRefusedAtOnceAsADamagedFileIs) {
    const std::string path = fileOf(u"C", true, false);
    fs::create_directories(folders_->cacheFolder());
    {
        std::ofstream damaged(path, std::ios::binary);
        damaged << HandFile::simple(u"C", 1, 4, "SRVX").bytes;
    }
    const std::string refused = test::inChild(loadOutcome, 60);
    EXPECT_EQ(refused, "loaded no, ready no, count 0, error ''");

    const std::string fifoElsewhere = folders_->base + "/cache-fifo";
    ASSERT_EQ(::mkfifo(fifoElsewhere.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::function<int()> make;
    };
    const Case cases[] = {
        // Opening a FIFO for reading waits for a writer unless told not to.
        {"a FIFO", [&] { return ::mkfifo(path.c_str(), 0600); }},
        {"a link to a FIFO", [&] { return ::symlink(fifoElsewhere.c_str(), path.c_str()); }},
        {"a link to an endless device", [&] { return ::symlink("/dev/zero", path.c_str()); }},
        {"a folder", [&] { return ::mkdir(path.c_str(), 0700); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove(path, ignored);
        ASSERT_EQ(c.make(), 0);
        EXPECT_EQ(test::inChild(loadOutcome, 60), refused);
    }
}

// A cache file far longer than its counts allow (here a sparse file of
// 100 GB) is refused after the few blocks read ahead, not read to its end.
TEST_F(CacheFile, AFileTooLongForItsCountsIsRefusedWithoutReadingIt) {
    HandFile fewEntries;  // three entries of zeros parse, then the folder count says none
    fewEntries.header();
    fewEntries.u64(3);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a whole file", sampleBytes()},
        {"a header with a few entries", fewEntries.bytes},
        {"a damaged header", HandFile::simple(u"C", 1, 4, "SRVX").bytes},
    };
    const std::string path = fileOf(u"C", true, false);
    constexpr uint64_t kHugeBytes = uint64_t{100} << 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << c.bytes;
        }
        fs::resize_file(path, kHugeBytes);
        const std::string outcome = test::inChild([] {
            const uint64_t before = bytesReadByProcess();
            const bool read = readCacheFile(u"C", true, false).has_value();
            const uint64_t megabytes = (bytesReadByProcess() - before) >> 20;
            return std::string(read ? "read" : "refused") +
                   (megabytes < 64 ? " after a few blocks" : " after " + std::to_string(megabytes) + " MB");
        }, 60);
        EXPECT_EQ(outcome, "refused after a few blocks");
    }
    fs::remove(path);
}

// A writer killed between naming its temporary file and renaming it leaves a
// whole copy of the cache beside it. The next write removes such files, but
// not one that a live writer holds, nor anything of another name.
TEST_F(CacheFile, AWriteRemovesTheTemporaryFilesThatDeadWritersLeft) {
    const std::string path = fileOf(u"C", true, false);
    fs::create_directories(folders_->cacheFolder());
    const std::string bytes = sampleBytes();
    // A temporary file as a writer holds it: created, locked, written.
    auto holdTemporary = [&](const std::string& name) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 && (::flock(fd, LOCK_EX) != 0 || ::write(fd, bytes.data(), bytes.size()) < 0)) return -1;
        return fd;
    };

    const std::string dead = path + ".Dead01";
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        holdTemporary(dead);
        ::kill(::getpid(), SIGKILL);
    }
    ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
    ASSERT_TRUE(fs::exists(dead));

    // A live writer in another process, until its pipe closes.
    const std::string heldElsewhere = path + ".live02";
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t live = ::fork();
    ASSERT_GE(live, 0);
    if (live == 0) {
        ::close(release[1]);
        const int fd = holdTemporary(heldElsewhere);
        (void)!::write(ready[1], fd >= 0 ? "y" : "n", 1);
        char ignored;
        (void)!::read(release[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(held, 'y');
    // A live writer in this process.
    const std::string heldHere = path + ".held03";
    const int heldHereFd = holdTemporary(heldHere);
    ASSERT_GE(heldHereFd, 0);

    // Names of other patterns, and things of the pattern that no writer makes.
    const std::string others[] = {
        path + ".short", path + ".toolong", path + ".abc-ef", path + "Xabcdef", path + ".abcdef.keep",
        fileOf(u"D", true, false) + ".abcdef", folders_->cacheFolder() + "/notes.txt",
    };
    for (const std::string& other : others) std::ofstream(other) << "keep";
    const std::string folderOfPattern = path + ".folder", fifoOfPattern = path + ".fifo01",
                      linkOfPattern = path + ".link01";
    fs::create_directory(folderOfPattern);
    ASSERT_EQ(::mkfifo(fifoOfPattern.c_str(), 0600), 0);
    fs::create_symlink(folders_->cacheFolder() + "/notes.txt", linkOfPattern);

    IndexStore store;
    fillSampleStore(store);
    ASSERT_TRUE(writeCacheFile(store, {u"C", true, false, 0, 0}));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(heldElsewhere));
    EXPECT_TRUE(fs::exists(heldHere));
    for (const std::string& other : others) EXPECT_EQ(readBytes(other), "keep") << other;
    EXPECT_TRUE(fs::is_directory(folderOfPattern));
    EXPECT_TRUE(fs::is_fifo(fifoOfPattern));
    EXPECT_TRUE(fs::is_symlink(linkOfPattern));
    EXPECT_TRUE(readCacheFile(u"C", true, false));

    // Once their writers are gone, the next write removes them too.
    ::close(release[1]);
    ASSERT_EQ(::waitpid(live, nullptr, 0), live);
    ::close(heldHereFd);
    ASSERT_TRUE(writeCacheFile(store, {u"C", true, false, 0, 0}));
    EXPECT_FALSE(fs::exists(heldElsewhere));
    EXPECT_FALSE(fs::exists(heldHere));
    EXPECT_TRUE(fs::is_symlink(linkOfPattern));
    EXPECT_TRUE(readCacheFile(u"C", true, false));
}

}  // namespace
}  // namespace sorvanta
