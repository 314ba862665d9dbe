/*
 * Joins the first folder the platform layer can name with a file name derived from the
 * configuration alone, so equal settings lead to the same file.
 */
#include "engine/features/cache/cache_location.h"

#include "engine/core/text_conversion.h"
#include "platform/user_folders.h"

namespace sorvanta {

std::string cacheDirectory() {
    const std::string userCache = platform::userCacheFolder();
    if (!userCache.empty()) return userCache + "/Sorvanta/Cache";
    const std::string module = platform::moduleFolder();
    // A module folder of "/" is dropped to nothing, giving "/Cache" instead of "//Cache".
    if (!module.empty()) return (module == "/" ? std::string() : module) + "/Cache";
    return platform::temporaryFolder() + "/Sorvanta/Cache";
}

std::string cacheFileName(std::u16string_view letter, bool includeDirectories, bool allDrives) {
    std::string name = "index-";
    // With allDrives set the letter plays no part; otherwise C with folders gives
    // "index-C-with-dirs.bin".
    name += allDrives ? std::string("all-drives") : toUtf8(letter);
    name += includeDirectories ? "-with-dirs" : "-files-only";
    name += ".bin";
    return name;
}

std::string cachePath(std::u16string_view letter, bool includeDirectories, bool allDrives) {
    return cacheDirectory() + "/" + cacheFileName(letter, includeDirectories, allDrives);
}

}  // namespace sorvanta
