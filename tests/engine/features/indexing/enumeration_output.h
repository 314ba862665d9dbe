// Record enumeration output buffers made by hand, for the tests of the
// enumeration's reader.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/usn_records.h"

namespace sorvanta::test {

// One enumeration output buffer: the leading number (zero), then records.
struct EnumerationOutput {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0);
    void add(uint64_t frn, uint64_t parent, std::u16string_view name, bool folder = false) {
        platform::usn::RecordFields f;
        f.fileReference = frn;
        f.parentReference = parent;
        f.attributes = folder ? platform::usn::kAttributeDirectory : platform::usn::kAttributeNormal;
        const size_t at = bytes.size();
        bytes.resize(at + platform::usn::recordLength(name.size()));
        platform::usn::writeRecord(bytes.data() + at, bytes.size() - at, f, name);
    }
};

}  // namespace sorvanta::test
