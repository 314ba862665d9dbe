#include "app/item_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

namespace sorvanta::app {

QString formatFileSize(uint64_t bytes) {
    const double x = double(bytes);
    char text[64];
    if (x >= 1099511627776.0) std::snprintf(text, sizeof text, "%.1f TB", x / 1099511627776.0);
    else if (x >= 1073741824.0) std::snprintf(text, sizeof text, "%.1f GB", x / 1073741824.0);
    else if (x >= 1048576.0) std::snprintf(text, sizeof text, "%.1f MB", x / 1048576.0);
    else if (x >= 1024.0) std::snprintf(text, sizeof text, "%.1f KB", x / 1024.0);
    else std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    return QString::fromLatin1(text);
}

QString formatFileTime(int64_t unixSeconds) {
    if (unixSeconds == 0) return QStringLiteral("-");
    const time_t t = time_t(unixSeconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return QStringLiteral("-");
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return QString::fromLatin1(text);
}

ItemMetadata readItemMetadata(const QString& fullPath, bool isDirectory) {
    ItemMetadata m{isDirectory ? QStringLiteral("-") : QString(), QStringLiteral("-"), QStringLiteral("-"),
                   QStringLiteral("-")};
    struct statx st {};
    const QByteArray path = fullPath.toUtf8();
    if (statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_SIZE | STATX_BTIME | STATX_MTIME, &st) != 0)
        return m;
    if (!isDirectory) m.sizeText = formatFileSize(st.stx_size);
    // The birth time only where the file system records it.
    m.createdText = formatFileTime((st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : 0);
    m.modifiedText = formatFileTime(st.stx_mtime.tv_sec);
    m.changedText = m.modifiedText;
    return m;
}

}  // namespace sorvanta::app
