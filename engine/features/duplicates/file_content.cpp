#include "engine/features/duplicates/file_content.h"

#include <cstring>

#include "engine/features/duplicates/fnv_hash.h"
#include "platform/file_reader.h"
#include "platform/memory_hints.h"

namespace sorvanta {

namespace {

uint8_t* ensure(std::unique_ptr<uint8_t[]>& buffer, size_t bytes) {
    // Not value-initialised: every byte used is first read into.
    if (!buffer) buffer.reset(new uint8_t[bytes]);
    return buffer.get();
}

// Reads the next block of an open file at `offset`: the block is full
// unless the file ends, so two equal files give equal counts block by block.
long long readBlock(platform::ReadableFile& file, uint64_t offset, uint8_t* buffer) {
    return file.readAt(offset, buffer, kContentBlock);
}

}  // namespace

uint8_t* ContentBuffers::partial() { return ensure(partial_, kPartialHashBlock); }
uint8_t* ContentBuffers::first() { return ensure(first_, kContentBlock); }
uint8_t* ContentBuffers::second() { return ensure(second_, kContentBlock); }
uint8_t* ContentBuffers::held() {
    // Large pages: in 4 KiB pages, first touching 8 MiB costs a scan a page
    // fault every 4 KiB, slow on a virtual machine (see memory_hints.h).
    if (!held_) held_ = platform::LargeBlock(kHeldContent);
    return held_.data();
}

bool partialHash(std::u16string_view path, uint64_t size, ContentBuffers& buffers, uint64_t& hash) {
    uint8_t sizeBytes[8];
    for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<uint8_t>(size >> (8 * i));
    uint64_t h = fnv1a(kFnvOffsetBasis, sizeBytes, sizeof sizeBytes);

    platform::ReadableFile file;
    if (!file.open(path)) return false;
    uint8_t* buffer = buffers.partial();
    const size_t head = size < kPartialHashBlock ? static_cast<size_t>(size) : kPartialHashBlock;
    if (file.readAt(0, buffer, head) != static_cast<long long>(head)) return false;
    h = fnv1a(h, buffer, head);
    if (size > head) {
        // Files between 64 and 128 KiB hash their overlapping middle twice.
        if (file.readAt(size - kPartialHashBlock, buffer, kPartialHashBlock) !=
            static_cast<long long>(kPartialHashBlock)) {
            return false;
        }
        h = fnv1a(h, buffer, kPartialHashBlock);
    }
    hash = h;
    return true;
}

bool fullHash(std::u16string_view path, const DuplicateScanState& state, ContentBuffers& buffers, uint64_t& hash) {
    platform::ReadableFile file;
    if (!file.open(path)) return false;
    uint8_t* buffer = buffers.first();
    uint64_t h = kFnvOffsetBasis;
    uint64_t offset = 0;
    for (;;) {
        if (state.cancelRequested()) return false;
        const long long n = readBlock(file, offset, buffer);
        if (n < 0) return false;
        if (n == 0) break;
        h = fnv1a(h, buffer, static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    hash = h;
    return true;
}

ComparisonEnd compareWithFirst(std::u16string_view first, const std::vector<std::u16string_view>& others,
                               const DuplicateScanState& state, ContentBuffers& buffers, std::vector<Match>& matches,
                               uint64_t* firstHash) {
    matches.assign(others.size(), Match::Different);
    platform::ReadableFile reference;
    if (!reference.open(first)) return ComparisonEnd::FirstUnreadable;
    // Files still agreeing with `first`, in their original order.
    std::vector<platform::ReadableFile> files(others.size());
    std::vector<size_t> agreeing;
    agreeing.reserve(others.size());
    for (size_t i = 0; i < others.size(); ++i) {
        if (files[i].open(others[i])) {
            agreeing.push_back(i);
        } else {
            matches[i] = Match::Unreadable;
        }
    }
    uint8_t* held = firstHash != nullptr ? buffers.held() : nullptr;
    size_t heldBytes = 0;  // read into `held`, not hashed yet
    uint8_t* block = buffers.second();
    uint64_t h = kFnvOffsetBasis;
    uint64_t offset = 0;
    while (!agreeing.empty()) {
        if (state.cancelRequested()) return ComparisonEnd::Cancelled;
        const bool holding = held != nullptr && offset + kContentBlock <= kHeldContent;
        uint8_t* referenceBlock = holding ? held + offset : buffers.first();
        const long long n = readBlock(reference, offset, referenceBlock);
        if (n < 0) return ComparisonEnd::FirstUnreadable;
        size_t kept = 0;
        for (const size_t i : agreeing) {
            const long long m = readBlock(files[i], offset, block);
            if (m < 0) {
                matches[i] = Match::Unreadable;
            } else if (m != n || std::memcmp(referenceBlock, block, static_cast<size_t>(n)) != 0) {
                files[i].close();  // Different, as preset
            } else {
                agreeing[kept++] = i;
            }
        }
        agreeing.resize(kept);
        if (n == 0) break;  // both at their end: the survivors are equal
        if (holding) {
            heldBytes += static_cast<size_t>(n);
        } else if (firstHash != nullptr && !agreeing.empty()) {
            // Past the held bytes the copies are long: hash as they are read.
            h = fnv1a(h, held, heldBytes);
            heldBytes = 0;
            h = fnv1a(h, referenceBlock, static_cast<size_t>(n));
        }
        offset += static_cast<uint64_t>(n);
    }
    for (const size_t i : agreeing) matches[i] = Match::Equal;
    if (firstHash != nullptr) {
        if (!agreeing.empty()) h = fnv1a(h, held, heldBytes);
        *firstHash = h;
    }
    return ComparisonEnd::Done;
}

}  // namespace sorvanta
