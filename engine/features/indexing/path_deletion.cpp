#include "engine/features/indexing/path_deletion.h"

#include <mutex>

#include "engine/core/engine_state.h"
#include "engine/core/index_store.h"
#include "engine/core/last_error.h"
#include "engine/core/text_conversion.h"
#include "platform/item_removal.h"

namespace sorvanta {

bool deleteItem(const std::string& nativePath, bool toRecycleBin) {
    const platform::RemovalResult result =
        toRecycleBin ? platform::moveToTrash(nativePath) : platform::removePermanently(nativePath);
    switch (result.outcome) {
        case platform::RemovalOutcome::Done: return true;
        case platform::RemovalOutcome::Cancelled:
            setLastError(toRecycleBin ? "Move to Recycle Bin cancelled." : "Delete cancelled.");
            return false;
        case platform::RemovalOutcome::Failed: break;
    }
    setLastError(formatSystemError(toRecycleBin ? "Failed to move item to the Recycle Bin." : "Failed to delete item.",
                                   result.code));
    return false;
}

bool deletePath(const char* path, bool toRecycleBin) {
    const std::u16string wide = toWide(path);
    if (wide.empty()) {
        setLastError("Delete failed: empty path.");
        return false;
    }
    // The argument's bytes name the item as the system knows it; `wide`, read
    // from them the way names are read while indexing, finds its entry.
    const std::string native(path);
    if (const long code = platform::itemStatus(native); code != 0) {
        setLastError(formatSystemError("Delete failed: path not found.", code));
        return false;
    }
    if (!deleteItem(native, toRecycleBin)) return false;

    IndexStore& store = indexStore();
    {
        std::unique_lock lock(store.lock);
        for (size_t i = 0; i < store.entries.size(); ++i) {
            if (store.entries.path(i).equals(wide)) {
                // A folder moved to the trash keeps its node, so that the
                // live updates, which report the move, take what is below
                // it along; a folder deleted for good needs it no more.
                DirectoryTable* folders = folderTableOf(store, store.entries.drive(i));
                if (folders != nullptr && !toRecycleBin) folders->erase(store.entries.frn(i));
                removeEntryAt(store, i);
                break;
            }
        }
        engineState().indexedFileCount.store(static_cast<int64_t>(store.entries.size()),
                                             std::memory_order_release);
    }
    clearLastError();
    return true;
}

}  // namespace sorvanta
