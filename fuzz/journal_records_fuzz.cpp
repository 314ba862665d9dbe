// Any bytes as a volume-layer output buffer and as a watch-event buffer: the
// record parsers, the enumeration's folder table and path building, and the
// event decoder must never read past the input or crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/features/indexing/journal_records.h"
#include "engine/features/indexing/volume_enumeration.h"
#include "platform/linux/fanotify_events.h"

using namespace sorvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The records, as a journal read hands them out.
    (void)parseJournalChanges(data, size);

    // The same buffer as one enumeration call; the root is the leading
    // number, and its low bit says whether folders are entries.
    VolumeRecords records(0);
    records.addBuffer(data, size, 0);
    const uint64_t root = size >= 8 ? leadingNumber(data) : 5;
    DriveScan scan;
    records.build(root, u"/mnt/v", (root & 1) != 0, 0, scan);
    for (size_t i = 0; i < scan.entries.size(); ++i) (void)scan.entries.path(i).toU16();

    // The bytes as watch events of a tmpfs and of a file system whose handle
    // layout is unknown (resolved by a lookup that finds nothing).
    for (long magic : {platform::kTmpfsMagic, 0L}) {
        platform::EventDecoder decoder(magic, [](const uint8_t*, size_t) { return std::optional<uint64_t>(); });
        std::vector<uint8_t> out(8, 0);
        std::vector<platform::UncertainChange> uncertain;
        decoder.decode(data, size, out, uncertain);
        (void)parseJournalChanges(out.data(), out.size());
        for (const auto& change : uncertain) platform::appendSettledChange(change, out);
    }
    return 0;
}
