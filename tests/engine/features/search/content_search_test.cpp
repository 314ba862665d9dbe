/*
 * Checks that text is found in file contents under the different encodings, wherever the reads
 * happen to end, and that searches which must give no answer refuse or stop. Whole searches run on
 * files in a temporary folder, while the decoding, sniffing and carry steps are also driven
 * directly, with in-memory sources that choose where each read ends. The searches share one
 * generation counter: a ticket is its value when a search begins, and raising the counter makes
 * older tickets stale. One test leaves the counter raised, so tickets are loaded afresh for each
 * call and not kept between tests.
 */
#include "engine/features/search/content_search.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/core/text_conversion.h"
#include "engine/core/search_generation.h"
#include "support/temp_dir.h"

namespace sorvanta {
namespace {

// Has to equal the reader's real buffer size. The border tests place their bytes relative to it,
// and with another size they could still pass without any needle crossing a border.
constexpr size_t kBorder = 262144;  // bytes per read

constexpr ContentEncoding kAllEncodings[] = {ContentEncoding::Auto, ContentEncoding::Ansi, ContentEncoding::Utf8,
                                             ContentEncoding::Utf16, ContentEncoding::Utf16Be};

uint64_t currentTicket() { return searchGeneration().load(); }

// Takes its ticket at the moment of the call, so the search counts as current. A test that needs a
// stale ticket has to call contentMatches itself.
bool matches(const std::string& path, std::u16string_view needle, ContentEncoding encoding) {
    return contentMatches(toWide(path), needle, encoding, currentTicket());
}

// ASCII text as UTF-16 bytes.
std::string utf16Bytes(std::u16string_view text, bool bigEndian) {
    std::string out;
    for (const char16_t unit : text) {
        // Works on single units, so byte order marks and lone surrogates pass through unchanged:
        // 0xFEFF becomes FF FE in little-endian order and FE FF in big-endian order.
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        out += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return out;
}

TEST(ContentSearch, NeedleAcrossTheReadBorderInEveryDecoder) {
    test::TempDir dir;
    // "NEEDLE" starts 3 bytes (ANSI, UTF-8) or 3 units (UTF-16) before the border.
    const std::string narrow = std::string(kBorder - 3, 'x') + "NEEDLE" + std::string(100, 'x');
    // Two bytes a unit: 131072 - 3 = 131069 units put the needle at byte 262138, six bytes before
    // the border.
    const std::u16string wide = std::u16string(kBorder / 2 - 3, u'x') + u"NEEDLE" + std::u16string(100, u'x');
    // In the last case the mark and the extra x push the needle four bytes on, to byte 262142 of
    // the file, so only its first unit lies before the border.
    const struct {
        std::string content;
        ContentEncoding encoding;
    } cases[] = {
        {narrow, ContentEncoding::Ansi},
        {narrow, ContentEncoding::Utf8},
        {narrow, ContentEncoding::Auto},
        {utf16Bytes(wide, false), ContentEncoding::Utf16},
        {utf16Bytes(wide, true), ContentEncoding::Utf16Be},
        {"\xFF\xFE" + utf16Bytes(u"x" + wide, false), ContentEncoding::Auto},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("border.txt", c.content);
        const int encoding = static_cast<int>(c.encoding);
        // Needles in this file have A to Z in lower case already; it is the file's text that gets
        // folded.
        EXPECT_TRUE(matches(path, u"needle", c.encoding)) << encoding;
        // The x on either side shows that no unit is lost or doubled where the two reads are
        // joined.
        EXPECT_TRUE(matches(path, u"xneedlex", c.encoding)) << encoding;
        // Differs only in the last unit, which lies past the border, so a match on the first
        // read's part alone would show up here.
        EXPECT_FALSE(matches(path, u"needlf", c.encoding)) << encoding;
    }
}

TEST(ContentSearch, Utf8CharacterSplitByTheBorderIsDecodedWhole) {
    test::TempDir dir;
    // E2 82 AC (the euro sign) takes the last byte of the first read and two
    // of the second.
    const std::string path = dir.write("euro.txt", std::string(kBorder - 1, 'x') + "\xE2\x82\xAC" "uro");
    for (const auto encoding : {ContentEncoding::Utf8, ContentEncoding::Auto}) {
        EXPECT_TRUE(matches(path, u"x\u20ACuro", encoding));
        // A replacement character would mean that the two pieces of the euro sign were decoded
        // separately.
        EXPECT_FALSE(matches(path, u"\uFFFD", encoding));
    }
}

// Any placement of the read borders gives the same answers: the decoders hold
// back split UTF-8 sequences and odd UTF-16 bytes, and the carry spans reads
// shorter than the needle.
TEST(ContentSearch, AnswersDoNotDependOnWhereReadsEnd) {
    // The literal ending in \x82 is split before "b" because b is a hex digit and would be taken
    // into the escape. The last case ends in a single odd byte, which must not spoil the match
    // before it.
    const struct {
        std::string bytes;
        ContentDecoder decoder;
        std::u16string needle;
        bool found;
    } cases[] = {
        {"ab\xC3\xA9\xF0\x9F\x98\x80z NEEDLE", ContentDecoder::Utf8, u"\u00E9\U0001F600z needle", true},
        {"\xEF\xBB\xBFneedle", ContentDecoder::Utf8, u"needle", true},
        {"\xEF\xBB\xBFneedle", ContentDecoder::Utf8, u"\uFEFFneedle", false},  // the mark is dropped
        {"a\xE2\x82", ContentDecoder::Utf8, u"a\uFFFD", true},                // unfinished at the end
        {"a\xE2\x82" "b", ContentDecoder::Utf8, u"a\uFFFDb", true},
        {"\x80\x81\xE9 Needle", ContentDecoder::Ansi, u"\u20AC\uFFFD\u00E9 needle", true},
        {utf16Bytes(u"\uFEFFNeedle", false), ContentDecoder::Utf16Le, u"needle", true},
        {utf16Bytes(u"\uFEFFNeedle", false), ContentDecoder::Utf16Le, u"\uFEFFneedle", false},
        {utf16Bytes(u"x\uFEFFNeedle", true), ContentDecoder::Utf16Be, u"x\uFEFFneedle", true},
        {utf16Bytes(u"\xD800z", true) + "z", ContentDecoder::Utf16Be, u"\xD800z", true},  // lone surrogate kept
    };
    // Reads of one byte part every multi-byte sequence and every UTF-16 unit, and sizes 1 to 3
    // also force a match to be pieced together from several carries.
    const std::vector<std::vector<size_t>> chunkings = {{}, {1}, {2}, {3}, {5, 1}, {7}};
    for (const auto& c : cases) {
        for (const auto& chunks : chunkings) {
            MemoryContentSource source(c.bytes, chunks);
            EXPECT_EQ(decoderFindsNeedle(c.decoder, source, c.needle, currentTicket()), c.found)
                << c.bytes << " chunks of " << (chunks.empty() ? 0 : chunks[0]);
        }
    }
}

TEST(ContentSearch, SniffDecisions) {
    const auto sniff = [](const std::string& bytes) {
        return sniffContent(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    };
    // Zeros spread evenly over even and odd positions, so neither UTF-16 rule applies.
    const auto evenlyZeroed = [](size_t size, size_t zeros) {
        std::string bytes(size, 'a');
        // Whole-number spacing keeps the count exact and the index in range: 4096 / 409 = 10, so
        // the last zero lands at 4080.
        for (size_t i = 0; i < zeros; ++i) bytes[i * (size / zeros)] = '\0';
        return bytes;
    };
    const auto withControls = [](size_t size, size_t controls) {
        std::string bytes(size, 'a');
        for (size_t i = 0; i < controls; ++i) bytes[i * 4] = '\x01';
        return bytes;
    };
    // Paired cases stand one byte either side of a limit, so a changed threshold or comparison
    // fails here. The marks decide before any counting: a UTF-8 mark followed by 100 zeros is
    // still text. Line breaks, tabs, form feeds and vertical tabs do not count as controls, since
    // they make up 5 of the 16 bytes in the second case.
    const struct {
        std::string bytes;
        SniffResult result;
    } cases[] = {
        {"", SniffResult::Text},
        {"plain words\r\n\t\f\v", SniffResult::Text},
        {"\xEF\xBB\xBF" + std::string(100, '\0'), SniffResult::Text},
        {"\xFF\xFE" + std::string(100, '\x01'), SniffResult::Utf16Le},
        {"\xFE\xFF", SniffResult::Utf16Be},
        {utf16Bytes(u"Hello, this is plain text", false), SniffResult::Utf16Le},
        {utf16Bytes(u"Hello, this is plain text", true), SniffResult::Utf16Be},
        {evenlyZeroed(4096, 409), SniffResult::NonText},
        {evenlyZeroed(4096, 408), SniffResult::Text},
        {withControls(4096, 820), SniffResult::NonText},
        {withControls(4096, 819), SniffResult::Text},
        {evenlyZeroed(89, 8), SniffResult::NonText},  // short sniff: the zero limit is 8
        {evenlyZeroed(89, 7), SniffResult::Text},
        {std::string(3, '\x02'), SniffResult::NonText},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sniff(c.bytes), c.result) << c.bytes.size();
    }
}

TEST(ContentSearch, EncodingChoiceOnRealFiles) {
    test::TempDir dir;
    const std::string utf16NoMark = dir.write("le.txt", utf16Bytes(u"Some notes that hold the needle somewhere", false));
    std::string binary = std::string(4096, 'b') + "needle";
    // Equal numbers at even and odd positions favour neither UTF-16 byte order, so Auto has to
    // reject the file as non-text. An encoding named outright skips that verdict and finds the
    // needle.
    for (size_t i = 0; i < 4096; i += 8) binary[i] = binary[i + 3] = '\0';  // 512 even and 512 odd zeros
    const std::string nonText = dir.write("data.bin", binary);
    const std::string latin = dir.write("latin.txt", "caf\xE9 au lait");  // not UTF-8: found by the ANSI pass
    // Read as UTF-8 or ANSI, the UTF-16 file has a zero between every two letters, which is why
    // its needle is missed there.
    const struct {
        // Only a reference, so the path strings above have to outlive this table.
        const std::string& path;
        ContentEncoding encoding;
        std::u16string needle;
        bool found;
    } cases[] = {
        {utf16NoMark, ContentEncoding::Auto, u"needle", true},
        {utf16NoMark, ContentEncoding::Utf16, u"needle", true},
        {utf16NoMark, ContentEncoding::Utf8, u"needle", false},
        {utf16NoMark, ContentEncoding::Ansi, u"needle", false},
        {utf16NoMark, ContentEncoding::Utf16Be, u"needle", false},
        {nonText, ContentEncoding::Auto, u"needle", false},
        {nonText, ContentEncoding::Utf8, u"needle", true},
        {nonText, ContentEncoding::Ansi, u"needle", true},
        {latin, ContentEncoding::Auto, u"caf\u00E9", true},
        {latin, ContentEncoding::Utf8, u"caf\u00E9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches(c.path, c.needle, c.encoding), c.found)
            << c.path << " encoding " << static_cast<int>(c.encoding);
    }
}

TEST(ContentSearch, FoldsOnlyAToZ) {
    test::TempDir dir;
    const std::string upper = dir.write("upper.txt", "Gr\xC3\x84SSER ABC");   // GrÄSSER
    const std::string lower = dir.write("lower.txt", "gr\xC3\xA4sser aBc");   // grässer
    for (const auto& path : {upper, lower}) EXPECT_TRUE(matches(path, u"abc", ContentEncoding::Auto));
    EXPECT_TRUE(matches(upper, u"gr\u00C4sser", ContentEncoding::Utf8));
    EXPECT_FALSE(matches(lower, u"gr\u00C4sser", ContentEncoding::Utf8));
    EXPECT_FALSE(matches(upper, u"gr\u00E4sser", ContentEncoding::Utf8));
}

TEST(ContentSearch, Utf8MarkThenNeedleAtTheStart) {
    test::TempDir dir;
    const std::string path = dir.write("bom.txt", "\xEF\xBB\xBFNeedle at the start");
    for (const auto encoding : {ContentEncoding::Auto, ContentEncoding::Utf8}) {
        EXPECT_TRUE(matches(path, u"needle at", encoding));
        EXPECT_FALSE(matches(path, u"\uFEFFneedle", encoding));
    }
}

TEST(ContentSearch, NothingToReadNeverMatches) {
    test::TempDir dir;
    const std::string empty = dir.write("empty.txt");
    const std::string folder = dir.mkdir("folder");
    const std::string fifo = dir / "pipe";
    // Without the FIFO the path would merely be missing, and the checks below would pass for the
    // wrong reason.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Nobody writes to the FIFO: opening it for reading would block forever.
    for (const auto& path : {empty, folder, fifo, dir / "missing.txt"}) {
        for (const auto encoding : kAllEncodings) EXPECT_FALSE(matches(path, u"a", encoding)) << path;
    }
}

// A FIFO is not even opened: opening it lets a writer that
// waits for a reader go, and what it writes is then lost to its real reader.
TEST(ContentSearch, AFifoIsNeverOpened) {
    test::TempDir dir;
    const std::string fifo = dir / "queue";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Non-blocking, so that the read at the end returns at once when no event is queued instead of
    // hanging the test.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch has to be in place before the searches, as inotify reports only what happens after
    // it is added.
    ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
    for (const auto encoding : kAllEncodings) EXPECT_FALSE(matches(fifo, u"message", encoding));
    // Large enough for a whole event: with too small a buffer, read would also return -1 and hide
    // an open.
    char events[4096];
    EXPECT_EQ(::read(watch, events, sizeof events), -1) << "the FIFO was opened";
    ::close(watch);
}

TEST(ContentSearch, UnknownEncodingsNeverMatch) {
    test::TempDir dir;
    const std::string path = dir.write("a.txt", "needle");
    // If a new encoding takes one of these values, replace it here with one that is still unused.
    for (const int value : {0, 6, 255}) {
        EXPECT_FALSE(matches(path, u"needle", static_cast<ContentEncoding>(value))) << value;
    }
    EXPECT_TRUE(matches(path, u"", ContentEncoding::Ansi));  // an empty needle is in everything
}

TEST(ContentSearch, Windows1252Bytes) {
    test::TempDir dir;
    // Each byte gives exactly one unit, nine in all. 81, 8D, 8F, 90 and 9D have no character and
    // become U+FFFD, while A0 and FF keep their value.
    const std::string path = dir.write("cp1252.txt", "\x80\x81\x8D\x8F\x90\x9D\x9F\xA0\xFF");
    EXPECT_TRUE(matches(path, u"\u20AC\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\u0178\u00A0\u00FF", ContentEncoding::Ansi));
}

// Counts the reads and bumps the search generation after the first one, as a
// newer search starting meanwhile would.
class SupersedingSource final : public ContentSource {
public:
    explicit SupersedingSource(std::string_view bytes) : inner_(bytes, {4}) {}
    // Leaves the read count alone, so a second pass over the data does not raise the generation
    // again.
    bool rewind() override { return inner_.rewind(); }
    long long read(unsigned char* buffer, size_t capacity) override {
        // Raises the generation before handing over the data, so the caller still receives the
        // first read in full but already holds a stale ticket. The count goes up even when bump is
        // off.
        if (++reads == 1 && bump) ++searchGeneration();
        return inner_.read(buffer, capacity);
    }
    int reads = 0;
    bool bump = true;

private:
    MemoryContentSource inner_;
};

TEST(ContentSearch, SupersededTicketStops) {
    test::TempDir dir;
    const std::string path = dir.write("a.txt", "needle");
    const uint64_t stale = currentTicket();
    ++searchGeneration();
    for (const auto encoding : kAllEncodings) {
        EXPECT_FALSE(contentMatches(toWide(path), u"needle", encoding, stale));
    }

    // Superseded after the first read: the needle in the next read is never seen.
    const std::string bytes = "abcdneedle";
    // Reads of four bytes give "abcd", "need" and "le", so nothing can match before the second
    // read.
    for (const auto decoder : {ContentDecoder::Ansi, ContentDecoder::Utf8}) {
        SupersedingSource source(bytes);
        EXPECT_FALSE(decoderFindsNeedle(decoder, source, u"needle", currentTicket()));
        // Exactly one read shows that the ticket is checked again before more data is fetched.
        EXPECT_EQ(source.reads, 1);
        // The same bytes without the bump do match, which proves that the miss above comes from
        // the stale ticket and not from the data.
        SupersedingSource control(bytes);
        control.bump = false;
        EXPECT_TRUE(decoderFindsNeedle(decoder, control, u"needle", currentTicket()));
    }
    // Superseded during the sniff: no decoder runs.
    SupersedingSource sniffed(bytes);
    EXPECT_FALSE(sourceMatches(sniffed, u"needle", ContentEncoding::Auto, currentTicket()));
    // Ten bytes in fours take reads of 4, 4 and 2, and a fourth that reports the end.
    EXPECT_EQ(sniffed.reads, 4);  // the sniff reads to the end, then stops
}

// The carry keeps the last needle length - 1 units, already folded: for "abcd" that is three, so
// "xxAB" leaves "xab". Adding "C" gives "xabc", which leaves "abc", and the "D" of the next chunk
// completes the match.
TEST(ContentSearch, SearchChunkCarriesTheTail) {
    std::u16string carry;
    EXPECT_FALSE(searchChunk(u"xxAB", carry, u"abcd"));
    EXPECT_EQ(carry, u"xab");
    EXPECT_FALSE(searchChunk(u"C", carry, u"abcd"));
    EXPECT_EQ(carry, u"abc");
    EXPECT_TRUE(searchChunk(u"Dyy", carry, u"abcd"));

    // A needle of one unit cannot be split between chunks, so its carry stays empty.
    std::u16string single;
    EXPECT_FALSE(searchChunk(u"xyz", single, u"a"));
    EXPECT_EQ(single, u"");
    EXPECT_TRUE(searchChunk(u"bAc", single, u"a"));
}

}  // namespace
}  // namespace sorvanta
