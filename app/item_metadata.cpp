/*
 * Turns the file system's facts about one item into short display texts: a single read supplies
 * size and times, which then pass through the two formatters. A failed read leaves the placeholder
 * texts standing and is not reported in any other way.
 */
#include "app/item_metadata.h"

#include <cstdio>
#include <ctime>

#include "app/os_calls.h"
#include "app/result_rows.h"

namespace sorvanta::app {

QString formatFileSize(uint64_t bytes) {
    const double x = double(bytes);
    char text[64];
    // The unit is picked before rounding: 1536 gives 1.5 KB, while 1048575, one byte short of the
    // MB step, prints as 1024.0 KB.
    if (x >= 1099511627776.0) std::snprintf(text, sizeof text, "%.1f TB", x / 1099511627776.0);
    else if (x >= 1073741824.0) std::snprintf(text, sizeof text, "%.1f GB", x / 1073741824.0);
    else if (x >= 1048576.0) std::snprintf(text, sizeof text, "%.1f MB", x / 1048576.0);
    else if (x >= 1024.0) std::snprintf(text, sizeof text, "%.1f KB", x / 1024.0);
    else std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    return QString::fromLatin1(text);
}

QString formatFileTime(std::optional<int64_t> unixSeconds) {
    if (!unixSeconds) return QStringLiteral("-");
    const time_t t = time_t(*unixSeconds);
    std::tm local{};
    // The conversion gives null when the year does not fit the tm fields; such a time reads as no
    // time.
    if (!localtime_r(&t, &local)) return QStringLiteral("-");
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return QString::fromLatin1(text);
}

ItemMetadata readItemMetadata(const QString& fullPath, bool isDirectory) {
    ItemMetadata m{isDirectory ? QStringLiteral("-") : QString(), QStringLiteral("-"), QStringLiteral("-"),
                   QStringLiteral("-")};
    ItemTimes times;
    if (!readItemTimes(pathBytes(fullPath), times)) return m;
    if (!isDirectory) m.sizeText = formatFileSize(times.size);
    m.createdText = formatFileTime(times.birthUnix);
    m.modifiedText = formatFileTime(times.modifiedUnix);
    m.changedText = m.modifiedText;
    return m;
}

}  // namespace sorvanta::app
