// The JSON documents the engine returns, written by hand byte for byte: no
// whitespace, keys in a fixed order, every key always present. Text values
// are UTF-8 and escaped byte by byte (quote, backslash, \b \t \n \f \r, other
// bytes below 0x20 as \u00xx with lower-case digits; every other byte as it
// is). A byte of a name that is not UTF-8, held as a lone U+DC80..U+DCFF, is
// written as the escape \udcxx (lower-case digits), never as the byte itself;
// any other unpaired surrogate becomes U+FFFD.
//
// Threading: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/features/duplicates/duplicate_records.h"
#include "engine/features/indexing/drive_info.h"
#include "engine/features/indexing/volume_entry.h"
#include "engine/features/search/search_hit.h"

namespace sorvanta {

// Appends `utf8` escaped, without the surrounding quotes.
void appendEscaped(std::string& out, std::string_view utf8);
// Appends `utf16` converted to UTF-8 and escaped, without quotes; a lone
// U+DC80..U+DCFF as \udcxx.
void appendEscaped(std::string& out, std::u16string_view utf16);

std::string writeSearchResults(const std::vector<SearchHit>& hits);
std::string writeDuplicateGroups(const std::vector<DuplicateGroup>& groups);
std::string writeDuplicateScanStatus(const DuplicateScanStatus& status);
std::string writeDriveList(const std::vector<DriveInfo>& drives);
std::string writeVolumeEntries(const std::vector<VolumeEntry>& entries);

}  // namespace sorvanta
