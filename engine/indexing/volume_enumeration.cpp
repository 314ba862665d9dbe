#include "engine/indexing/volume_enumeration.h"

#include <limits>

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
#include "platform/volume.h"
#include "sorvanta/engine.h"

namespace sorvanta {

namespace {

// One buffer for every enumeration call of a run: about 50,000 records.
constexpr size_t kEnumerationBufferBytes = 0x400000;
constexpr uint64_t kProgressInterval = 16384;

// The journal a drive gets when it has none: 32 MiB, trimmed 8 MiB at a time.
constexpr uint64_t kJournalMaximumSize = 0x2000000;
constexpr uint64_t kJournalAllocationDelta = 0x800000;

const char kOpenVolumeFailed[] = "Unable to open volume. Run as administrator and ensure the target drive is NTFS.";
const char kRootNotOpened[] = "Failed to open drive root handle.";
const char kRootNotRead[] = "Failed to read root file reference number.";
const char kQueryFailed[] = "Failed to query USN journal.";
const char kEnumerationFailed[] = "MFT enumeration failed during DeviceIoControl call.";

}  // namespace

VolumeRecords::VolumeRecords(size_t reservedRecords) { slots_.reserve(reservedRecords); }

bool VolumeRecords::isLatest(size_t position) const {
    uint32_t latest = 0;
    const auto keyOf = [this](uint32_t p) { return slots_[p].frn; };
    return latest_.find(slots_[position].frn, latest, keyOf) && latest == position;
}

void VolumeRecords::addBuffer(const uint8_t* buffer, size_t bytes) {
    std::atomic<int64_t>& progress = engineState().indexedFileCount;
    const auto keyOf = [this](uint32_t p) { return slots_[p].frn; };
    forEachUsnRecord(buffer, bytes, [&](const UsnRecordView& record) {
        if (record.nameUnits == 0) return;
        if (names_.size() + record.nameUnits > std::numeric_limits<uint32_t>::max() ||
            slots_.size() >= std::numeric_limits<uint32_t>::max() - 1) {
            return;  // beyond any real volume: the record is left out rather than mis-stored
        }
        const auto nameStart = static_cast<uint32_t>(names_.size());
        record.appendNameTo(names_);
        slots_.push_back(Slot{record.frn, record.parentFrn, nameStart, static_cast<uint16_t>(record.nameUnits),
                              record.isDirectory});
        latest_.set(record.frn, static_cast<uint32_t>(slots_.size() - 1), keyOf);
        if (!record.isDirectory && ++fileCount_ % kProgressInterval == 0) {
            progress.store(static_cast<int64_t>(fileCount_), std::memory_order_release);
        }
    });
}

bool VolumeRecords::build(uint64_t rootFrn, const std::u16string& rootPath, bool includeDirectories,
                          uint64_t generation, DriveScan& scan) {
    const auto nameOfSlot = [this](const Slot& s) { return std::u16string_view(names_).substr(s.nameStart, s.nameUnits); };

    // The folder table: the latest record of every folder, and the root as
    // its own parent with an empty name.
    DirectoryTable folders;
    size_t entryCount = 0;
    for (size_t p = 0; p < slots_.size(); ++p) {
        const Slot& s = slots_[p];
        if (!isLatest(p) || s.frn == rootFrn) continue;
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
    entries.reserve(entryCount);
    std::u16string path;
    for (size_t p = 0; p < slots_.size(); ++p) {
        if (!isCurrentRun(generation)) return false;
        const Slot& s = slots_[p];
        if (s.frn == rootFrn || (s.isDirectory && !includeDirectories) || !isLatest(p)) continue;
        const std::u16string_view name = nameOfSlot(s);
        // Orphans and cycles have no path and drop out here.
        if (s.isDirectory) {
            const std::u16string* own = folderPath(s.frn);
            if (own == nullptr) continue;
            path = *own;
        } else {
            const std::u16string* parent = folderPath(s.parentFrn);
            if (parent == nullptr) continue;
            path = joinPath(*parent, name);
        }
        const std::u16string extension = extensionOf(name);
        entries.append(s.frn, s.parentFrn, path, extension, s.isDirectory, categoryOf(s.isDirectory, extension));
    }

    slots_ = {};
    names_ = {};
    latest_.clear();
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
    VolumeRecords records;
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
