#include "engine/core/entry_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/path_names.h"
#include "engine/core/text_conversion.h"

namespace sorvanta {
namespace {

FileEntry makeEntry(uint64_t frn, std::u16string path, EntryMetadata m = {}) {
    FileEntry e;
    e.frn = frn;
    e.parentFrn = frn + 1000;
    e.path = std::move(path);
    e.extension = u"txt";
    e.category = 3;
    e.size = m.size;
    e.createdUnix = m.createdUnix;
    e.modifiedUnix = m.modifiedUnix;
    e.changedUnix = m.changedUnix;
    return e;
}

TEST(EntryTable, KeepsNarrowAndWidePathsAndMetadataExactly) {
    EntryTable table;
    const std::vector<FileEntry> entries = {
        makeEntry(1, u"/usr/bin/ls"),
        makeEntry(2, u"/home/\u00e9t\u00e9/caf\u00e9.txt", {42, 1, 2, 2}),      // fits one byte a unit
        makeEntry(3, u"/home/\u65e5\u672c/\U0001F600.txt", {7, 0, 9, 9}),     // needs UTF-16
        makeEntry(4, u""),
    };
    for (const auto& e : entries) table.append(e);
    ASSERT_EQ(table.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(table.entry(i), entries[i]);
    EXPECT_FALSE(table.path(1).folder.wide() || table.path(1).name.wide());
    EXPECT_TRUE(table.path(2).folder.wide() && table.path(2).name.wide());
    EXPECT_EQ(table.extensionId(0), table.extensionId(1));
    EXPECT_TRUE(table.path(0).startsWith(u"/usr/"));
    EXPECT_FALSE(table.path(0).startsWith(u"/usr/bin/lsx"));
}

// Paths given as UTF-16LE bytes (how the cache file stores them) are narrowed
// in steps of 16 units: lengths around a step, and one unit that needs two
// bytes at the first, a middle and the last place, which only the overlapping
// last step or the byte-wise short path sees.
TEST(EntryTable, Utf16LePathsAreStoredExactlyWhateverTheirLength) {
    EntryTable table;
    std::vector<std::u16string> expected;
    const auto add = [&](std::u16string path) {
        std::string bytes;
        for (char16_t c : path) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        bytes.append(32, '\xFF');  // what follows the path in a file is not part of it
        table.appendUtf16Le(expected.size(), 0, reinterpret_cast<const unsigned char*>(bytes.data()), path.size(), 0,
                            false, 3, {});
        expected.push_back(std::move(path));
    };
    for (size_t length : {0, 1, 7, 15, 16, 17, 31, 32, 33, 47, 100}) {
        std::u16string narrow;
        for (size_t i = 0; i < length; ++i) narrow.push_back(i % 3 == 0 ? u'\u00ff' : static_cast<char16_t>(u'a' + i % 26));
        add(narrow);
        for (size_t at : {size_t{0}, length / 2, length - 1}) {
            if (at >= length) continue;
            for (char16_t unit : {u'\u0100', u'\uff00', u'\u65e5'}) {
                std::u16string wide = narrow;
                wide[at] = unit;
                add(wide);
            }
        }
    }
    ASSERT_EQ(table.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Each part is stored wide only when it holds a unit above 0xFF.
        const PathParts path = table.path(i);
        EXPECT_EQ(path.toU16(), expected[i]) << i;
        const auto holdsWide = [](const std::u16string& t) { return t.find_first_of(u"\u0100\uff00\u65e5") != std::u16string::npos; };
        EXPECT_EQ(path.folder.wide(), holdsWide(path.folder.toU16())) << i;
        EXPECT_EQ(path.name.wide(), holdsWide(path.name.toU16())) << i;
    }
}

// Live updates rewrite and remove entries for as long as the process runs:
// the text of every surviving entry must stay intact through the reclaiming
// of dead text.
TEST(EntryTable, ChurnKeepsEveryLiveEntryIntact) {
    EntryTable table;
    std::vector<FileEntry> model;
    std::mt19937 rng(7);
    // Entries spread over folders that come and go, some of them wide, so
    // that folder text is freed, reused and moved as well as names.
    auto pathFor = [](uint64_t n, bool wide) {
        std::u16string p = u"/data/" + std::u16string(n % 7 == 0 ? 1 : 0, u'\u4e00');
        for (char c : std::to_string(n % 37)) p.push_back(static_cast<char16_t>(c));
        p += u"/" + std::u16string(200, wide ? u'\u4e00' : u'x');
        for (char c : std::to_string(n)) p.push_back(static_cast<char16_t>(c));
        return p;
    };
    for (uint64_t n = 0; n < 60000; ++n) {
        const int op = rng() % 4;
        if (op == 0 && !model.empty()) {
            const size_t i = rng() % model.size();
            table.removeBySwap(i);
            model[i] = model.back();
            model.pop_back();
        } else if (op == 1 && !model.empty()) {
            const size_t i = rng() % model.size();
            model[i].path = pathFor(n, n % 3 == 0);
            table.setPath(i, model[i].path);
        } else if (op == 2 && !model.empty()) {
            const size_t i = rng() % model.size();
            model[i] = makeEntry(n, pathFor(n, false), {n, 1, 1, 1});
            table.assign(i, model[i]);
        } else if (n % 2 == 0 && n % 5 != 0 && n % 7 != 0) {
            // A bulk append between the changes (its folder looked up later).
            model.push_back(makeEntry(n, pathFor(n, false)));
            const std::u16string& path = model.back().path;
            table.appendNarrow(n, n + 1000, std::string(path.begin(), path.end()), table.extensionIdOf(u"txt"), false,
                               3);
        } else {
            model.push_back(makeEntry(n, pathFor(n, n % 5 == 0), {n % 2 ? n : 0, 0, 0, 0}));
            table.append(model.back());
        }
    }
    const size_t removed = table.removeUnless([&](size_t i) { return table.frn(i) % 2 == 0; });
    std::erase_if(model, [](const FileEntry& e) { return e.frn % 2 != 0; });
    EXPECT_GT(removed, 0u);
    ASSERT_EQ(table.size(), model.size());
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(table.entry(i), model[i]) << i;
}

TEST(EntryTable, AppendAllMergesTablesWithTheirOwnExtensionIds) {
    EntryTable a, b;
    a.append(1, 0, u"/a/x.png", u"png", false, 6);
    b.append(2, 0, u"/b/y.mp3", u"mp3", false, 1);
    b.append(3, 0, u"/b/z.png", u"png", false, 6, {5, 0, 0, 0});
    a.appendAll(std::move(b));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(a.extension(1), u"mp3");
    EXPECT_EQ(a.extensionId(0), a.extensionId(2));
    EXPECT_EQ(a.path(2).toU16(), u"/b/z.png");
    EXPECT_EQ(a.metadata(2).size, 5u);
}

// Ranges of two tables, interleaved into one in the order given, come out
// numbered from the first number given (or with their own numbers), with
// their paths, extensions (each table has its own ids) and sizes, whether
// one thread copies them or several do; the sources are left empty and the
// text stays valid once they are gone.
TEST(EntryTable, RangesOfSeveralTablesInterleaveIntoOneOnAnyNumberOfThreads) {
    const std::u16string extensions[] = {u"png", u"txt", u"", u"mp3"};
    // 100,000 records span several large pages, so sources are released page
    // by page while being read: a page given back too early reads as zero.
    auto fill = [&](EntryTable& table, char16_t tag, size_t count, size_t firstExtension) {
        for (size_t i = 0; i < count; ++i) {
            const std::u16string& extension = extensions[(i + firstExtension) % 4];
            std::u16string path = u"/" + std::u16string(1, tag) + u"/" + toWide(std::to_string(i));
            if (!extension.empty()) path += u"." + extension;
            if (i == 777) path += u"\u65e5";  // stored wide
            table.append(i + 1, 0, path, extension, false, 3, i % 1000 == 0 ? EntryMetadata{i + 1, 1, 2, 3} : EntryMetadata{});
        }
    };
    struct Case {
        unsigned threads;
        std::optional<uint64_t> firstFrn;  // empty: the entries keep their numbers
    };
    for (const Case c : {Case{1, 2}, Case{2, 2}, Case{2, std::nullopt}, Case{3, 2}}) {
        SCOPED_TRACE(::testing::Message() << c.threads << (c.firstFrn ? " numbered" : " own numbers"));
        auto a = std::make_unique<EntryTable>();
        auto b = std::make_unique<EntryTable>();
        fill(*a, u'a', 100000, 0);
        fill(*b, u'b', 100000, 3);
        // Out of order within a table, as a walk's worker that takes back a
        // subtree it shared out leaves it.
        const std::vector<EntryTable::Range> ranges = {{a.get(), 0, 1000},      {b.get(), 0, 5000},
                                                       {a.get(), 70000, 100000}, {b.get(), 5000, 100000},
                                                       {a.get(), 1000, 70000}};
        std::vector<FileEntry> expected;
        for (const auto& range : ranges) {
            for (size_t i = range.begin; i < range.end; ++i) {
                FileEntry e = range.table->entry(i);
                if (c.firstFrn) e.frn = *c.firstFrn + expected.size();
                expected.push_back(e);
            }
        }
        EntryTable out;
        out.append(1, 0, u"/already/there", u"", true, 0, EntryMetadata{9, 9, 9, 9});
        out.appendRangesOf(ranges, c.firstFrn, c.threads);
        EXPECT_TRUE(a->empty() && b->empty());
        a.reset();
        b.reset();
        ASSERT_EQ(out.size(), expected.size() + 1);
        EXPECT_EQ(out.metadata(0).size, 9u);
        size_t mismatches = 0;
        for (size_t i = 0; i < expected.size(); ++i) mismatches += out.entry(i + 1) != expected[i];
        EXPECT_EQ(mismatches, 0u);
        // Later changes still work on the joined text and side table.
        out.append(3, 0, u"/after/join.png", u"png", false, 3, EntryMetadata{5, 0, 0, 0});
        EXPECT_EQ(out.entry(out.size() - 1).path, u"/after/join.png");
        EXPECT_EQ(out.metadata(out.size() - 1).size, 5u);
    }
}

// Paths whose split into folder and name has edges: the root, no '/', a
// trailing '/', wide units in the folder only or the name only, lone
// surrogates (how names that are not UTF-8 are kept), and names longer than
// the 16-bit count of a name. Each comes back whole whichever way it went
// in, and compares, starts and names itself as the whole text does.
TEST(EntryTable, EveryPathComesBackWholeWhereverItsPartsSplit) {
    const std::u16string longName = u"/x/" + std::u16string(70000, u'n');
    std::u16string longWide = u"/x\u65e5/" + std::u16string(70000, u'n');
    longWide[10] = u'\u00e9';
    longWide.back() = u'\u4e00';
    const std::vector<std::u16string> paths = {
        u"/", u"", u"plain", u"/a/b/", u"/\u00e9t\u00e9/caf\u00e9", u"/home/\u65e5\u672c/a.txt", u"/home/abc/\u65e5.txt",
        u"/d/a\xDC80" u"b.txt", u"/d\xD800/x", u"/d\xD800/\xDC80", longName, longWide, u"/home/abc/b.txt",
    };
    struct Way {
        const char* name;
        std::function<void(EntryTable&, const std::u16string&)> add;
    };
    const std::vector<Way> ways = {
        {"append", [](EntryTable& t, const std::u16string& p) { t.append(1, 0, p, u"", false, 3); }},
        {"utf16le", [](EntryTable& t, const std::u16string& p) {
             std::string bytes;
             for (char16_t c : p) {
                 bytes.push_back(static_cast<char>(c & 0xFF));
                 bytes.push_back(static_cast<char>(c >> 8));
             }
             t.appendUtf16Le(1, 0, reinterpret_cast<const unsigned char*>(bytes.data()), p.size(), 0, false, 3, {});
         }},
        {"narrow or append", [](EntryTable& t, const std::u16string& p) {
             if (p.find_first_of(std::u16string_view(u"\u0100\u65e5\u672c\u4e00\xDC80\xD800")) != std::u16string::npos) {
                 t.append(1, 0, p, u"", false, 3);
                 return;
             }
             std::string narrow(p.begin(), p.end());
             t.appendNarrow(1, 0, narrow, 0, false, 3);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        EntryTable table;
        for (const auto& p : paths) way.add(table, p);
        PathComposer composer;
        // Out of order too: the composer must not reuse one folder's text for another.
        for (size_t i : {0, 1, 2, 3, 4, 5, 6, 5, 12, 6, 7, 8, 9, 10, 11, 10, 12}) {
            const std::u16string& p = paths[i];
            SCOPED_TRACE(i);
            const PathParts parts = table.path(i);
            EXPECT_EQ(parts.toU16(), p);
            EXPECT_EQ(composer.compose(table, i).toU16(), p);
            EXPECT_TRUE(parts.equals(p));
            EXPECT_FALSE(parts.equals(p + u"x"));
            EXPECT_EQ(parts.nameStart(), p.size() - nameOf(p).size());
            for (size_t n : {size_t{0}, size_t{1}, p.size() / 2, p.size() - std::min<size_t>(p.size(), 1), p.size()}) {
                EXPECT_TRUE(parts.startsWith(std::u16string_view(p).substr(0, n)));
            }
            EXPECT_FALSE(parts.startsWith(p + u"/"));
        }
        EXPECT_EQ(table.folderId(6), table.folderId(12));  // "/home/abc/" once
    }
}

// Bulk appends that come back to a folder after many others (beyond the
// few folders remembered, within one batch of folders still to be looked
// up, after several batches) still give it one id, whichever way they add.
TEST(EntryTable, BulkAppendsComeBackToTheirFolderUnderOneId) {
    std::vector<std::u16string> paths;
    const auto folder = [](int f) {
        return u"/bulk/" + std::u16string(f % 3 == 0 ? 40 : 1, u'd') + toWide(std::to_string(f)) + u"/";
    };
    for (int f = 0; f < 300; ++f) paths.push_back(folder(f) + u"first");
    for (int back : {0, 5, 9, 20, 31, 33, 40, 100, 299, 0, 150, 150}) {
        for (int f = back; f < back + 12 && f < 300; ++f)
            paths.push_back(folder(f) + u"again" + toWide(std::to_string(paths.size())));
    }
    const auto utf16le = [](const std::u16string& p) {
        std::string bytes;
        for (char16_t c : p) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        return bytes;
    };
    for (const bool narrow : {true, false}) {
        SCOPED_TRACE(narrow ? "narrow" : "utf16le");
        EntryTable table;
        for (const std::u16string& p : paths) {
            if (narrow) {
                table.appendNarrow(1, 0, std::string(p.begin(), p.end()), 0, false, 3);
            } else {
                const std::string bytes = utf16le(p);
                table.appendUtf16Le(1, 0, reinterpret_cast<const unsigned char*>(bytes.data()), p.size(), 0, false, 3,
                                    {});
            }
        }
        // Before and after the table settles its folders (a change does).
        for (int round = 0; round < 2; ++round) {
            std::map<std::u16string, uint32_t> ids;
            std::set<uint32_t> distinct;
            for (size_t i = 0; i < paths.size(); ++i) {
                ASSERT_EQ(table.path(i).toU16(), paths[i]) << i;
                const std::u16string text = table.path(i).folder.toU16();
                const auto [it, fresh] = ids.emplace(text, table.folderId(i));
                if (round == 1) {
                    EXPECT_EQ(it->second, table.folderId(i)) << i;
                }
                if (fresh) distinct.insert(table.folderId(i));
            }
            EXPECT_EQ(ids.size(), 300u);
            if (round == 1) {
                EXPECT_EQ(distinct.size(), 300u);
            }
            table.setPath(0, paths[0]);
        }
        // Later changes find them.
        table.append(2, 0, folder(150) + u"live", u"", false, 3);
        EXPECT_EQ(table.folderId(table.size() - 1), table.folderId(150));
        std::vector<std::u16string> kept(paths.begin() + 300, paths.end());
        kept.push_back(folder(150) + u"live");
        table.removeUnless([&](size_t i) { return i >= 300; });
        ASSERT_EQ(table.size(), kept.size());
        for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(table.path(i).toU16(), kept[i]) << i;
    }
}

// Bulk appends that keep coming back to more folders than are remembered
// (a table whose order live changes have mixed) leave no text behind for
// the folders they found again: they take no more room than plain appends.
TEST(EntryTable, BulkAppendsInMixedOrderTakeNoMoreRoomThanPlainOnes) {
    EntryTable bulk, plain;
    for (int n = 0; n < 200000; ++n) {
        const std::string path =
            "/mixed/order/folder-with-a-long-enough-name-" + std::to_string(n % 40) + "/n" + std::to_string(n);
        bulk.appendNarrow(n, 0, path, 0, false, 3);
        plain.append(n, 0, toWide(path), u"", false, 3);
    }
    bulk.trimText();
    ASSERT_EQ(bulk.size(), plain.size());
    for (size_t i : {size_t{0}, size_t{41}, size_t{199999}}) EXPECT_EQ(bulk.path(i).toU16(), plain.path(i).toU16());
    EXPECT_LE(bulk.memoryBytes(), plain.memoryBytes() * 11 / 10);
}

// A folder's text goes with its last entry and its id may then stand for
// another folder: a composer that joined a path of the old folder must not
// give the old text for the new one, and a renamed folder's entries share
// their new folder.
TEST(EntryTable, FolderTextGoesWithItsLastEntryAndItsIdMayComeBack) {
    EntryTable table;
    table.append(1, 0, u"/old/a", u"", false, 3);
    table.append(2, 0, u"/old/b", u"", false, 3);
    table.append(3, 0, u"/keep/c", u"", false, 3);
    PathComposer composer;
    EXPECT_EQ(composer.compose(table, 0).toU16(), u"/old/a");
    const uint32_t oldFolder = table.folderId(0);
    EXPECT_EQ(table.folderId(1), oldFolder);
    table.removeBySwap(0);  // "/keep/c" now first
    table.removeBySwap(1);  // "/old/b": the folder's last entry
    ASSERT_EQ(table.size(), 1u);
    table.append(4, 0, u"/new/d", u"", false, 3);
    EXPECT_EQ(table.folderId(1), oldFolder);  // the id came back for other text
    EXPECT_EQ(composer.compose(table, 1).toU16(), u"/new/d");
    EXPECT_EQ(table.entry(1).path, u"/new/d");

    // A rename of a folder's every entry.
    table.append(5, 0, u"/new/e", u"", false, 3);
    table.setPath(1, u"/renamed/d");
    table.setPath(2, u"/renamed/e");
    EXPECT_EQ(table.folderId(1), table.folderId(2));
    EXPECT_EQ(composer.compose(table, 1).toU16(), u"/renamed/d");
    EXPECT_EQ(composer.compose(table, 2).toU16(), u"/renamed/e");
    EXPECT_EQ(table.path(0).toU16(), u"/keep/c");
}

// Tables joined share a folder both have, and a folder whose entries all
// stay outside the ranges does not come along.
TEST(EntryTable, JoinedTablesShareTheirCommonFolders) {
    EntryTable a, b, out;
    a.append(1, 0, u"/s/1", u"", false, 3);
    a.append(2, 0, u"/only-a/2", u"", false, 3);
    b.append(3, 0, u"/s/3", u"", false, 3);
    b.append(4, 0, u"/dropped/4", u"", false, 3);
    out.appendRangesOf({{&a, 0, 2}, {&b, 0, 1}}, std::nullopt, 1);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out.folderId(0), out.folderId(2));
    EXPECT_EQ(out.path(1).toU16(), u"/only-a/2");
    out.append(5, 0, u"/s/5", u"", false, 3);
    out.append(6, 0, u"/dropped/6", u"", false, 3);
    EXPECT_EQ(out.folderId(3), out.folderId(0));
    EXPECT_EQ(out.path(4).toU16(), u"/dropped/6");
    out.removeBySwap(4);
    out.removeBySwap(1);
    for (const auto& [i, p] : std::vector<std::pair<size_t, std::u16string>>{{0, u"/s/1"}, {1, u"/s/5"}, {2, u"/s/3"}}) {
        EXPECT_EQ(out.path(i).toU16(), p);
    }
}

}  // namespace
}  // namespace sorvanta
