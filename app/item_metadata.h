// Sizes and dates of the listed items as the second line shows them, read
// from the file system. Plain functions; any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace sorvanta::app {

// "1023 B", "1.0 KB", "1.5 MB", ... (powers of 1024, one decimal).
QString formatFileSize(uint64_t bytes);

// Seconds since 1970 (UTC) as local "YYYY-MM-DD hh:mm" (0 is a time like
// any other: 1970-01-01 00:00 UTC); "-" for no time.
QString formatFileTime(std::optional<int64_t> unixSeconds);

struct ItemMetadata {
    QString sizeText;
    QString createdText;
    QString modifiedText;
    QString changedText;  // the same as modifiedText
};

// Reads one item (a symbolic link itself, as the index lists it). A missing or unreadable item gives
// "-" for the dates and an empty size for a file ("-" for a folder).
ItemMetadata readItemMetadata(const QString& fullPath, bool isDirectory);

}  // namespace sorvanta::app
