/* A plain C client: the header must compile as strict C and the library must
 * load and answer through it as the header describes, with no index. */
#include <stdio.h>
#include <string.h>

#include "sorvanta/engine.h"

/* Reports the first difference between an exported text and what the
 * header promises; the text is released. */
static int textIs(char *text, const char *expected, const char *what) {
    const int same = text != NULL && strcmp(text, expected) == 0;
    if (!same) fprintf(stderr, "%s: got %s, want %s\n", what, text != NULL ? text : "(null)", expected);
    vesk_free_string(text);
    return same;
}

static int lastErrorIs(const char *expected, const char *what) {
    const char *error = vesk_last_error();
    if (error != NULL && strcmp(error, expected) == 0) return 1;
    fprintf(stderr, "%s: last error \"%s\", want \"%s\"\n", what, error != NULL ? error : "(null)", expected);
    return 0;
}

/* Every search over the whole range of sizes and times. */
static char *search(const char *query, uint32_t limit, uint32_t categoryMask) {
    return vesk_search_files_json(query, NULL, 0, UINT64_MAX, INT64_MIN, INT64_MAX, limit, false, categoryMask);
}

int main(void) {
    SearchTiming timing;
    uint32_t everyCategory = 0;
    int code;
    char *drives;
    static const char rootFirst[] = "[{\"letter\":\"C\",\"path\":\"/\",\"filesystem\":\"";

    if (!lastErrorIs("", "before any call")) return 1;
    if (vesk_is_indexing() || vesk_is_index_ready()) return 2;
    if (!vesk_unload_index()) return 3;
    if (vesk_index_revision() != 1 || vesk_indexed_file_count() != 0) return 4;
    if (vesk_get_last_search_timing(NULL) || !vesk_get_last_search_timing(&timing)) return 5;
    vesk_free_string(NULL);

    /* The category bits are one bit per code, the seven low bits. */
    for (code = 0; code < VESK_CATEGORY_COUNT; ++code) {
        if ((everyCategory & VESK_CATEGORY_BIT(code)) != 0) return 6;
        everyCategory |= VESK_CATEGORY_BIT(code);
    }
    if (everyCategory != (VESK_CATEGORY_VIDEO_BIT | VESK_CATEGORY_AUDIO_BIT | VESK_CATEGORY_COMPRESSED_BIT |
                          VESK_CATEGORY_DOCUMENT_BIT | VESK_CATEGORY_EXECUTABLE_BIT | VESK_CATEGORY_FOLDER_BIT |
                          VESK_CATEGORY_IMAGE_BIT) ||
        everyCategory != 0x7Fu) {
        return 7;
    }

    /* A bad expression answers "[]" with a reason; the next search that runs
     * to its end clears it. */
    if (!textIs(search("regex:(", 0, VESK_ALL_CATEGORIES), "[]", "invalid regex")) return 8;
    if (!lastErrorIs("Invalid regex query.", "invalid regex")) return 9;
    if (!textIs(search("report", VESK_SEARCH_MAX_LIMIT + 1, VESK_CATEGORY_IMAGE_BIT | VESK_CATEGORY_FOLDER_BIT), "[]",
                "empty index")) {
        return 10;
    }
    if (!lastErrorIs("", "after a search ran to its end")) return 11;

    /* Duplicates need a ready index; the status document has its fixed form. */
    if (vesk_find_duplicates_json(VESK_DUPLICATES_DEFAULT_MIN_SIZE, VESK_DUPLICATES_MAX_GROUPS,
                                  VESK_DUPLICATES_MAX_FILES_PER_GROUP) != NULL) {
        return 12;
    }
    if (!lastErrorIs("Index is not ready yet. Wait for indexing to finish.", "duplicates without an index")) return 13;
    if (vesk_cancel_duplicate_scan()) return 14;
    if (!textIs(vesk_duplicate_scan_status_json(),
                "{\"running\":false,\"cancelRequested\":false,\"scannedFiles\":0,\"totalFiles\":0,\"groupsFound\":0,"
                "\"progressPercent\":0.00}",
                "idle status")) {
        return 15;
    }

    /* Deleting reports its own reason; unloading clears it. */
    if (vesk_delete_path(NULL, true) || !lastErrorIs("Delete failed: empty path.", "delete null")) return 16;
    if (!vesk_unload_index() || !lastErrorIs("", "after unload")) return 17;

    /* C is the root file system and comes first. */
    drives = vesk_list_drives_json();
    if (drives == NULL || strncmp(drives, rootFirst, sizeof rootFirst - 1) != 0) {
        fprintf(stderr, "drive list: %s\n", drives != NULL ? drives : "(null)");
        vesk_free_string(drives);
        return 18;
    }
    vesk_free_string(drives);

    puts("C client ok");
    return 0;
}
