// Writing a file so that it appears under its name complete or not at all.
//
// The bytes go to a new unnamed (or, where the file system has no unnamed
// files, temporary) file in the destination's folder; commit()
// flushes them to the disk and renames the file over the destination in one
// step. A failed write, a crash or a power cut before the rename leaves the
// old file (or none) under the name, never a torn one. Files are created
// readable by their owner only, and missing folders readable by their owner
// only.
//
// A temporary file is named the destination + "." + six letters or digits,
// and its writer holds an exclusive lock on it (flock) from before it has a
// name until it is renamed. A process killed in between leaves such a file
// behind, unlocked: the next open() for the same destination removes every
// file of that pattern whose lock it can take, and nothing else.
//
// Threading: one writer belongs to one thread; separate writers may write
// the same destination at once (the last commit wins, each file whole).
#pragma once

#include <cstddef>
#include <string>

namespace sorvanta::platform {

class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    // Removes the temporary file unless committed.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates every missing folder of `path`'s parent, removes the temporary
    // files of `path` that dead writers left, then creates a new temporary
    // file beside `path` (native bytes, absolute). False when the folder or
    // the file cannot be created.
    bool open(const std::string& path);
    // Appends all `length` bytes; false when they could not all be written
    // (the writer then refuses further writes and commit()).
    bool write(const void* data, size_t length);
    // Flushes the file to the disk, closes it and renames it over the
    // destination. False, with the temporary file removed, on any failure.
    bool commit();
    // Drops the temporary file.
    void abandon();

private:
    int fd_ = -1;
    bool failed_ = false;
    std::string path_;
    std::string temporaryPath_;
};

}  // namespace sorvanta::platform
