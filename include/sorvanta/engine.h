/*
 * Sorvanta engine: the plain C interface of libsorvanta.
 *
 * The engine keeps one in-memory index of the names and full paths of the
 * files and folders of the computer's drives and answers queries against it.
 * Every client (the desktop window, sorvanta-cli, any other program) talks to
 * it only through the functions below.
 *
 * Threading: every function may be called from any thread at any time.
 * Long-running work (indexing, live updates) runs on threads the engine
 * starts itself; searches and duplicate scans run on the caller's thread.
 *
 * Text: arguments are NUL-terminated UTF-8; a null pointer means the default
 * the function names. Every returned `char *` is a malloc'd, NUL-terminated
 * UTF-8 block owned by the caller, released with vesk_free_string. Only
 * vesk_last_error returns engine-owned text.
 *
 * Failure: no function throws or aborts on bad input. A failing function
 * returns false, null or an empty JSON array "[]" and leaves a readable
 * reason for vesk_last_error.
 *
 * Drives: a drive argument is a letter ("C", "d:", "E:/"); C is the root file
 * system "/", the other mounted file systems get D, E, ... in the order of
 * their mount points (see vesk_list_drives_json). An absolute path names the
 * drive that holds it ("/home/me" names the drive of "/home"). Null, empty or
 * anything else names C.
 */
#ifndef SORVANTA_ENGINE_H
#define SORVANTA_ENGINE_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#define SORVANTA_API __declspec(dllexport)
#else
#define SORVANTA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- State ------------------------------------------------------------ */

/* True while an indexing run is under way. Lock-free. */
SORVANTA_API bool vesk_is_indexing(void);

/* True while the engine holds a usable index (complete or restored from the
 * cache). Lock-free. */
SORVANTA_API bool vesk_is_index_ready(void);

/* Entry count of the installed index, or the progress count while indexing. */
SORVANTA_API int64_t vesk_indexed_file_count(void);

/* Grows by one at every install and every applied batch of live changes;
 * compare it with the value seen last to know that results may be stale. */
SORVANTA_API int64_t vesk_index_revision(void);

/* Text of the last failure, "" when none is recorded. The pointer belongs to
 * the engine and stays valid until this thread calls vesk_last_error again or
 * ends; each thread gets its own copy. Never null. */
SORVANTA_API const char *vesk_last_error(void);

/* Releases a text returned by any function below. Null does nothing. */
SORVANTA_API void vesk_free_string(void *text);

/* ---- Indexing --------------------------------------------------------- */

/* Restores the matching cache file, then indexes `drive` (or, with allDrives,
 * every fixed drive, merged) on a detached worker thread. Returns true once
 * the run is started; progress is read with the state functions. A later
 * start, cache load or unload supersedes the run. */
SORVANTA_API bool vesk_start_indexing(const char *drive, bool includeDirectories, bool allDrives);

/* Replaces the index with the cache file of this configuration. True when a
 * cache file was restored; false (and an empty, not-ready index) otherwise.
 * Starts no thread. */
SORVANTA_API bool vesk_load_cached_index(const char *drive, bool includeDirectories, bool allDrives);

/* Stops indexing and live updates and empties the index. Always true. */
SORVANTA_API bool vesk_unload_index(void);

/* ---- Search ----------------------------------------------------------- */

/* Timing and counts of the calling thread's last search (zeros before the
 * first search on that thread). */
typedef struct SearchTiming {
    int64_t  searchMs;       /* from asking for the index lock until the hits are ordered */
    int64_t  jsonMs;         /* writing the result document */
    uint64_t scannedCount;   /* index entries visited */
    uint64_t matchedCount;   /* entries that passed every test */
    uint64_t returnedCount;  /* hits in the returned document */
} SearchTiming;

/* Runs `query` against the index and returns the ranked hits as a JSON array
 * (at most maxResults of them; 0 means the default limit). `extensions`
 * filters by a list of extensions; the sizes and creation times bound the
 * hits (0 and UINT64_MAX, INT64_MIN and INT64_MAX leave them unbounded);
 * categoryMask 0 passes every category. Null when the result
 * cannot be allocated; "[]" with a reason in vesk_last_error for a bad query. */
SORVANTA_API char *vesk_search_files_json(const char *query, const char *extensions,
                                          uint64_t minSize, uint64_t maxSize,
                                          int64_t minCreatedUnix, int64_t maxCreatedUnix,
                                          uint32_t maxResults, bool fetchMetadata,
                                          uint32_t categoryMask);

/* Makes every search running now stop early. Always true. */
SORVANTA_API bool vesk_cancel_search(void);

/* Copies the calling thread's last search timing into *out. False for null. */
SORVANTA_API bool vesk_get_last_search_timing(SearchTiming *out);

/* ---- Duplicates ------------------------------------------------------- */

/* Groups indexed files of at least minSize bytes (0 means 1 MiB) with
 * identical content. Runs on the caller's thread; one scan at a time. JSON,
 * or null with a reason. When files that share their size with others could
 * not be read, the groups leave them out and vesk_last_error tells how many
 * ("Duplicate scan skipped 2 files that could not be read."); otherwise a
 * successful scan leaves the last error as it was. */
SORVANTA_API char *vesk_find_duplicates_json(uint64_t minSize, uint32_t maxGroups,
                                             uint32_t maxFilesPerGroup);

/* Asks a running duplicate scan to stop. True when one was running. */
SORVANTA_API bool vesk_cancel_duplicate_scan(void);

/* Progress of the current or last duplicate scan as JSON, or null. */
SORVANTA_API char *vesk_duplicate_scan_status_json(void);

/* ---- Drives ----------------------------------------------------------- */

/* The drives (mounted file systems) with letter, root, file system and type,
 * as a JSON array, or null when the result cannot be allocated. */
SORVANTA_API char *vesk_list_drives_json(void);

/* Every file (not folder) of one drive's volume as JSON, read from the volume
 * directly (needs administrator rights), or null with a reason. */
SORVANTA_API char *scan_mft(const char *drive);

/* ---- Deletion --------------------------------------------------------- */

/* Moves `path` to the trash (toRecycleBin) or removes it permanently without
 * following symbolic links, and drops it from the index. True when deleted. */
SORVANTA_API bool vesk_delete_path(const char *path, bool toRecycleBin);

#ifdef __cplusplus
}
#endif

#endif /* SORVANTA_ENGINE_H */
