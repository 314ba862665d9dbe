// The content decoders over any bytes, read in any chunk sizes: none may
// crash, and each must give the same answer as decoding the whole input at
// once and searching it (so held-back UTF-8 sequences, odd UTF-16 bytes, the
// byte-order mark and the carry are right wherever a read ends).
//
// Input: byte 0 picks the needle length (1 to 8 units), byte 1 the number of
// chunk sizes (0 to 7, 0 = whole reads), then one byte per chunk size (1 to
// 256 bytes), then the needle as little-endian UTF-16 units, then the data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/features/search/content_search.h"
#include "engine/features/search/query_parser.h"
#include "engine/core/search_generation.h"
#include "platform/text_encoding.h"

using namespace sorvanta;

namespace {

std::u16string wholeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        text.push_back(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (a | b << 8)));
    }
    return text;
}

// Decodes all of `bytes` in one go, drops a leading mark where the decoder
// does, folds and searches.
bool wholeFinds(ContentDecoder decoder, std::string_view bytes, std::u16string_view needle) {
    std::u16string text;
    switch (decoder) {
        case ContentDecoder::Ansi: platform::appendWindows1252AsUtf16(bytes, text); break;
        case ContentDecoder::Utf8: platform::appendUtf8TextAsUtf16(bytes, text); break;
        case ContentDecoder::Utf16Le: text = wholeUtf16(bytes, false); break;
        case ContentDecoder::Utf16Be: text = wholeUtf16(bytes, true); break;
    }
    if (decoder != ContentDecoder::Ansi && !text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
    return lowerAscii(text).find(needle) != std::u16string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t needleLength = 1 + data[0] % 8;
    const size_t chunkCount = data[1] % 8;
    size_t at = 2;
    if (size < at + chunkCount + 2 * needleLength) return 0;
    std::vector<size_t> chunks;
    for (size_t i = 0; i < chunkCount; ++i) chunks.push_back(size_t{data[at++]} + 1);
    std::u16string needle;
    for (size_t i = 0; i < needleLength; ++i, at += 2) {
        needle.push_back(lowerAsciiUnit(static_cast<char16_t>(data[at] | data[at + 1] << 8)));
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data + at), size - at);
    const uint64_t ticket = searchGeneration().load();

    for (const auto decoder : {ContentDecoder::Ansi, ContentDecoder::Utf8, ContentDecoder::Utf16Le,
                               ContentDecoder::Utf16Be}) {
        MemoryContentSource source(bytes, chunks);
        if (decoderFindsNeedle(decoder, source, needle, ticket) != wholeFinds(decoder, bytes, needle)) {
            __builtin_trap();
        }
    }
    for (uint8_t encoding = 0; encoding <= 6; ++encoding) {
        MemoryContentSource chunked(bytes, chunks);
        MemoryContentSource whole(bytes);
        const auto e = static_cast<ContentEncoding>(encoding);
        if (sourceMatches(chunked, needle, e, ticket) != sourceMatches(whole, needle, e, ticket)) __builtin_trap();
    }
    // searchChunk over the same text cut at the chunk sizes.
    const std::u16string text = lowerAscii(platform::utf8TextToUtf16(bytes));
    std::u16string carry;
    bool found = false;
    for (size_t pos = 0, i = 0; pos < text.size() && !found; ++i) {
        const size_t length = chunks.empty() ? text.size() : chunks[i % chunks.size()];
        found = searchChunk(std::u16string_view(text).substr(pos, length), carry, needle);
        pos += length;
        if (!found && carry.size() >= needle.size()) __builtin_trap();
    }
    if (found != (text.find(needle) != std::u16string::npos)) __builtin_trap();
    return 0;
}
