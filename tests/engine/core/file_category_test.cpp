/*
 * Checks how file names are sorted into categories and how categories are filtered by a bit mask.
 * Compile-time assertions tie the public header's codes and bits to the engine's enumeration, so a
 * mismatch stops the build before a test runs. The tests then send names through extensionOf into
 * categoryOf, try masks against codes inside and outside the known range, and call categoryOf from
 * eight threads at once.
 */
#include "engine/core/file_category.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/core/path_names.h"
#include "sorvanta/engine.h"

namespace sorvanta {
namespace {

// The codes and bits a client takes from the public header are the engine's.
constexpr bool headerNames(int headerCode, FileCategory category) {
    // The bit is a one shifted left by the code, so a code of 3 has to give the mask 8.
    return headerCode == static_cast<int>(category) && VESK_CATEGORY_BIT(headerCode) == 1u << category;
}
static_assert(headerNames(VESK_CATEGORY_VIDEO, kCategoryVideo) && headerNames(VESK_CATEGORY_AUDIO, kCategoryAudio) &&
              headerNames(VESK_CATEGORY_COMPRESSED, kCategoryCompressed) &&
              headerNames(VESK_CATEGORY_DOCUMENT, kCategoryDocument) &&
              headerNames(VESK_CATEGORY_EXECUTABLE, kCategoryExecutable) &&
              headerNames(VESK_CATEGORY_FOLDER, kCategoryFolder) && headerNames(VESK_CATEGORY_IMAGE, kCategoryImage) &&
              VESK_CATEGORY_COUNT == kCategoryImage + 1);

TEST(FileCategory, CategoryOfNames) {
    // The directory flag outranks the extension, letter case does not matter, and a name without a
    // known extension falls back to document. "x.tiffany" guards against matching an extension by
    // its first letters.
    const struct {
        std::u16string name;
        bool isDirectory;
        FileCategory category;
    } cases[] = {
        {u"movie.mp4", true, kCategoryFolder},     {u"clip.MP4", false, kCategoryVideo},
        {u"archive.tar.gz", false, kCategoryCompressed}, {u"notes.txt", false, kCategoryDocument},
        {u"README", false, kCategoryDocument},     {u".bashrc", false, kCategoryDocument},
        {u"photo.jpeg", false, kCategoryImage},    {u"scan.tiff", false, kCategoryImage},
        {u"photo.heic", false, kCategoryDocument}, {u"setup.msi", false, kCategoryExecutable},
        {u"run.ps1", false, kCategoryExecutable},  {u"link.url", false, kCategoryDocument},
        {u"song.FLAC", false, kCategoryAudio},     {u"x.7z", false, kCategoryCompressed},
        {u"x.tiffany", false, kCategoryDocument},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(categoryOf(c.isDirectory, extensionOf(c.name)), c.category) << std::string(c.name.begin(), c.name.end());
    }
}

TEST(FileCategory, MaskPassesTheSetBitsOnlyAndZeroPassesAll) {
    const uint32_t imagesOnly = VESK_CATEGORY_IMAGE_BIT;
    for (uint8_t code = 0; code < 7; ++code) {
        EXPECT_EQ(categoryPassesMask(code, imagesOnly), code == kCategoryImage);
        EXPECT_TRUE(categoryPassesMask(code, VESK_ALL_CATEGORIES));
    }
    // A code past the known range passes even a narrow mask.
    EXPECT_TRUE(categoryPassesMask(7, imagesOnly));
    EXPECT_TRUE(categoryPassesMask(200, imagesOnly));
}

TEST(FileCategory, ConcurrentFirstCallsAgree) {
    std::vector<std::thread> threads;
    std::vector<int> results(8);
    for (int t = 0; t < 8; ++t) {
        // The loop variable is captured by value because it changes while threads start, and each
        // thread writes its own element.
        threads.emplace_back([&, t] { results[t] = categoryOf(false, u"png"); });
    }
    for (auto& t : threads) t.join();
    for (int r : results) EXPECT_EQ(r, kCategoryImage);
}

}  // namespace
}  // namespace sorvanta
