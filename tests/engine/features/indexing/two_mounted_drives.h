// Two file systems mounted by a test and indexed together in all-drives
// mode, as drives P and Q (merged as drives 1 and 2): the fixture piece
// shared by the tests of following several drives at once.
//
// Needs root (mounting, and watching file systems); `skipReason()` says why
// a test cannot run without it. Every follower is stopped before the drives
// are unmounted.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <shared_mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/core/index_store.h"
#include "engine/features/indexing/indexing_orchestration.h"
#include "engine/features/indexing/indexing_test_support.h"
#include "engine/features/indexing/journal_follower.h"
#include "engine/features/indexing/volume_enumeration.h"
#include "platform/text_encoding.h"
#include "platform/volume.h"
#include "sorvanta/engine.h"
#include "support/scratch_mount.h"

namespace sorvanta::test {

// drive number, reference number, parent's, path, folder
using DriveRow = std::tuple<uint16_t, uint64_t, uint64_t, std::u16string, bool>;

// Waits until exactly `count` live-update threads run (superseded ones end
// at their next pass).
inline bool followersSettleAt(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (activeLiveFollowers() != count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class TwoMountedDrives {
public:
    TwoMountedDrives(ScratchMount::Kind first, ScratchMount::Kind second) : first_(first), second_(second) {}
    ~TwoMountedDrives() {
        engineState().liveGeneration.fetch_add(1);
        followersSettleAt(0);
    }

    // Empty when both drives are mounted and can be watched.
    std::string skipReason() const {
        for (const ScratchMount* m : {&first_, &second_}) {
            if (!m->mounted()) return "needs root to mount the test's drives: " + m->why();
            if (!platform::probeVolumeAt(platform::utf8ToUtf16(m->path()))) {
                return "needs root to watch file systems (CAP_SYS_ADMIN)";
            }
        }
        return {};
    }

    ScratchMount& first() { return first_; }
    ScratchMount& second() { return second_; }
    // Drive 1 or 2 of the merged index.
    ScratchMount& drive(int number) { return number == 1 ? first_ : second_; }

    // The two drives as the only ones of the machine: P then Q, both fixed.
    DriveLister lister() const { return listerOf({driveAt(u'P', first_.path()), driveAt(u'Q', second_.path())}); }

    // Indexes both, merged, and waits until the run is in and both followed.
    ::testing::AssertionResult indexBoth() {
        if (!startIndexing("P", true, true, lister())) return ::testing::AssertionFailure() << "no worker";
        waitForWorkers();
        if (!vesk_is_index_ready()) return ::testing::AssertionFailure() << "not ready: " << vesk_last_error();
        if (!followersSettleAt(2)) {
            return ::testing::AssertionFailure() << activeLiveFollowers() << " followers instead of 2";
        }
        return ::testing::AssertionSuccess();
    }

    // Waits until the index holds exactly what fresh enumerations of the
    // given drives (1, 2) hold, each under its drive number, with equal
    // folder tables; the difference otherwise.
    ::testing::AssertionResult catchesUp(std::vector<int> drives = {1, 2}, int seconds = 20) {
        std::vector<DriveRow> want, have;
        bool foldersEqual = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            want.clear();
            have.clear();
            std::vector<DirectoryTable> wantFolders;
            for (const int number : drives) {
                DriveScan fresh;
                bool cancelled = false;
                std::string error;
                if (!scanVolumeMft(platform::utf8ToUtf16(drive(number).path()), fresh, true, 0, cancelled, error)) {
                    return ::testing::AssertionFailure() << "fresh enumeration failed: " << error;
                }
                for (size_t i = 0; i < fresh.entries.size(); ++i) {
                    want.emplace_back(number, fresh.entries.frn(i), fresh.entries.parentFrn(i),
                                      fresh.entries.path(i).toU16(), fresh.entries.isDirectory(i));
                }
                wantFolders.push_back(std::move(fresh.directories));
            }
            {
                IndexStore& store = indexStore();
                std::shared_lock lock(store.lock);
                for (size_t i = 0; i < store.entries.size(); ++i) {
                    const uint16_t number = store.entries.drive(i);
                    if (std::find(drives.begin(), drives.end(), number) == drives.end()) continue;
                    have.emplace_back(number, store.entries.frn(i), store.entries.parentFrn(i),
                                      store.entries.path(i).toU16(), store.entries.isDirectory(i));
                }
                foldersEqual = store.driveFolders.size() >= 2;
                for (size_t k = 0; foldersEqual && k < drives.size(); ++k) {
                    foldersEqual = store.driveFolders[drives[k] - 1].directories == wantFolders[k];
                }
            }
            std::sort(want.begin(), want.end());
            std::sort(have.begin(), have.end());
            if (want == have && foldersEqual) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        auto failure = ::testing::AssertionFailure();
        const auto describe = [](const DriveRow& r) {
            return "drive " + std::to_string(std::get<0>(r)) + " #" + std::to_string(std::get<1>(r)) + " " +
                   platform::utf16ToUtf8(std::get<3>(r));
        };
        size_t shown = 0;
        for (const DriveRow& r : want) {
            if (!std::binary_search(have.begin(), have.end(), r) && shown++ < 20) failure << "missing " << describe(r) << "\n";
        }
        for (const DriveRow& r : have) {
            if (!std::binary_search(want.begin(), want.end(), r) && shown++ < 40) failure << "extra " << describe(r) << "\n";
        }
        if (!foldersEqual) failure << "folder tables differ\n";
        return failure;
    }

private:
    ScratchMount first_;
    ScratchMount second_;
};

}  // namespace sorvanta::test
