// A large enumeration's entries are built by several threads at once: the
// result is whole, and a run superseded while they work stops cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/features/indexing/volume_enumeration.h"
#include "enumeration_output.h"

namespace sorvanta {
namespace {

TEST(VolumeRecordsRaces, ABuildInPartsIsWholeOrStopsWhenSuperseded) {
    // 2,000 folders of 100 files each under the root 5: several parts' worth.
    constexpr uint64_t kFolders = 2000;
    constexpr uint64_t kFiles = 100;
    test::EnumerationOutput out;
    for (uint64_t f = 0; f < kFolders; ++f) {
        for (uint64_t i = 0; i < kFiles; ++i) out.add(100000 + f * kFiles + i, 10 + f, u"file.txt");
        out.add(10 + f, 5, u"folder", true);
    }
    std::atomic<uint64_t>& generation = engineState().indexGeneration;
    // Superseded at once, part way, and never.
    for (const int spins : {0, 2000, -1}) {
        SCOPED_TRACE(spins);
        VolumeRecords records;
        records.addBuffer(out.bytes.data(), out.bytes.size(), 0);
        const uint64_t current = generation.fetch_add(1) + 1;
        std::thread rival([&] {
            if (spins < 0) return;
            volatile int sink = 0;
            for (int k = 0; k < spins; ++k) sink = k;  // a delay the compiler keeps
            static_cast<void>(sink);
            generation.fetch_add(1);
        });
        DriveScan scan;
        const bool built = records.build(5, u"/v", true, current, scan);
        rival.join();
        if (spins < 0) {
            EXPECT_TRUE(built);
        }
        if (!built) continue;
        ASSERT_EQ(scan.entries.size(), kFolders * (kFiles + 1));
        EXPECT_EQ(scan.directories.size(), kFolders + 1);
        for (size_t i = 0; i < scan.entries.size(); i += 101) {
            EXPECT_EQ(scan.entries.path(i).toU16(), u"/v/folder/file.txt");
        }
        EXPECT_EQ(scan.entries.path(scan.entries.size() - 1).toU16(), u"/v/folder");
    }
}

}  // namespace
}  // namespace sorvanta
