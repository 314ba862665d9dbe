// The index cache file: after every successful indexing run the whole index
// is saved to the file of its configuration, and read back at the next start
// so that searching works before indexing has finished.
//
// Format (all integers little-endian, no padding; a string is a 64-bit count
// of UTF-16 units followed by the units, UTF-16LE, no terminator):
//   "SRVT", version u32 = 4, flags u32 (bit 0 includeDirectories, bit 1
//   allDrives, bit 2 journalActive), driveLetter string, rootFrn u64,
//   rootPath string, journalId u64, nextUsn i64, entry count E u64;
//   E entries: frn u64, parentFrn u64, path string, extension string,
//   isDirectory u8, category u8, size u64, createdUnix i64, modifiedUnix i64,
//   changedUnix i64;
//   folder count D u64; D folders: frn u64, parentFrn u64, name string,
//   isDirectory u8.
// The writer appends a 16-byte trailer after the folders: "SRVTSUM1" and the
// XXH64 checksum of every byte before it. Readers that stop after the folders
// never see it; this reader, when a file ends with it, rejects the file
// unless the checksum matches and the folders end exactly where it begins.
//
// Reader limits: a string longer than 0x400000 units, or a count above
// 20,000,000 (or with its upper 32 bits set), makes the file invalid. Any
// invalid, short or mismatching file is rejected as a whole, and so is a
// file too short or too long for what its counts and the limits allow
// (decided when the count is read, before its records are) or with anything
// but a trailer after the folders: such bytes are never read.
//
// Threading: reading touches no shared state. Writing reads the store; the
// caller holds its lock shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/features/cache/read_ahead.h"
#include "engine/core/index_store.h"
#include "platform/file_writer.h"

namespace sorvanta {

// What a cache file holds: a drive scan and the configuration it was made for.
struct IndexSnapshot {
    DriveScan scan;  // entries, directories, rootFrn, rootPath, journalId, nextUsn, journalActive
    bool includeDirectories = false;
    bool allDrives = false;
    std::u16string driveLetter;
};

// The configuration and journal position recorded with a saved index.
struct CacheRecord {
    std::u16string driveLetter;  // the run's letter, also in all-drives mode
    bool includeDirectories = false;
    bool allDrives = false;
    uint64_t journalId = 0;
    int64_t nextUsn = 0;
};

// Writes the store's entries, folders and root with `record` to a temporary
// file beside the configuration's cache file. The caller holds the store
// lock shared. False when the folder or file cannot be created or a write
// fails; nothing is then left behind once `writer` is dropped.
//
// A journal lives only as long as the process that started it, so a file
// never records one as active.
bool writeCacheContents(const IndexStore& store, const CacheRecord& record, platform::AtomicFileWriter& writer);

// writeCacheContents, then commit: the file appears under its name complete
// or the old one stays. True when every byte was written and the file is in
// place. Catches everything.
bool writeCacheFile(const IndexStore& store, const CacheRecord& record);

// Reads the cache file of (letter, includeDirectories, allDrives). Nothing
// when it is missing, unreadable, not a regular file, invalid, or made for
// another configuration (flags, or a drive letter that differs ignoring
// case). Never waits on a FIFO or device. Catches everything.
std::optional<IndexSnapshot> readCacheFile(std::u16string_view letter, bool includeDirectories, bool allDrives);

// The reader itself, over any byte source (read ahead on a second thread
// when it is longer than a block); `totalBytes` is the source's length.
std::optional<IndexSnapshot> parseCacheFile(const ByteSource& read, uint64_t totalBytes,
                                            std::u16string_view letter, bool includeDirectories, bool allDrives);

// The reader over bytes in memory (the fuzz target's entry).
std::optional<IndexSnapshot> parseCacheBytes(const unsigned char* data, size_t size, std::u16string_view letter,
                                             bool includeDirectories, bool allDrives);

}  // namespace sorvanta
