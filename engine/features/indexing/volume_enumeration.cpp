#include "engine/features/indexing/volume_enumeration.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <utility>

#include "engine/core/drive_letter.h"
#include "engine/core/engine_state.h"
#include "engine/core/frn_index.h"
#include "engine/core/last_error.h"
#include "engine/core/path_names.h"
#include "engine/features/indexing/directory_walk.h"
#include "engine/features/indexing/extension_memo.h"
#include "engine/features/indexing/journal_records.h"
#include "platform/file_system_usage.h"
#include "platform/native_path.h"
#include "platform/volume.h"
#include "platform/worker_threads.h"

namespace sorvanta {

namespace {

// One buffer for every enumeration call of a run: about 12,000 records, few
// enough to still be in the cache when they are read back.
constexpr size_t kEnumerationBufferBytes = 0x100000;
constexpr uint64_t kProgressInterval = 16384;
// The record slots reserved at the least.
constexpr size_t kReservedRecords = 500000;
// Replaced records are found with a bitmap of reference numbers while the
// largest number is at most this many times the number of records.
constexpr uint64_t kFrnsPerRecordForBitmap = 64;
// Entries are built by up to this many threads, each taking at least this
// many records.
constexpr unsigned kMaxBuilders = 4;
constexpr size_t kRecordsPerBuilder = 65536;

// The journal a drive gets when it has none: 32 MiB, trimmed 8 MiB at a time.
constexpr uint64_t kJournalMaximumSize = 0x2000000;
constexpr uint64_t kJournalAllocationDelta = 0x800000;

const char kOpenVolumeFailed[] = "Unable to open volume. Run as administrator and ensure the target drive is NTFS.";
const char kRootNotOpened[] = "Failed to open drive root handle.";
const char kRootNotRead[] = "Failed to read root file reference number.";
const char kQueryFailed[] = "Failed to query USN journal.";
const char kEnumerationFailed[] = "MFT enumeration failed during DeviceIoControl call.";

// The full path of every folder of one enumeration, each built once from its
// parent's: the folders in one array found through a flat index, their paths
// in one shared buffer. Read only once built, so that several threads may
// look paths up at once.
class FolderPaths {
public:
    // Room for `folders` folders and `nameUnits` units of their names.
    void reserve(size_t folders, size_t nameUnits) {
        folders_.reserve(folders + 1);
        // A folder's path is its parent's and its own name: several times
        // the names in all, for trees of ordinary depth. Room never touched
        // costs nothing.
        paths_.reserve(8 * (nameUnits + folders));
    }

    // A folder; `name` must stay valid while the paths are built.
    void add(uint64_t frn, uint64_t parentFrn, std::u16string_view name) {
        folders_.push_back(Folder{frn, parentFrn, name});
    }

    size_t size() const { return folders_.size(); }

    // Builds the path of every folder added below the root `rootFrn` at
    // `rootPath`. A folder whose chain of parents does not reach the root
    // (a missing parent, a cycle, a chain deeper than any real tree) gets none.
    void build(uint64_t rootFrn, std::u16string_view rootPath) {
        Folder root{rootFrn, rootFrn, {}};
        root.state = State::Built;
        root.pathUnits = rootPath.size();
        paths_.assign(rootPath);
        folders_.push_back(root);
        index_.rebuild(folders_.size(), keyOf());
        std::vector<uint32_t> chain;
        for (uint32_t first = 0; first < folders_.size(); ++first) {
            if (folders_[first].state != State::Unvisited) continue;
            // Up the parents to a folder whose path is known (or cannot be).
            chain.clear();
            uint32_t at = first;
            while (folders_[at].state == State::Unvisited) {
                folders_[at].state = State::Visiting;
                chain.push_back(at);
                if (!index_.find(folders_[at].parentFrn, at, keyOf())) break;
            }
            // Visiting again: a cycle; the parent missing: the loop ended on
            // a folder of the chain itself.
            bool reachable = folders_[at].state == State::Built;
            // Then down again, each path from its parent's.
            for (size_t k = chain.size(); k-- > 0;) {
                Folder& f = folders_[chain[k]];
                const Folder& parent = folders_[k + 1 < chain.size() ? chain[k + 1] : at];
                reachable = reachable && parent.depth < kMaxFolderDepth;
                if (!reachable) {
                    f.state = State::NoPath;
                    continue;
                }
                f.state = State::Built;
                f.depth = parent.depth + 1;
                f.pathStart = paths_.size();
                paths_.resize(f.pathStart + parent.pathUnits);
                std::copy_n(paths_.data() + parent.pathStart, parent.pathUnits, paths_.data() + f.pathStart);
                if (parent.pathUnits != 0 && paths_.back() != u'/') paths_.push_back(u'/');
                paths_.append(f.name);
                f.pathUnits = paths_.size() - f.pathStart;
            }
        }
    }

    // The path of folder `frn`: false when it is not a folder or has no
    // path (or an empty one).
    bool find(uint64_t frn, std::u16string_view& path) const {
        uint32_t at = 0;
        if (!index_.find(frn, at, keyOf())) return false;
        const Folder& f = folders_[at];
        if (f.state != State::Built || f.pathUnits == 0) return false;
        path = std::u16string_view(paths_.data() + f.pathStart, f.pathUnits);
        return true;
    }

private:
    // No real tree is this deep (its paths would be longer than any system
    // allows); a crafted one fails instead of costing memory quadratic in
    // its depth.
    static constexpr uint32_t kMaxFolderDepth = 16384;

    enum class State : uint8_t { Unvisited, Visiting, Built, NoPath };
    struct Folder {
        uint64_t frn;
        uint64_t parentFrn;
        std::u16string_view name;
        size_t pathStart = 0;
        size_t pathUnits = 0;
        uint32_t depth = 0;
        State state = State::Unvisited;
    };

    // Megabytes each, written once: large pages (platform/memory_hints.h).
    using Folders = std::vector<Folder, platform::LargePageAllocator<Folder>>;

    // The key of a position of the index.
    struct KeyOf {
        const Folders& folders;
        uint64_t operator()(uint32_t position) const { return folders[position].frn; }
    };
    KeyOf keyOf() const { return KeyOf{folders_}; }

    Folders folders_;
    FrnIndex index_;
    std::basic_string<char16_t, std::char_traits<char16_t>, platform::LargePageAllocator<char16_t>> paths_;
};

}  // namespace

VolumeRecords::VolumeRecords(size_t reservedRecords) {
    // Sized once for the reservation, so that nothing is copied while the
    // records come in: names of a system drive average about 21 units, and
    // room never touched costs nothing.
    slots_.reserve(reservedRecords);
    names_.reserve(reservedRecords * 32);
}

void VolumeRecords::markReplaced() {
    // A later folder record replaces any earlier record of its number, and
    // any later record replaces an earlier folder record. Two file records
    // of one number are two names of one file (hard links): both stay.
    // Going from the last record back, a number is looked up in the numbers
    // seen so far. Reference numbers are inode numbers, dense enough for two
    // bits per number: one pass over a table of a few megabytes, where
    // sorting the numbers would cost several passes.
    uint64_t largest = 0;
    for (const Slot& s : slots_) largest = std::max(largest, s.frn);
    if (largest / kFrnsPerRecordForBitmap <= slots_.size()) {
        // Word 2w: numbers 64w.. seen; word 2w + 1: seen as a folder. One
        // table, large enough for large pages (platform/memory_hints.h).
        std::vector<uint64_t, platform::LargePageAllocator<uint64_t>> seen(2 * (largest / 64 + 1));
        for (size_t p = slots_.size(); p-- > 0;) {
            Slot& s = slots_[p];
            const size_t word = 2 * (s.frn / 64);
            const uint64_t bit = uint64_t{1} << (s.frn % 64);
            s.replaced = (seen[s.isDirectory ? word : word + 1] & bit) != 0;
            seen[word] |= bit;
            if (s.isDirectory) seen[word + 1] |= bit;
        }
        return;
    }
    // Sparse numbers: sorting them once streams through memory, where a hash
    // lookup per record would miss the cache each time. Within a number,
    // the records are in their order.
    std::vector<std::pair<uint64_t, uint32_t>, platform::LargePageAllocator<std::pair<uint64_t, uint32_t>>> order;
    order.reserve(slots_.size());
    for (size_t p = 0; p < slots_.size(); ++p) order.emplace_back(slots_[p].frn, static_cast<uint32_t>(p));
    std::sort(order.begin(), order.end());
    for (size_t end = order.size(); end > 0;) {
        size_t begin = end - 1;
        while (begin > 0 && order[begin - 1].first == order[end - 1].first) --begin;
        bool later = false, laterFolder = false;
        for (size_t k = end; k-- > begin;) {
            Slot& s = slots_[order[k].second];
            s.replaced = s.isDirectory ? later : laterFolder;
            later = true;
            laterFolder = laterFolder || s.isDirectory;
        }
        end = begin;
    }
}

void VolumeRecords::addBuffer(const uint8_t* buffer, size_t bytes, uint64_t generation) {
    forEachUsnRecord(buffer, bytes, [&](const UsnRecordView& record) {
        if (record.nameUnits == 0) return;
        if (names_.size() + record.nameUnits > std::numeric_limits<uint32_t>::max() ||
            slots_.size() >= std::numeric_limits<uint32_t>::max() - 1) {
            return;  // beyond any real volume: the record is left out rather than mis-stored
        }
        const auto nameStart = static_cast<uint32_t>(names_.size());
        record.appendNameTo(names_);
        slots_.push_back(Slot{record.frn, record.parentFrn, nameStart, static_cast<uint16_t>(record.nameUnits),
                              record.isDirectory, false});
        if (!record.isDirectory && ++fileCount_ % kProgressInterval == 0) {
            reportProgress(generation, static_cast<int64_t>(fileCount_));
        }
    });
}

bool VolumeRecords::build(uint64_t rootFrn, const std::u16string& rootPath, bool includeDirectories,
                          uint64_t generation, DriveScan& scan) {
    const auto nameOfSlot = [this](const Slot& s) { return std::u16string_view(names_.data() + s.nameStart, s.nameUnits); };

    markReplaced();
    // Every folder's path, built once before the entries, so that the
    // threads building them only read it.
    FolderPaths paths;
    size_t folderCount = 0, folderNameUnits = 0;
    for (const Slot& s : slots_) {
        if (s.isDirectory && !s.replaced) {
            ++folderCount;
            folderNameUnits += s.nameUnits;
        }
    }
    paths.reserve(folderCount, folderNameUnits);
    for (const Slot& s : slots_) {
        if (s.isDirectory && !s.replaced && s.frn != rootFrn) paths.add(s.frn, s.parentFrn, nameOfSlot(s));
    }
    paths.build(rootFrn, rootPath);

    // The entries of records [begin, end) into `entries`, in record order.
    const auto buildEntries = [&](size_t begin, size_t end, EntryTable& entries) {
        ExtensionMemo extensions(entries);
        std::u16string path;
        // Nearly every path has only units below 0x100: such a path is built
        // as one byte per unit and stored as it is, with no second pass to
        // narrow it.
        std::string narrow;
        const auto appendNarrowed = [&narrow](std::u16string_view text) {
            for (char16_t unit : text) {
                if (unit > 0xFF) return false;
                narrow.push_back(static_cast<char>(unit));
            }
            return true;
        };
        // The records of one folder come one after another: its path is
        // looked up (and narrowed) once for all of them.
        uint64_t lastParent = 0;
        std::u16string_view parentPath;
        bool parentHasPath = false;
        bool lastParentKnown = false;
        size_t parentNarrowLength = 0;  // 0: the parent's path is not narrow
        for (size_t p = begin; p < end; ++p) {
            if (!isCurrentRun(generation)) return false;
            const Slot& s = slots_[p];
            if (s.frn == rootFrn || (s.isDirectory && !includeDirectories) || s.replaced) continue;
            const std::u16string_view name = nameOfSlot(s);
            const ExtensionMemo::Kind kind = extensions.of(name, s.isDirectory);
            // Orphans and cycles have no path and drop out here.
            if (s.isDirectory) {
                std::u16string_view own;
                if (!paths.find(s.frn, own)) continue;
                entries.appendWithExtensionId(s.frn, s.parentFrn, own, kind.extensionId, true, kind.category);
                continue;
            }
            if (!lastParentKnown || s.parentFrn != lastParent) {
                lastParent = s.parentFrn;
                parentHasPath = paths.find(s.parentFrn, parentPath);
                lastParentKnown = true;
                narrow.clear();
                parentNarrowLength = 0;
                if (parentHasPath && appendNarrowed(parentPath)) {
                    if (narrow.back() != '/') narrow.push_back('/');
                    parentNarrowLength = narrow.size();
                }
            }
            if (!parentHasPath) continue;
            if (parentNarrowLength != 0) {
                narrow.resize(parentNarrowLength);
                if (appendNarrowed(name)) {
                    entries.appendNarrow(s.frn, s.parentFrn, narrow, kind.extensionId, false, kind.category);
                    continue;
                }
            }
            path.assign(parentPath);
            if (path.back() != u'/') path.push_back(u'/');
            path.append(name);
            entries.appendWithExtensionId(s.frn, s.parentFrn, path, kind.extensionId, false, kind.category);
        }
        return true;
    };

    // The folder table: the latest record of every folder, and the root as
    // its own parent with an empty name.
    DirectoryTable folders;
    const auto buildFolders = [&] {
        folders.reserve(paths.size());
        for (const Slot& s : slots_) {
            if (s.isDirectory && !s.replaced && s.frn != rootFrn) {
                folders.emplace(s.frn, DirectoryNode{s.parentFrn, std::u16string(nameOfSlot(s)), true});
            }
        }
        folders[rootFrn] = DirectoryNode{rootFrn, std::u16string(), true};
        return true;
    };

    // The work in tasks taken in turn by the calling thread and a few
    // helpers: the entries of consecutive runs of records, one run per
    // thread (large tables fill large pages, where many small ones would
    // fault a small page at a time), joined in order at the end; and the
    // folder table.
    const unsigned cores = std::thread::hardware_concurrency();
    const size_t threadCount =
        std::clamp<size_t>(slots_.size() / kRecordsPerBuilder, 1, std::clamp(cores, 1u, kMaxBuilders));
    const size_t partCount = threadCount;
    std::vector<EntryTable> parts(partCount);
    const size_t taskCount = partCount + 1;
    std::vector<char> done(taskCount, 0);
    std::atomic<size_t> nextTask{0};
    // Each thread takes the next task until none is left; one that fails
    // ends only its own thread, and its exception comes back here.
    platform::runOnThreads(threadCount, [&](size_t) {
        for (size_t task = nextTask++; task < taskCount; task = nextTask++) {
            if (task == partCount) {
                done[task] = buildFolders();
                continue;
            }
            const size_t begin = slots_.size() * task / partCount;
            const size_t end = slots_.size() * (task + 1) / partCount;
            // The first part becomes the whole table: room for every entry
            // and every folder; the others, for their share.
            if (task == 0) {
                parts[task].reserve(slots_.size(), (end - begin) * 48, folderCount + 1);
            } else {
                parts[task].reserve(end - begin, (end - begin) * 48,
                                    (folderCount + 1) * (end - begin) / slots_.size() + 1);
            }
            done[task] = buildEntries(begin, end, parts[task]);
        }
    });
    for (char ok : done) {
        if (!ok) return false;
    }
    // The parts joined on as many threads as built them: part 0 has room for
    // all, but its room is fresh memory, written as the other parts' record
    // pages are emptied and given back.
    EntryTable entries = std::move(parts[0]);
    std::vector<EntryTable::Range> rest;
    for (size_t part = 1; part < partCount; ++part) rest.push_back({&parts[part], 0, parts[part].size()});
    entries.appendRangesOf(rest, std::nullopt, static_cast<unsigned>(threadCount));

    slots_ = {};
    names_ = {};
    scan.entries = std::move(entries);
    scan.directories = std::move(folders);
    scan.rootFrn = rootFrn;
    scan.rootPath = rootPath;
    return true;
}

bool scanVolumeMft(std::u16string_view drive, DriveScan& scan, bool includeDirectories, uint64_t generation,
                   bool& cancelled, std::string& error) {
    scan = DriveScan();
    platform::Volume volume;
    long code = 0;
    if (!volume.open(drive, code)) {
        error = formatSystemError(kOpenVolumeFailed, code);
        return false;
    }
    const std::u16string root = volume.rootPath();
    uint64_t rootFrn = 0;
    switch (volume.readRootReference(rootFrn)) {
        case platform::RootStatus::Ok: break;
        case platform::RootStatus::NotOpened: error = kRootNotOpened; return false;
        case platform::RootStatus::NotRead: error = kRootNotRead; return false;
    }

    // The journal is started before the enumeration, so that every change
    // made while the records are read is replayed by the live updates.
    platform::usn::JournalData journal;
    bool journalActive = false;
    switch (volume.queryJournal(journal, code)) {
        case platform::VolumeStatus::Ok: journalActive = true; break;
        case platform::VolumeStatus::NoJournal:
            volume.createJournal(kJournalMaximumSize, kJournalAllocationDelta);
            journalActive = volume.queryJournal(journal, code) == platform::VolumeStatus::Ok;
            break;
        default: error = formatSystemError(kQueryFailed, code); return false;
    }

    platform::usn::EnumerationInput input;
    input.startFileReferenceNumber = 0;
    input.lowUsn = 0;
    input.highUsn = journalActive ? journal.nextUsn : std::numeric_limits<int64_t>::max();
    RecordBuffer buffer(kEnumerationBufferBytes);
    // Room for every item the file system counts, so nothing grows.
    std::string native;
    const uint64_t expected = platform::nativePath(root, native) ? platform::itemsInUseAt(native) : 0;
    VolumeRecords records(std::max<size_t>(kReservedRecords, static_cast<size_t>(expected + expected / 16)));
    for (;;) {
        if (!isCurrentRun(generation)) {
            cancelled = true;
            return false;
        }
        size_t bytes = 0;
        const auto status = volume.enumerateRecords(input, buffer.data(), buffer.size(), bytes, code);
        if (status == platform::VolumeStatus::EndOfData) break;
        if (status != platform::VolumeStatus::Ok) {
            error = formatSystemError(kEnumerationFailed, code);
            return false;
        }
        if (bytes <= platform::usn::kLeadingBytes) break;
        input.startFileReferenceNumber = leadingNumber(buffer.data());
        if (bytes >= 12) records.addBuffer(buffer.data(), bytes, generation);
    }
    volume.close();
    if (!isCurrentRun(generation) || !records.build(rootFrn, root, includeDirectories, generation, scan)) {
        cancelled = true;
        return false;
    }
    scan.journalActive = journalActive;
    if (journalActive) {
        scan.journalId = journal.journalId;
        scan.nextUsn = journal.nextUsn;
    }
    return true;
}

std::optional<std::vector<VolumeEntry>> listVolumeEntries(const char* drive) {
    const std::u16string letter = normaliseDriveLetter(drive);
    DriveScan scan;
    bool cancelled = false;
    std::string error;
    if (!scanVolumeMft(letter, scan, false, 0, cancelled, error)) {
        setLastError(error.empty() ? "scan_mft failed." : error);
        return std::nullopt;
    }
    std::vector<VolumeEntry> entries;
    entries.reserve(scan.entries.size());
    for (size_t i = 0; i < scan.entries.size(); ++i) {
        VolumeEntry& e = entries.emplace_back();
        e.path = scan.entries.path(i).toU16();
        e.name.assign(nameOf(e.path));
        e.isDirectory = scan.entries.isDirectory(i);
    }
    return entries;
}

}  // namespace sorvanta
