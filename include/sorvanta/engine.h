/*
 * Sorvanta engine: the plain C interface of libsorvanta.
 *
 * The engine keeps one in-memory index of the names and full paths of the
 * files and folders of the computer's drives and answers queries against it.
 * Every client (the desktop window, sorvanta-cli, any other program) talks to
 * it only through the functions below; this header is all a client needs.
 *
 * Contents: conventions (threading, text, failure, drives, JSON) here; then
 * named constants; then the functions by job: state and last error,
 * indexing, search (with the query language and the result document),
 * duplicates, drives, deletion. Each group lists the documents it returns
 * and the error texts it can leave.
 *
 * Threading: every function may be called from any thread at any time.
 * Long-running work (indexing, live updates, the index's trigram filter) runs
 * on threads the engine starts itself; searches and duplicate scans run on
 * the caller's thread, with short-lived helper threads for a large index.
 * Work is superseded, never killed: a newer start, load or unload makes an
 * older indexing run give up without touching the engine's state, and a
 * newer search makes every older one still running return "[]".
 *
 * Text: arguments are NUL-terminated UTF-8; a null pointer means the default
 * the function names. Every returned `char *` is a malloc'd, NUL-terminated
 * UTF-8 block owned by the caller, released with vesk_free_string. Only
 * vesk_last_error returns engine-owned text.
 *
 * Names that are not UTF-8: a file name is bytes, and the engine keeps every
 * name as the file system spells it. Well-formed UTF-8 is read as such; each
 * byte 0x80..0xFF of an ill-formed sequence stands for itself as the lone
 * surrogate U+DC80..U+DCFF (byte 0x80 as U+DC80), which JSON shows as the
 * escape \udc80 (see below). Arguments (paths, queries, drive paths) are read
 * the same way, so a client passes such a name back as its original bytes:
 * a JSON reader that keeps lone surrogates turns \udcXX back into the byte
 * XX. Every file-system call (sizes, dates, content, duplicates, deletion)
 * uses the original bytes, so it reaches that very file and never another
 * whose name looks alike (one with a real U+FFFD, which is an ordinary
 * character of a name). Names that are valid UTF-8 are unchanged everywhere.
 *
 * Failure: no function throws or aborts on bad input. A failing function
 * returns false, null or an empty JSON array "[]" and leaves a readable
 * reason for vesk_last_error. Any function that runs out of memory or meets
 * an internal fault fails with "Out of memory.", "Internal error: <what>" or
 * "Internal error.".
 *
 * Drives: a drive argument is a letter ("C", "d:", "E:/"); C is the root file
 * system "/", the other drives get D, E, ... in the order of their mount
 * points (see vesk_list_drives_json for which mounts are drives). Only the
 * first character counts and it is upper-cased. An absolute path names the
 * drive that holds it: the mount holding the path (the longest mount point
 * leading it, drive or not), then the drive showing that mount's files
 * ("/home/me" names the drive mounted at "/home"; when "/home" is a bind of
 * "/mnt/data/home", the drive at "/mnt/data", whose files are indexed under
 * "/mnt/data"). Null, empty, a path no drive shows (under /proc) or
 * anything else (a digit, "?") names C.
 *
 * JSON documents, all written the same way:
 *   - UTF-8, no whitespace, keys always present and always in the order
 *     shown for each document;
 *   - text values in double quotes, escaped byte by byte: `"` and `\` get a
 *     backslash, bytes 0x08 0x09 0x0A 0x0C 0x0D become \b \t \n \f \r, other
 *     bytes below 0x20 become \u00xx (lower-case hex, 0x1B gives \u001b);
 *     every other byte is written as it is ('/' and non-ASCII unescaped).
 *     A byte of a name that is not UTF-8 is written as the escape \udcxx
 *     (lower-case hex: the name "a", byte 0x80, "b" gives "a\udc80b"), so
 *     the document stays UTF-8; names that are UTF-8 never hold such an
 *     escape;
 *   - numbers are decimal integers over their type's full range (no '+', no
 *     leading zeros, no exponent, '-' for negatives); the one fraction,
 *     progressPercent, has exactly two decimals and a '.' in every locale;
 *   - booleans are true or false;
 *   - times are signed whole seconds since 1970-01-01 UTC, 0 when none is
 *     known or it lies before 1970; sizes are unsigned bytes.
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

/* ---- Constants -------------------------------------------------------- */

/* File categories: the `category` code of a search hit. Every folder is a
 * Folder; a file falls into the first list that holds its extension (lower
 * case, without the dot), else it is a Document:
 *   Video       mp4 mkv avi mov wmv webm m4v
 *   Audio       mp3 wav flac ogg aac m4a wma
 *   Compressed  zip rar 7z tar gz bz2 xz
 *   Executable  exe msi bat cmd com ps1 lnk
 *   Image       png jpg jpeg gif bmp webp ico tif tiff
 *   Document    every other file, files without an extension too */
enum {
    VESK_CATEGORY_VIDEO = 0,
    VESK_CATEGORY_AUDIO = 1,
    VESK_CATEGORY_COMPRESSED = 2,
    VESK_CATEGORY_DOCUMENT = 3,
    VESK_CATEGORY_EXECUTABLE = 4,
    VESK_CATEGORY_FOLDER = 5,
    VESK_CATEGORY_IMAGE = 6,
    VESK_CATEGORY_COUNT = 7 /* codes are 0 .. VESK_CATEGORY_COUNT - 1 */
};

/* Category mask bits for vesk_search_files_json: bit n admits code n.
 * Combine them with |; VESK_ALL_CATEGORIES (0) admits everything. */
#define VESK_CATEGORY_BIT(code) (UINT32_C(1) << (code))
#define VESK_CATEGORY_VIDEO_BIT VESK_CATEGORY_BIT(VESK_CATEGORY_VIDEO)
#define VESK_CATEGORY_AUDIO_BIT VESK_CATEGORY_BIT(VESK_CATEGORY_AUDIO)
#define VESK_CATEGORY_COMPRESSED_BIT VESK_CATEGORY_BIT(VESK_CATEGORY_COMPRESSED)
#define VESK_CATEGORY_DOCUMENT_BIT VESK_CATEGORY_BIT(VESK_CATEGORY_DOCUMENT)
#define VESK_CATEGORY_EXECUTABLE_BIT VESK_CATEGORY_BIT(VESK_CATEGORY_EXECUTABLE)
#define VESK_CATEGORY_FOLDER_BIT VESK_CATEGORY_BIT(VESK_CATEGORY_FOLDER)
#define VESK_CATEGORY_IMAGE_BIT VESK_CATEGORY_BIT(VESK_CATEGORY_IMAGE)
#define VESK_ALL_CATEGORIES UINT32_C(0)

/* Search limit: maxResults 0 means the default; larger values are cut to
 * the maximum. */
#define VESK_SEARCH_DEFAULT_LIMIT UINT32_C(200)
#define VESK_SEARCH_MAX_LIMIT UINT32_C(5000)

/* Duplicate scan: minSize 0 means the default; maxGroups is brought into
 * 1 .. VESK_DUPLICATES_MAX_GROUPS (0 gives 1); maxFilesPerGroup into
 * VESK_DUPLICATES_MIN_FILES_PER_GROUP .. VESK_DUPLICATES_MAX_FILES_PER_GROUP. */
#define VESK_DUPLICATES_DEFAULT_MIN_SIZE UINT64_C(1048576)
#define VESK_DUPLICATES_MAX_GROUPS UINT32_C(1000)
#define VESK_DUPLICATES_MIN_FILES_PER_GROUP UINT32_C(2)
#define VESK_DUPLICATES_MAX_FILES_PER_GROUP UINT32_C(400)

/* ---- State and last error --------------------------------------------- */

/* True while an indexing run is under way: from vesk_start_indexing until
 * the run has ended, which for a run that succeeds is once its cache file is
 * written (or could not be), after its index became ready. Lock-free. */
SORVANTA_API bool vesk_is_indexing(void);

/* True while the engine holds a usable index (complete or restored from the
 * cache). A run's own index is ready as soon as it is installed, while the
 * run still writes the cache file (vesk_is_indexing stays true until then).
 * Lock-free. */
SORVANTA_API bool vesk_is_index_ready(void);

/* Entry count of the installed index, or the entries found so far while
 * indexing. */
SORVANTA_API int64_t vesk_indexed_file_count(void);

/* Grows by one at every install of an index (a run's result, a cache
 * restore, a load, an unload) and every applied batch of live changes, not
 * at a deletion; compare it with the value seen last to know that results
 * may be stale. */
SORVANTA_API int64_t vesk_index_revision(void);

/* Text of the last failure, "" when none is recorded. Never null.
 *
 * There is one text for the whole process, set by whichever thread failed
 * last (the indexing worker and live updates included); each call hands the
 * calling thread its own copy, valid until the same thread calls
 * vesk_last_error again or ends. Do not free it.
 *
 * A failure that carries a system error ends in " (0x%08lX <system text>)",
 * the code being the errno value, marked "+ code" in the lists below:
 * "Delete failed: path not found. (0x00000002 No such file or directory)".
 *
 * Cleared by: vesk_start_indexing (as it starts), an indexing run that
 * succeeds, vesk_load_cached_index (as it starts), vesk_unload_index, a
 * vesk_delete_path that succeeds. A search that runs to its end clears only
 * a text that a search left. Nothing else clears it: a later success of
 * another export leaves an older failure in place. The texts each export
 * can leave are listed with it. */
SORVANTA_API const char *vesk_last_error(void);

/* Releases a text returned by any function below. Null does nothing. */
SORVANTA_API void vesk_free_string(void *text);

/* ---- Indexing --------------------------------------------------------- */

/* Indexes `drive` (or, with allDrives, every drive whose driveType is
 * "fixed", merged; the named drive when there is none) on a detached worker
 * thread; with includeDirectories folders are entries too. Returns true once
 * the run is started, false (with a reason) only when its thread cannot be.
 *
 * First it restores the cache file of this configuration, if one fits: that
 * index is ready and searchable at once while the run indexes again (live
 * updates do not outlive the process, so a cached index is always redone).
 * A drive whose file system can be watched (this needs the CAP_SYS_ADMIN
 * capability; FUSE mounts cannot be, and btrfs and a mount showing only a
 * folder of its file system are not) is read from its volume, any other is
 * walked. A drive read from its volume is then kept current by live updates,
 * a walked drive is not. With allDrives every merged drive read from its
 * volume is followed on its own (its changes from the moment its reading
 * began are applied once the merged index is in), each changing only its own
 * drive's items, so vesk_index_revision grows with every applied batch of
 * any of them; walked drives (no capability, FUSE, btrfs) stay as they were
 * read. One drive whose live updates stop leaves its text below and the
 * others running. A cache file of all drives holds no journal position, as
 * before: a restored all-drives index is indexed again and followed after
 * that run. The walk does not enter other mounted file systems or follow
 * symbolic links, and silently leaves out folders it cannot read. The
 * finished index replaces the old one and is saved to the cache
 * ($XDG_CACHE_HOME, default ~/.cache, then "Sorvanta/Cache"); a cache that
 * cannot be written is skipped silently.
 *
 * Progress: the run's index is searchable as soon as it is installed
 * (vesk_is_index_ready true, vesk_indexed_file_count its size, the revision
 * raised) while the run goes on writing the cache file. Poll
 * vesk_is_indexing until false for the run's outcome (the cache file is
 * written by then), then vesk_is_index_ready and vesk_last_error. A failed
 * run leaves the index not ready (unless a cache was restored first: that
 * index stays) and one of these texts:
 *   "Fallback indexing failed because drive root is not accessible." + code
 *   "Unable to open volume. Run as administrator and ensure the target drive is NTFS." + code
 *   "Failed to open drive root handle."
 *   "Failed to read root file reference number."
 *   "Failed to query USN journal." + code
 *   "MFT enumeration failed during DeviceIoControl call." + code
 *   "Unknown indexing error."
 * With allDrives only a run where every drive fails fails; its text is each
 * drive's "<letter>: <text>", joined by " | ". Drives that fail while others
 * work are left out silently.
 * Live updates that stop leave the index as it is and one of:
 *   "Live updates could not start (unable to open volume)." + code
 *   "Live updates could not start (unable to create thread)." + code
 *   "Live updates paused because the USN journal changed. Click Reindex."
 *   "Live updates paused because USN monitoring failed." + code
 * Start failure: "Failed to start the indexing thread."
 *
 * A later start, cache load or unload supersedes the run: it stops and
 * changes nothing; it also stops the live updates of every drive. */
SORVANTA_API bool vesk_start_indexing(const char *drive, bool includeDirectories, bool allDrives);

/* Stops any indexing run and live updates, clears the last error and
 * replaces the index with the cache file of this configuration. True when a
 * cache file was restored; false (no error text) when none fits, leaving an
 * empty, not-ready index. Starts no thread. */
SORVANTA_API bool vesk_load_cached_index(const char *drive, bool includeDirectories, bool allDrives);

/* Stops indexing and live updates, empties the index (not ready, count 0,
 * revision + 1) and clears the last error. Always true. */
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

/* Runs `query` against the installed index (whatever is installed, ready or
 * not) and returns the hits as a JSON array.
 *
 * Arguments:
 *   query          the query (language below); null is the empty query.
 *   extensions     extra extension list, "pdf;.DOCX": added to the query's
 *                  ext: list; null or "" adds nothing.
 *   minSize, maxSize, minCreatedUnix, maxCreatedUnix
 *                  inclusive bounds on size and creation time; 0 and
 *                  UINT64_MAX, INT64_MIN and INT64_MAX leave them off.
 *   maxResults     at most this many hits; 0 means VESK_SEARCH_DEFAULT_LIMIT,
 *                  more than VESK_SEARCH_MAX_LIMIT means that maximum.
 *   fetchMetadata  read missing sizes and times from the file system.
 *   categoryMask   VESK_CATEGORY_*_BIT values or'ed; VESK_ALL_CATEGORIES (0)
 *                  admits every category.
 *
 * Sizes and times: an indexing run records none for files (only live
 * updates do), so hits carry size and times 0 unless they are read. They
 * are read, for files whose index entry has none, when fetchMetadata is
 * true or a size or time bound is on; a file that can no longer be read is
 * then left out. Folders are never read (size and times 0). Bounds apply to
 * the creation (birth) time, which is 0 where the file system keeps none.
 *
 * Order of the hits:
 *   - with a name, path, regex: or fuzzy: criterion, best score first; equal
 *     scores: files before folders, then shorter names, then names and then
 *     paths compared ignoring case;
 *   - without one, index order, stopping at the limit; except that an
 *     all-drives index searched with only an extension, size or time filter
 *     (and a limit above 1) takes one hit from each drive in turn, so every
 *     drive shows.
 *
 * Result: the search-results document, "[]" when nothing matches or when a
 * newer search (on any thread) or vesk_cancel_search superseded this one;
 * "[]" with a reason for a bad query; null when the result cannot be
 * allocated. Error texts:
 *   "Invalid regex query."          the regex: value does not compile
 *   "Regex query is too complex."   it backtracks without bound on some name
 *   "Failed to allocate result buffer."
 * A search that runs to its end clears a text an earlier search left; a
 * failure of any other kind stays.
 *
 * Search-results document: an array of
 *   {"name":"report.pdf","path":"/home/me/report.pdf","extension":"pdf",
 *    "size":0,"createdUnix":0,"modifiedUnix":0,"changedUnix":0,
 *    "isDirectory":false,"category":3}
 *   name          text after the path's last '/'
 *   path          absolute path
 *   extension     lower case, without the dot; "" when the name has none (a
 *                 dot first or last does not count); a folder has one too,
 *                 unless live updates have changed it since indexing
 *   size          unsigned 64-bit bytes; 0 for folders and when unknown
 *   createdUnix, modifiedUnix, changedUnix
 *                 signed 64-bit seconds; changedUnix carries the last-write
 *                 time; 0 when unknown
 *   isDirectory   boolean
 *   category      VESK_CATEGORY_* code
 *
 * Query language. One line; no operators, parentheses, negation or escape
 * character; the parser never fails (what it does not recognise is searched
 * for literally).
 *   Plain words    all must occur in the file name, in any order, ignoring
 *                  case (Unicode simple case mapping). Runs of whitespace
 *                  count as one space. When the plain text holds '/', '\'
 *                  or ':' it is matched against the full path instead.
 *   * and ?        make the text a whole-name (or whole-path) pattern:
 *                  '?' one character, '*' any run; only A-Z ignore case.
 *   name:V         V must occur in the name; plain words then go to the path.
 *   path:V         V must occur in the full path; plain words are dropped.
 *   regex:V, re:V  a regular expression (JavaScript syntax, ignoring case,
 *                  one UTF-16 unit per character) found anywhere in the
 *                  name or the full path.
 *   fuzzy:V        V within a few edits (1 for up to 4 characters, 2 up to
 *                  8, 3 up to 14, else 4) of the name, a word of the name or
 *                  path, or (when V holds a slash) the whole path.
 *   ext:A;B        only these extensions (leading dots dropped, any case);
 *                  "folder", "folders", "dir" or "directory" admits folders.
 *                  Several ext: lists add up; no other prefix does (a later
 *                  one replaces an earlier one of its kind).
 *   content:V      files whose text contains V (A-Z ignoring case); the
 *                  encoding is sniffed: UTF-16 with or without a byte-order
 *                  mark, else UTF-8 and, failing that, Windows-1252; binary
 *                  files never match. utf8content:, utf16content: (little-
 *                  endian), utf16becontent: and ansicontent: (Windows-1252)
 *                  force one. Folders never match. Every candidate file is
 *                  read, so combine it with a name or ext: criterion.
 * A prefix is recognised in any case at the start of the line or after
 * whitespace. Its value follows, after optional whitespace: "a quoted text"
 * (up to the next '"' or the end of the line) or a run of non-whitespace.
 * A prefix without a value ("name:", name:"") is plain text. Whitespace is
 * space, tab, line feed, vertical tab, form feed and carriage return.
 */
SORVANTA_API char *vesk_search_files_json(const char *query, const char *extensions,
                                          uint64_t minSize, uint64_t maxSize,
                                          int64_t minCreatedUnix, int64_t maxCreatedUnix,
                                          uint32_t maxResults, bool fetchMetadata,
                                          uint32_t categoryMask);

/* Makes every search running now stop early and return "[]". Always true. */
SORVANTA_API bool vesk_cancel_search(void);

/* Copies the calling thread's last search timing into *out. False for null. */
SORVANTA_API bool vesk_get_last_search_timing(SearchTiming *out);

/* ---- Duplicates ------------------------------------------------------- */

/* Groups the indexed regular files of at least minSize bytes that have
 * identical content (confirmed byte by byte). Runs on the caller's thread
 * with short-lived helper threads; one scan at a time. A file reached by
 * several paths (hard links) counts once, under the first path in index
 * order. The scan stops once maxGroups groups exist, so a limited scan
 * returns the groups it found first, not the largest. Limits: see the
 * VESK_DUPLICATES_* constants.
 *
 * Result: the duplicate-groups document, or null with one of:
 *   "Index is not ready yet. Wait for indexing to finish."
 *   "Duplicate scan is already running."     (the running scan goes on)
 *   "Duplicate scan cancelled."              (groups found are dropped)
 *   "Failed to allocate duplicate results buffer."
 * When files that share their size with others could not be read, the
 * groups leave them out and the result comes with the text "Duplicate scan
 * skipped 1 file that could not be read." (or "... skipped N files ...");
 * otherwise a successful scan leaves the last error as it was.
 *
 * Duplicate-groups document: an array, largest reclaimable space
 * (size * (fileCount - 1)) first, then more files first, then in the order
 * found, of
 *   {"groupId":"0000000000200000-84e0b6c5a2d7f1e3-00000000","size":2097152,
 *    "totalBytes":4194304,"fileCount":2,"files":[
 *      {"name":"a.iso","path":"/data/a.iso","size":2097152,
 *       "createdUnix":1700000000,"modifiedUnix":1700000000},...]}
 *   groupId       "%016llx-%016llx-%08lx" of the size, the 64-bit FNV-1a
 *                 hash of the content and the group's number in the scan
 *                 (from 0, in the order found)
 *   size          unsigned 64-bit bytes of each file
 *   totalBytes    size * fileCount
 *   fileCount     unsigned 32-bit: identical files found, which may exceed
 *                 the files listed (at most maxFilesPerGroup)
 *   files         the listed files in index order: name, path, size, and the
 *                 times read during the scan (0 when unknown or before 1970)
 */
SORVANTA_API char *vesk_find_duplicates_json(uint64_t minSize, uint32_t maxGroups,
                                             uint32_t maxFilesPerGroup);

/* Asks a running duplicate scan to stop; it then returns null with
 * "Duplicate scan cancelled.". True when a scan was running. */
SORVANTA_API bool vesk_cancel_duplicate_scan(void);

/* Progress of the current or last duplicate scan, or null with "Failed to
 * allocate duplicate status buffer.".
 *
 * Duplicate-scan status document, one object:
 *   {"running":true,"cancelRequested":false,"scannedFiles":1200,
 *    "totalFiles":4800,"groupsFound":3,"progressPercent":25.00}
 *   running          a scan is in progress
 *   cancelRequested  a stop was asked for and the scan has not ended yet
 *   scannedFiles, totalFiles, groupsFound
 *                    unsigned 64-bit work items done, work items announced
 *                    so far, groups found; kept after a scan until the next
 *   progressPercent  scannedFiles * 100 / totalFiles, at most 100.00, 0.00
 *                    while totalFiles is 0; it can fall while a scan
 *                    announces more work and reaches 100.00 only at the end
 *                    of a scan that was not cancelled
 * The values are read one by one, not as one snapshot. */
SORVANTA_API char *vesk_duplicate_scan_status_json(void);

/* ---- Drives ----------------------------------------------------------- */

/* The drives (C first, 24 at most), or null with "Failed to allocate drives
 * result buffer.".
 *
 * A drive is a mounted view of a file system (the folder of it that a mount
 * shows), each view once: a mount showing a view that lies at or inside
 * another mounted view of the same file system (a bind mount of a folder, a
 * second mount of the same device) is not a drive of its own, whatever the
 * order of their mount points; of equal views the first mount point is the
 * drive. Disjoint views of one file system, such as btrfs subvolumes mounted
 * at "/" and "/home", are separate drives; a subvolume inside a drive's view
 * that is mounted nowhere is indexed as part of that drive. When "/" shows a
 * view inside another mount's view (a btrfs top level mounted at /mnt/pool
 * holding the root's subvolume), "/" stays C and the other drive leaves
 * that folder out. Pseudo file systems (proc, sysfs, cgroup, overlay,
 * squashfs, ...) are not drives.
 *
 * Drive-list document: an array of
 *   {"letter":"C","path":"/","filesystem":"ext4","driveType":"fixed",
 *    "isNtfs":false,"canOpenVolume":false}
 *   letter         one upper-case letter
 *   path           the mount point
 *   filesystem     the type as mounted ("NTFS" for every NTFS mount, the
 *                  ntfs-3g driver's "fuseblk" included, told by the
 *                  device's signature); "" when unknown
 *   driveType      "fixed" (local disk), "removable", "network", "cdrom",
 *                  "ramdisk" (tmpfs, ramfs) or "unknown"; "no-root" is
 *                  never given on Linux. Fixed and removable come from the
 *                  block device the mount's source names, through
 *                  device-mapper (LVM, encryption) to the disks under it
 *                  (removable when they all are), also where the mount's
 *                  own device number is anonymous (btrfs, bcachefs); a ZFS
 *                  dataset is fixed
 *   isNtfs         filesystem is "ntfs" in any case
 *   canOpenVolume  isNtfs and its volume can be opened for scan_mft and live
 *                  updates; always false for other file systems, without
 *                  trying */
SORVANTA_API char *vesk_list_drives_json(void);

/* Every file (not folder) of one drive's file system, read from its volume
 * (needs CAP_SYS_ADMIN and a file system that can be watched), or null
 * with one of the volume texts of vesk_start_indexing ("Unable to open
 * volume. ..." and the others) or "scan_mft failed." or "Failed to allocate
 * scan_mft result buffer.". Leaves the index alone, but while it runs
 * vesk_indexed_file_count shows its own progress (every 16384 files), and
 * that number stays until the index count next changes.
 *
 * Volume-entries document: an array, in the order the volume lists them, of
 *   {"name":"a.txt","path":"/home/me/a.txt","isDirectory":false} */
SORVANTA_API char *scan_mft(const char *drive);

/* ---- Deletion --------------------------------------------------------- */

/* Moves `path` (absolute; the item's own bytes, so a name that is not UTF-8
 * is passed as its original bytes, each \udcXX of a search hit as the byte
 * XX; see "Names that are not UTF-8" above) to the desktop's trash
 * (toRecycleBin) or removes it permanently (a folder with all it holds;
 * symbolic links are removed, never followed; another file system mounted
 * inside stops it), without any dialog. On success the item's own entry
 * leaves the index (found by exact path; entries below a folder stay until
 * live updates or the next run), the count is updated, the revision is not,
 * the last error is cleared, and the result is true, also for an item that
 * was not indexed. Otherwise false with one of:
 *   "Delete failed: empty path."
 *   "Delete failed: path not found." + code
 *   "Failed to move item to the Recycle Bin." + code
 *   "Failed to delete item." + code
 *   "Move to Recycle Bin cancelled."
 *   "Delete cancelled." */
SORVANTA_API bool vesk_delete_path(const char *path, bool toRecycleBin);

#ifdef __cplusplus
}
#endif

#endif /* SORVANTA_ENGINE_H */
