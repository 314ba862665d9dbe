// Reading one file from the start in large sequential chunks: every file the
// engine reads (content search, duplicate hashing, the index cache) is read
// through here.
//
// Threading: one ReadableFile belongs to one thread at a time; separate
// objects may be used from separate threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvanta::platform {

class ReadableFile {
public:
    ReadableFile() = default;
    ~ReadableFile();
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;

    // Opens `path` (absolute, UTF-16) for reading with a sequential-access
    // hint, without following a final symbolic link into something else than
    // a regular file. False when it cannot be opened or is not a regular file.
    bool open(std::u16string_view path);
    // The same for a path given as the system's bytes (absolute). Opening
    // never waits: a FIFO or device at the path is refused without being
    // opened.
    bool open(const std::string& nativePath);
    bool isOpen() const { return fd_ >= 0; }
    // Moves the read position to `offset` bytes from the start.
    bool seek(uint64_t offset);
    // Reads up to `capacity` bytes, retrying interrupted reads. Returns the
    // count read (0 at end of file) or -1 on failure.
    long long read(void* buffer, size_t capacity);
    // Reads exactly `length` bytes at `offset` unless the file ends first;
    // returns the count read or -1 on failure.
    long long readAt(uint64_t offset, void* buffer, size_t length);
    // Size in bytes of the open file, or -1.
    long long size() const;
    void close();

private:
    int fd_ = -1;
};

}  // namespace sorvanta::platform
