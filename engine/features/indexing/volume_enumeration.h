// Indexing a drive from its volume: the record enumeration lists every file
// and folder of the file system with its reference number, its parent's
// number, its name and its folder flag. From those records the enumeration
// builds the folder table, rebuilds every item's full path, and records the
// journal position from which live updates continue.
//
// Threading: runs on the caller's thread (the indexing worker, or the caller
// of scan_mft) without the store lock; it reads indexGeneration and writes
// indexedFileCount only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/index_store.h"
#include "engine/features/indexing/volume_entry.h"
#include "platform/memory_hints.h"

namespace sorvanta {

// Fills `scan` with every file (and folder, with includeDirectories) of the
// volume of `drive` (a letter, or a drive's mount point), read through the
// record enumeration: folders still make up the folder table and the paths
// whether or not they become entries; an item whose chain of parents does
// not reach the root is left out. rootPath is the drive's mount point;
// journalActive, journalId and nextUsn say where live updates continue (a
// journal is started when the file system has none).
//
// Returns true on success. False with `error` set when the volume cannot be
// opened ("Unable to open volume. Run as administrator and ensure the target
// drive is NTFS." with the system code), its root cannot be read, its journal
// cannot be queried, or the enumeration fails. False with `cancelled` set as
// soon as indexGeneration differs from `generation` (0 never cancels).
//
// Progress: every 16384 files indexedFileCount becomes the number of files so far.
bool scanVolumeMft(std::u16string_view drive, DriveScan& scan, bool includeDirectories, uint64_t generation,
                   bool& cancelled, std::string& error);

// Every file of the volume of `drive` (any spelling normaliseDriveLetter
// accepts) as scan_mft lists it, read outside any indexing run; nothing with
// the last error set when scanVolumeMft fails ("scan_mft failed." when it
// gives no reason).
std::optional<std::vector<VolumeEntry>> listVolumeEntries(const char* drive);

// The records of one enumeration, gathered from its output buffers and then
// turned into entries. Kept compactly: one fixed-size slot per record, the
// names in one shared buffer; only folders get a node of the folder table.
class VolumeRecords {
public:
    // Room for `reservedRecords` records up front (an ordinary system drive
    // fits in the default without growing).
    explicit VolumeRecords(size_t reservedRecords = 500000);

    // Adds every accepted record with a non-empty name of one enumeration
    // output buffer (`bytes` returned bytes); a later record with the same
    // reference number replaces the earlier one, unless both are files (two
    // names of one file, each an entry). Publishes the file count as the
    // progress of the run `generation` every 16384 files (reportProgress).
    void addBuffer(const uint8_t* buffer, size_t bytes, uint64_t generation);
    size_t recordCount() const { return slots_.size(); }
    uint64_t fileCount() const { return fileCount_; }

    // Builds the scan's entries and folder table below the root `rootFrn`
    // at `rootPath`, in the order the records came (the replaced ones left
    // out), and leaves the records empty. False when the run stops being
    // current (`generation`, 0: never) part way.
    bool build(uint64_t rootFrn, const std::u16string& rootPath, bool includeDirectories, uint64_t generation,
               DriveScan& scan);

private:
    struct Slot {
        uint64_t frn;
        uint64_t parentFrn;
        uint32_t nameStart;
        uint16_t nameUnits;
        bool isDirectory;
        bool replaced;  // a later record stands for the same item (set by build)
    };

    // Marks every slot that a later slot with the same reference number
    // replaces: a folder's by any, a file's by a folder's.
    void markReplaced();

    // Large blocks, first touched while the records come in: backed by large
    // pages, they cost a page fault per 2 MiB instead of per 4 KiB.
    std::vector<Slot, platform::LargePageAllocator<Slot>> slots_;
    std::basic_string<char16_t, std::char_traits<char16_t>, platform::LargePageAllocator<char16_t>> names_;
    uint64_t fileCount_ = 0;
};

}  // namespace sorvanta
