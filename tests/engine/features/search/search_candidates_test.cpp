// The trigram filter and the threads of a ranked search against the plain
// walk of every entry on one thread: over random indexes (names with
// non-ASCII letters and case variants), random queries of every kind, and
// after random live-update batches applied through the store's own
// mutation functions, every answer must be the same document.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/core/file_category.h"
#include "engine/core/gram_upkeep.h"
#include "engine/core/index_store.h"
#include "engine/core/path_names.h"
#include "engine/features/search/search_execution.h"
#include "platform/text_encoding.h"
#include "sorvanta/engine.h"
#include "support/temp_dir.h"

namespace sorvanta {
namespace {

using platform::utf16ToUtf8;
using platform::utf8ToUtf16;

// Pieces names are made of: case variants, letters whose simple upper case
// is not ASCII or leaves ASCII (dotless i, long s, sharp s, micro sign,
// Kelvin sign, y with diaeresis), wide text and separators.
const std::vector<std::u16string> kPieces = {
    u"lib", u"LIB", u"Lib", u"conf", u"CONF", u"python", u"Python", u"so", u"txt", u"a", u"b", u"x", u"Z",
    u"é", u"É", u"été", u"ÉTÉ", u"ı", u"I", u"i", u"ſ", u"s", u"S", u"ß", u"ẞ", u"µ", u"Μ", u"K", u"k",
    u"\u212A", u"ÿ", u"Ÿ", u"ǅ", u"ǆ", u"Кот", u"кот", u"日本", u".", u"-", u"_", u" ", u"1", u"22", u"*",
};

class Random {
public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(engine_); }
    bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }

    std::u16string name() {
        std::u16string out;
        const size_t pieces = 1 + below(4);
        for (size_t i = 0; i < pieces; ++i) out += kPieces[below(kPieces.size())];
        if (chance(40)) out += chance(50) ? u".so" : u".Txt";
        return out;
    }

    // A piece of `text` with its case changed here and there.
    std::u16string sliceOf(std::u16string_view text, size_t most) {
        if (text.empty()) return u"x";
        const size_t start = below(text.size());
        std::u16string out(text.substr(start, 1 + below(std::min(most, text.size() - start))));
        for (auto& c : out) {
            if (c >= u'a' && c <= u'z' && chance(30)) c = static_cast<char16_t>(c - 32);
        }
        return out;
    }

private:
    std::mt19937 engine_;
};

// An index of one drive with a folder table, so that journal batches apply.
class RandomDrive {
public:
    RandomDrive(Random& random, const std::string& root) : random_(random), root_(utf8ToUtf16(root)) {
        DriveScan scan;
        scan.rootFrn = kRootFrn;
        scan.rootPath = root_;
        folders_.push_back(kRootFrn);
        for (int i = 0; i < 60; ++i) {
            const uint64_t parent = folders_[random_.below(folders_.size())];
            const uint64_t frn = nextFrn_++;
            scan.directories[frn] = DirectoryNode{parent, random_.name(), true};
            folders_.push_back(frn);
        }
        PathMemo memo;
        VisitingSet visiting;
        const FolderTree tree{scan.directories, kRootFrn, root_};
        for (size_t i = 1; i < folders_.size(); ++i) {
            visiting.clear();
            const uint64_t frn = folders_[i];
            append(scan.entries, frn, scan.directories[frn].parentFrn, *buildPath(tree, frn, memo, visiting), true);
        }
        // Enough entries for the filter to index the table (a small one is
        // walked whole).
        for (int i = 0; i < 9000; ++i) {
            const uint64_t parent = folders_[random_.below(folders_.size())];
            const uint64_t frn = nextFrn_++;
            visiting.clear();
            append(scan.entries, frn, parent, joinPath(*buildPath(tree, parent, memo, visiting), random_.name()), false);
            files_.push_back(frn);
        }
        {
            std::unique_lock lock(indexStore().lock);
            installDriveScan(indexStore(), std::move(scan));
        }
        waitForGramBuilds(indexStore());
    }

    // A batch of creations, renames, moves and deletions of files and
    // folders. Files lie in random order, so renaming or deleting a folder
    // touches nearly every block: without `folderEdits` the filter keeps
    // most of the table.
    std::vector<JournalChange> randomBatch(bool folderEdits = true) {
        std::vector<JournalChange> batch;
        const size_t count = 1 + random_.below(40);
        for (size_t i = 0; i < count; ++i) {
            JournalChange c;
            c.parentFrn = folders_[random_.below(folders_.size())];
            c.name = random_.name();
            const size_t kind = random_.below(10);
            if (kind < 3 || files_.empty()) {  // a new file
                c.frn = nextFrn_++;
                c.reason = kReasonRenameNewName;
                files_.push_back(c.frn);
            } else if (kind < 5) {  // a file renamed or moved
                c.frn = files_[random_.below(files_.size())];
                c.reason = kReasonRenameNewName;
            } else if (kind < 7) {  // a file deleted
                c.frn = files_[random_.below(files_.size())];
                c.reason = kReasonFileDelete;
            } else if (kind < 8) {  // a new folder
                c.frn = nextFrn_++;
                c.isDirectory = true;
                c.reason = kReasonRenameNewName;
                folders_.push_back(c.frn);
            } else if (!folderEdits) {
                continue;
            } else if (kind < 9 && folders_.size() > 1) {  // a folder renamed (its parent kept: no cycles)
                c.frn = folders_[1 + random_.below(folders_.size() - 1)];
                c.isDirectory = true;
                c.reason = kReasonRenameNewName;
                std::shared_lock lock(indexStore().lock);
                const auto& directories = indexStore().directories;
                const auto it = directories.find(c.frn);
                if (it == directories.end()) continue;
                c.parentFrn = it->second.parentFrn;
            } else if (folders_.size() > 1) {  // a folder deleted with all below it
                c.frn = folders_[1 + random_.below(folders_.size() - 1)];
                c.isDirectory = true;
                c.reason = kReasonFileDelete;
            } else {
                continue;
            }
            batch.push_back(std::move(c));
        }
        return batch;
    }

    // Some path of the index, for queries built from real text.
    std::u16string somePath() {
        std::shared_lock lock(indexStore().lock);
        const EntryTable& entries = indexStore().entries;
        return entries.empty() ? root_ : entries.path(random_.below(entries.size())).toU16();
    }

private:
    static constexpr uint64_t kRootFrn = 1;

    static void append(EntryTable& table, uint64_t frn, uint64_t parent, const std::u16string& path, bool isDirectory) {
        const std::u16string ext = isDirectory ? std::u16string() : extensionOf(nameOf(path));
        table.append(frn, parent, path, ext, isDirectory, categoryOf(isDirectory, ext));
    }

    Random& random_;
    std::u16string root_;
    std::vector<uint64_t> folders_;
    std::vector<uint64_t> files_;
    uint64_t nextFrn_ = 2;
};

// A regular expression around a piece of a real name: literal runs joined by
// the syntax the filter must read around, some with letters the names need
// not hold. The piece is cut where the syntax goes, so that the joins that
// may match nothing leave a pattern that matches.
std::u16string randomRegex(Random& random, std::u16string_view name, std::u16string_view path) {
    static const std::vector<std::u16string> kJoins = {
        u"", u".", u".*", u"?", u"+", u"*", u"{2}", u"{0,1}", u"[a-z]", u"[^]x]", u"[[:alpha:]]", u"(lib|so)",
        u"(?:txt)?", u"\\.", u"\\d", u"\\x41", u"\\u00e9", u"^", u"$", u"|", u"(?i)", u"\\Qa.b\\E", u"{",
        u"q?", u"Qw*", u"w{0,3}", u"(?:qq)*", u"\\.?", u"qq|", u"[q]?", u"(q)?",
    };
    const std::u16string text = random.sliceOf(name, 10);
    const size_t cut = random.below(text.size() + 1);
    std::u16string q = u"regex:" + text.substr(0, cut) + kJoins[random.below(kJoins.size())] + text.substr(cut);
    if (random.chance(30)) q += kJoins[random.below(kJoins.size())] + random.sliceOf(path, 5);
    return q;
}

// A query of one of the kinds of the language, from the index's own text
// or from the pieces names are made of.
std::string randomQuery(Random& random, RandomDrive& drive) {
    const std::u16string path = drive.somePath();
    const std::u16string name(nameOf(path));
    const std::u16string piece = kPieces[random.below(kPieces.size())];
    std::u16string q;
    switch (random.below(11)) {
        case 0: q = random.sliceOf(name, 8); break;
        case 1: q = random.sliceOf(name, 5) + u" " + random.sliceOf(name, 4); break;
        case 2: q = piece + kPieces[random.below(kPieces.size())]; break;
        case 3: q = u"*" + random.sliceOf(name, 5) + u"*"; break;
        case 4: q = random.sliceOf(name, 4) + u"*" + (random.chance(50) ? u"?" : u"") + random.sliceOf(name, 3); break;
        case 5: q = u"*" + random.sliceOf(name, 4); break;
        case 6: q = u"path:" + random.sliceOf(path, 12); break;
        case 7: q = u"path:*" + random.sliceOf(path, 6) + u"*"; break;
        case 8: {
            std::u16string word = random.sliceOf(name, 12);
            if (word.size() > 3) word[random.below(word.size())] = u'q';
            q = u"fuzzy:" + word;
            break;
        }
        case 9: q = randomRegex(random, name, path); break;
        default: q = piece + u" ext:so;txt"; break;
    }
    return utf16ToUtf8(q);
}

std::string answerTo(const std::string& query, uint32_t limit) {
    char* text = vesk_search_files_json(query.c_str(), nullptr, 0, UINT64_MAX, INT64_MIN, INT64_MAX, limit, false, 0);
    const std::string out = text ? text : "null";
    vesk_free_string(text);
    return out;
}

class SearchCandidatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        engineState().allDrives = false;
        engineState().includeDirectories = true;
    }
    void TearDown() override {
        setWalkSettings(WalkSettings{});
        std::unique_lock lock(indexStore().lock);
        installEntries(indexStore(), EntryTable());
    }

    // The answer of every way of walking equals the plain walk's.
    void expectSameAnswers(const std::string& query, uint32_t limit) {
        setWalkSettings(WalkSettings{false, 1, 1});
        const std::string plain = answerTo(query, limit);
        const WalkSettings ways[] = {{true, 1, 1}, {true, 4, 1}, {false, 3, 1}, {true, 2, 500}};
        SearchTiming all{};
        vesk_get_last_search_timing(&all);
        for (const WalkSettings& way : ways) {
            setWalkSettings(way);
            ASSERT_EQ(answerTo(query, limit), plain)
                << "query " << query << " limit " << limit << " index " << way.useIndex << " threads "
                << way.maxThreads;
            SearchTiming timing{};
            vesk_get_last_search_timing(&timing);
            if (timing.scannedCount < all.scannedCount) ++filtered;
        }
    }

    size_t filtered = 0;  // walks the filter narrowed
};

TEST_F(SearchCandidatesTest, EveryWayOfWalkingGivesThePlainWalksAnswer) {
    test::TempDir dir;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        Random random(seed);
        RandomDrive drive(random, dir.path());
        for (int round = 0; round < 8; ++round) {
            for (int i = 0; i < 25; ++i) {
                expectSameAnswers(randomQuery(random, drive), random.chance(50) ? 7 : 0);
                if (HasFatalFailure()) return;
            }
            // A live-update batch, then the same again.
            const auto batch = drive.randomBatch();
            std::unique_lock lock(indexStore().lock);
            applyJournalBatch(indexStore(), batch);
        }
    }
    EXPECT_GT(filtered, 100u) << "the filter hardly ever narrowed a walk: the comparison shows little";
}

// A filter built in pieces while live-update batches change the table
// between them (as the build thread lets go of the lock): the edits made
// meanwhile are walked unfiltered once the build is taken in.
TEST_F(SearchCandidatesTest, EditsDuringAPiecewiseBuildStayFound) {
    test::TempDir dir;
    for (uint32_t seed = 11; seed <= 14; ++seed) {
        Random random(seed);
        RandomDrive drive(random, dir.path());
        constexpr uint64_t kBuild = ~uint64_t{0};
        size_t entries = 0;
        {
            std::unique_lock lock(indexStore().lock);
            indexStore().grams.beginRecording(kBuild);
            entries = indexStore().entries.size();
        }
        GramIndex::Build build(entries);
        for (bool more = true; more;) {
            {
                std::shared_lock lock(indexStore().lock);
                more = build.step(indexStore().entries, 1000 + random.below(2000));
            }
            const auto batch = drive.randomBatch(seed % 2 == 0);
            std::unique_lock lock(indexStore().lock);
            applyJournalBatch(indexStore(), batch);
        }
        {
            std::unique_lock lock(indexStore().lock);
            ASSERT_TRUE(indexStore().grams.recordingFor(kBuild));
            indexStore().grams.adopt(std::move(build));
        }
        for (int i = 0; i < 60; ++i) {
            expectSameAnswers(randomQuery(random, drive), random.chance(50) ? 7 : 0);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(filtered, 50u) << "the filter hardly ever narrowed a walk: the comparison shows little";
}

TEST_F(SearchCandidatesTest, RegexLiteralsKeepEveryMatch) {
    test::TempDir dir;
    Random random(21);
    RandomDrive drive(random, dir.path());
    for (int i = 0; i < 400; ++i) {
        const std::u16string path = drive.somePath();
        expectSameAnswers(utf16ToUtf8(randomRegex(random, nameOf(path), path)), random.chance(50) ? 7 : 0);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(filtered, 30u) << "the filter hardly ever narrowed a walk: the comparison shows little";
}

}  // namespace
}  // namespace sorvanta
