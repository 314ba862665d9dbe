#include "engine/indexing/volume_enumeration.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/frame/drive_letter.h"
#include "engine/frame/engine_state.h"
#include "engine/frame/export_guard.h"
#include "engine/frame/last_error.h"
#include "engine/frame/path_names.h"
#include "engine/frame/returned_text.h"
#include "engine/indexing/directory_walk.h"
#include "engine/indexing/journal_records.h"
#include "engine/indexing/volume_entry.h"
#include "engine/search/file_category.h"
#include "engine/search/json_documents.h"
#include "platform/file_system_usage.h"
#include "platform/native_path.h"
#include "platform/volume.h"
#include "sorvanta/engine.h"

namespace sorvanta {

namespace {

// One buffer for every enumeration call of a run: about 50,000 records.
constexpr size_t kEnumerationBufferBytes = 0x400000;
constexpr uint64_t kProgressInterval = 16384;
// The record slots reserved at the least.
constexpr size_t kReservedRecords = 500000;

// The journal a drive gets when it has none: 32 MiB, trimmed 8 MiB at a time.
constexpr uint64_t kJournalMaximumSize = 0x2000000;
constexpr uint64_t kJournalAllocationDelta = 0x800000;

const char kOpenVolumeFailed[] = "Unable to open volume. Run as administrator and ensure the target drive is NTFS.";
const char kRootNotOpened[] = "Failed to open drive root handle.";
const char kRootNotRead[] = "Failed to read root file reference number.";
const char kQueryFailed[] = "Failed to query USN journal.";
const char kEnumerationFailed[] = "MFT enumeration failed during DeviceIoControl call.";

}  // namespace

VolumeRecords::VolumeRecords(size_t reservedRecords) {
    // Sized once for the reservation (names average well under 16 units),
    // so that nothing is copied while the records come in.
    slots_.reserve(reservedRecords);
    names_.reserve(reservedRecords * 16);
}

void VolumeRecords::markReplaced() {
    // Sorting the numbers once costs less than a hash lookup per record: the
    // lookups would land at random in a table of many megabytes, one cache
    // and TLB miss each, while the sort streams through memory.
    std::vector<std::pair<uint64_t, uint32_t>, platform::LargePageAllocator<std::pair<uint64_t, uint32_t>>> order;
    order.reserve(slots_.size());
    for (size_t p = 0; p < slots_.size(); ++p) order.emplace_back(slots_[p].frn, static_cast<uint32_t>(p));
    std::sort(order.begin(), order.end());
    for (size_t k = 0; k + 1 < order.size(); ++k) {
        if (order[k].first == order[k + 1].first) slots_[order[k].second].replaced = true;
    }
}

void VolumeRecords::addBuffer(const uint8_t* buffer, size_t bytes) {
    std::atomic<int64_t>& progress = engineState().indexedFileCount;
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
            progress.store(static_cast<int64_t>(fileCount_), std::memory_order_release);
        }
    });
}

bool VolumeRecords::build(uint64_t rootFrn, const std::u16string& rootPath, bool includeDirectories,
                          uint64_t generation, DriveScan& scan) {
    const auto nameOfSlot = [this](const Slot& s) { return std::u16string_view(names_.data() + s.nameStart, s.nameUnits); };

    markReplaced();
    // The folder table: the latest record of every folder, and the root as
    // its own parent with an empty name.
    DirectoryTable folders;
    size_t entryCount = 0;
    for (size_t p = 0; p < slots_.size(); ++p) {
        const Slot& s = slots_[p];
        if (s.replaced || s.frn == rootFrn) continue;
        if (s.isDirectory) {
            folders[s.frn] = DirectoryNode{s.parentFrn, std::u16string(nameOfSlot(s)), true};
            if (!includeDirectories) continue;
        }
        ++entryCount;
    }
    folders[rootFrn] = DirectoryNode{rootFrn, std::u16string(), true};

    // Every folder's path is built once and memoised, so each item below it
    // costs one memo lookup for its parent.
    PathMemo memo;
    memo.reserve(folders.size() + 1);
    memo.emplace(rootFrn, rootPath);
    VisitingSet visiting;
    const FolderTree tree{folders, rootFrn, rootPath};
    const auto folderPath = [&](uint64_t frn) -> const std::u16string* {
        auto found = memo.find(frn);
        if (found == memo.end()) {
            visiting.clear();
            if (!buildPath(tree, frn, memo, visiting)) return nullptr;
            found = memo.find(frn);
        }
        return found == memo.end() || found->second.empty() ? nullptr : &found->second;
    };

    EntryTable entries;
    entries.reserve(entryCount, entryCount * 48);
    std::u16string path;
    // Nearly every path has only units below 0x100: such a path is built as
    // one byte per unit and stored as it is, with no second pass to narrow it.
    std::string narrow;
    const auto appendNarrowed = [&narrow](std::u16string_view text) {
        for (char16_t unit : text) {
            if (unit > 0xFF) return false;
            narrow.push_back(static_cast<char>(unit));
        }
        return true;
    };
    // The records of one folder come one after another: its path is looked
    // up (and narrowed) once for all of them.
    uint64_t lastParent = 0;
    const std::u16string* lastParentPath = nullptr;
    bool lastParentKnown = false;
    size_t parentNarrowLength = 0;  // 0: the parent's path is not narrow
    for (size_t p = 0; p < slots_.size(); ++p) {
        if (!isCurrentRun(generation)) return false;
        const Slot& s = slots_[p];
        if (s.frn == rootFrn || (s.isDirectory && !includeDirectories) || s.replaced) continue;
        const std::u16string_view name = nameOfSlot(s);
        const std::u16string extension = extensionOf(name);
        const uint8_t category = categoryOf(s.isDirectory, extension);
        // Orphans and cycles have no path and drop out here.
        if (s.isDirectory) {
            const std::u16string* own = folderPath(s.frn);
            if (own == nullptr) continue;
            entries.append(s.frn, s.parentFrn, *own, extension, true, category);
            continue;
        }
        if (!lastParentKnown || s.parentFrn != lastParent) {
            lastParent = s.parentFrn;
            lastParentPath = folderPath(s.parentFrn);
            lastParentKnown = true;
            narrow.clear();
            parentNarrowLength = 0;
            if (lastParentPath != nullptr && appendNarrowed(*lastParentPath)) {
                if (narrow.back() != '/') narrow.push_back('/');
                parentNarrowLength = narrow.size();
            }
        }
        if (lastParentPath == nullptr) continue;
        if (parentNarrowLength != 0) {
            narrow.resize(parentNarrowLength);
            if (appendNarrowed(name)) {
                entries.appendNarrow(s.frn, s.parentFrn, narrow, extension, false, category);
                continue;
            }
        }
        path.assign(*lastParentPath);
        if (path.back() != u'/') path.push_back(u'/');
        path.append(name);
        entries.append(s.frn, s.parentFrn, path, extension, false, category);
    }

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
        if (bytes >= 12) records.addBuffer(buffer.data(), bytes);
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

}  // namespace sorvanta

using namespace sorvanta;

extern "C" char* scan_mft(const char* drive) {
    return guarded<char*>(nullptr, [&]() -> char* {
        const std::u16string letter = normaliseDriveLetter(drive);
        DriveScan scan;
        bool cancelled = false;
        std::string error;
        if (!scanVolumeMft(letter, scan, false, 0, cancelled, error)) {
            setLastError(error.empty() ? "scan_mft failed." : error);
            return nullptr;
        }
        std::vector<VolumeEntry> entries;
        entries.reserve(scan.entries.size());
        for (size_t i = 0; i < scan.entries.size(); ++i) {
            VolumeEntry& e = entries.emplace_back();
            e.path = scan.entries.path(i).toU16();
            e.name.assign(nameOf(e.path));
            e.isDirectory = scan.entries.isDirectory(i);
        }
        return returnText(writeVolumeEntries(entries), "Failed to allocate scan_mft result buffer.");
    });
}
