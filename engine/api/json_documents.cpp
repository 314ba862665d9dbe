#include "engine/api/json_documents.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/text_encoding.h"

namespace sorvanta {

namespace {

// Fixed bytes of one element beyond its text values (keys, quotes, numbers at
// a typical width); the estimate only saves regrowth, it need not be exact.
constexpr size_t kSearchHitFixed = 170;
constexpr size_t kGroupFixed = 110;
constexpr size_t kDuplicateFileFixed = 90;
constexpr size_t kDriveFixed = 110;
constexpr size_t kVolumeEntryFixed = 40;

bool needsEscape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

// Each helper appends `key`, which carries its own punctuation ("{\"size\":",
// ",\"size\":"), then the value.
template <typename Number>
void appendNumber(std::string& out, std::string_view key, Number value) {
    out.append(key);
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void appendBool(std::string& out, std::string_view key, bool value) {
    out.append(key);
    out.append(value ? "true" : "false");
}

// `key` ends in the opening quote of the value.
void appendText(std::string& out, std::string_view key, std::u16string_view text) {
    out.append(key);
    appendEscaped(out, text);
    out.push_back('"');
}

// `[` + the elements separated by `,` + `]`.
template <typename Item, typename WriteOne>
void appendArray(std::string& out, const std::vector<Item>& items, WriteOne writeOne) {
    out.push_back('[');
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out.push_back(',');
        writeOne(out, items[i]);
    }
    out.push_back(']');
}

template <typename Item, typename WriteOne>
std::string writeArray(const std::vector<Item>& items, size_t estimate, WriteOne writeOne) {
    std::string out;
    out.reserve(estimate);
    appendArray(out, items, writeOne);
    return out;
}

}  // namespace

void appendEscaped(std::string& out, std::string_view utf8) {
    // Copy runs of plain bytes in one append; only the few escaped bytes are
    // handled one at a time.
    size_t runStart = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (!needsEscape(byte)) continue;
        out.append(utf8.data() + runStart, i - runStart);
        runStart = i + 1;
        switch (byte) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case 0x08: out.append("\\b"); break;
            case 0x09: out.append("\\t"); break;
            case 0x0A: out.append("\\n"); break;
            case 0x0C: out.append("\\f"); break;
            case 0x0D: out.append("\\r"); break;
            default: {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                out.append(escape, 6);
            }
        }
    }
    out.append(utf8.data() + runStart, utf8.size() - runStart);
}

namespace {

// Escapes the UTF-8 text appended to `out` from `start` on. Almost no value
// needs escaping, so only when one does is the tail moved aside and escaped.
void escapeAppended(std::string& out, size_t start) {
    size_t first = start;
    while (first < out.size() && !needsEscape(static_cast<unsigned char>(out[first]))) ++first;
    if (first == out.size()) return;
    const std::string tail = out.substr(first);
    out.resize(first);
    appendEscaped(out, std::string_view(tail));
}

}  // namespace

void appendEscaped(std::string& out, std::u16string_view utf16) {
    // Convert straight into the document: one pass for nearly every value.
    const size_t start = out.size();
    if (platform::appendUtf16AsUtf8(utf16, out)) {
        escapeAppended(out, start);
        return;
    }
    // A byte of a name that is not UTF-8 (a lone U+DC80..U+DCFF) is written
    // as the escape \udcXX, so the document stays UTF-8 and a reader that
    // keeps lone surrogates has the name's bytes again; the text between such
    // units converts to valid UTF-8.
    out.resize(start);
    size_t done = 0;
    const auto appendPart = [&](std::u16string_view part) {
        const size_t from = out.size();
        platform::appendUtf16AsUtf8(part, out);
        escapeAppended(out, from);
    };
    for (size_t i = platform::findByteUnit(utf16); i != std::u16string_view::npos;
         i = platform::findByteUnit(utf16, i + 1)) {
        appendPart(utf16.substr(done, i - done));
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(utf16[i]));
        out.append(escape, 6);
        done = i + 1;
    }
    appendPart(utf16.substr(done));
}

std::string writeSearchResults(const std::vector<SearchHit>& hits) {
    size_t estimate = 2;
    for (const auto& hit : hits) {
        estimate += kSearchHitFixed + hit.name.size() + hit.path.size() + hit.extension.size();
    }
    return writeArray(hits, estimate, [](std::string& out, const SearchHit& hit) {
        appendText(out, "{\"name\":\"", hit.name);
        appendText(out, ",\"path\":\"", hit.path);
        appendText(out, ",\"extension\":\"", hit.extension);
        appendNumber(out, ",\"size\":", hit.size);
        appendNumber(out, ",\"createdUnix\":", hit.createdUnix);
        appendNumber(out, ",\"modifiedUnix\":", hit.modifiedUnix);
        appendNumber(out, ",\"changedUnix\":", hit.changedUnix);
        appendBool(out, ",\"isDirectory\":", hit.isDirectory);
        appendNumber(out, ",\"category\":", static_cast<unsigned>(hit.category));
        out.push_back('}');
    });
}

std::string writeDuplicateGroups(const std::vector<DuplicateGroup>& groups) {
    size_t estimate = 2;
    for (const auto& group : groups) {
        estimate += kGroupFixed + group.groupId.size();
        for (const auto& file : group.files) {
            estimate += kDuplicateFileFixed + file.name.size() + file.path.size();
        }
    }
    return writeArray(groups, estimate, [](std::string& out, const DuplicateGroup& group) {
        out.append("{\"groupId\":\"");
        appendEscaped(out, std::string_view(group.groupId));
        out.push_back('"');
        appendNumber(out, ",\"size\":", group.size);
        appendNumber(out, ",\"totalBytes\":", group.totalBytes);
        appendNumber(out, ",\"fileCount\":", group.fileCount);
        out.append(",\"files\":");
        appendArray(out, group.files, [](std::string& fileOut, const DuplicateFile& file) {
            appendText(fileOut, "{\"name\":\"", file.name);
            appendText(fileOut, ",\"path\":\"", file.path);
            appendNumber(fileOut, ",\"size\":", file.size);
            appendNumber(fileOut, ",\"createdUnix\":", file.createdUnix);
            appendNumber(fileOut, ",\"modifiedUnix\":", file.modifiedUnix);
            fileOut.push_back('}');
        });
        out.push_back('}');
    });
}

std::string writeDuplicateScanStatus(const DuplicateScanStatus& status) {
    double percent = 0.0;
    if (status.totalFiles != 0) {
        percent = static_cast<double>(status.scannedFiles) * 100.0 / static_cast<double>(status.totalFiles);
        percent = std::min(percent, 100.0);
    }
    std::string out;
    out.reserve(160);
    appendBool(out, "{\"running\":", status.running);
    appendBool(out, ",\"cancelRequested\":", status.cancelRequested);
    appendNumber(out, ",\"scannedFiles\":", status.scannedFiles);
    appendNumber(out, ",\"totalFiles\":", status.totalFiles);
    appendNumber(out, ",\"groupsFound\":", status.groupsFound);
    // "%.2f" as in the C locale: printf would follow the process's numeric
    // locale, which the desktop sets from the user's, and write "42,17".
    out.append(",\"progressPercent\":");
    char fixed[32];
    const auto result = std::to_chars(fixed, fixed + sizeof fixed, percent, std::chars_format::fixed, 2);
    out.append(fixed, result.ptr);
    out.push_back('}');
    return out;
}

std::string writeDriveList(const std::vector<DriveInfo>& drives) {
    size_t estimate = 2;
    for (const auto& drive : drives) {
        estimate += kDriveFixed + drive.letter.size() + drive.path.size() + drive.filesystem.size() +
                    drive.driveType.size();
    }
    return writeArray(drives, estimate, [](std::string& out, const DriveInfo& drive) {
        appendText(out, "{\"letter\":\"", drive.letter);
        appendText(out, ",\"path\":\"", drive.path);
        appendText(out, ",\"filesystem\":\"", drive.filesystem);
        appendText(out, ",\"driveType\":\"", drive.driveType);
        appendBool(out, ",\"isNtfs\":", drive.isNtfs);
        appendBool(out, ",\"canOpenVolume\":", drive.canOpenVolume);
        out.push_back('}');
    });
}

std::string writeVolumeEntries(const std::vector<VolumeEntry>& entries) {
    size_t estimate = 2;
    for (const auto& entry : entries) estimate += kVolumeEntryFixed + entry.name.size() + entry.path.size();
    return writeArray(entries, estimate, [](std::string& out, const VolumeEntry& entry) {
        appendText(out, "{\"name\":\"", entry.name);
        appendText(out, ",\"path\":\"", entry.path);
        appendBool(out, ",\"isDirectory\":", entry.isDirectory);
        out.push_back('}');
    });
}

}  // namespace sorvanta
