#include "engine/indexing/extension_memo.h"

#include "engine/frame/path_names.h"
#include "engine/search/file_category.h"

namespace sorvanta {

ExtensionMemo::Kind ExtensionMemo::of(std::u16string_view name, bool isDirectory) {
    return ofSpelling(extensionSpelling(name), isDirectory);
}

ExtensionMemo::Kind ExtensionMemo::ofNarrow(std::string_view name, bool isDirectory) {
    const std::string_view spelling = extensionSpelling(name);
    spelling_.clear();
    for (char c : spelling) spelling_.push_back(static_cast<unsigned char>(c));
    return ofSpelling(spelling_, isDirectory);
}

ExtensionMemo::Kind ExtensionMemo::ofSpelling(std::u16string_view spelling, bool isDirectory) {
    auto it = known_.find(spelling);
    if (it == known_.end()) {
        const std::u16string extension = foldExtension(spelling);
        it = known_.emplace(spelling, Kind{table_.extensionIdOf(extension), categoryOf(false, extension)}).first;
    }
    Kind kind = it->second;
    if (isDirectory) kind.category = categoryOf(true, {});
    return kind;
}

}  // namespace sorvanta
