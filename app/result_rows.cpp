/*
 * Turns parsed search hits into list rows and filters such rows by folder and category.
 * buildResultRow derives the folder and the category code through folderOf and classifyExtension.
 * projectRows later reads only the stored fullPath and category, so the same rows can be filtered
 * again without being rebuilt.
 */
#include "app/result_rows.h"

#include <initializer_list>

#include "platform/text_encoding.h"

namespace sorvanta::app {

std::optional<int> classifyExtension(bool isDirectory, const QString& ext) {
    if (isDirectory) return categoryFolder;
    struct Table {
        int code;
        std::initializer_list<const char*> extensions;
    };
    static const Table tables[] = {
        {0, {".mp4", ".mkv", ".avi", ".mov", ".wmv", ".webm", ".m4v"}},
        {1, {".mp3", ".wav", ".flac", ".ogg", ".aac", ".m4a", ".wma"}},
        {2, {".zip", ".rar", ".7z", ".tar", ".gz", ".bz2", ".xz"}},
        {3, {".txt", ".doc", ".docx", ".pdf", ".rtf", ".md", ".xls", ".xlsx", ".ppt", ".pptx"}},
        {4, {".exe", ".msi", ".bat", ".cmd", ".com", ".ps1", ".lnk"}},
        {6, {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp", ".ico", ".tif", ".tiff"}},
    };
    // The comparison is exact, so the caller must pass the dot and lower case: ".JPG" or "jpg"
    // would match no table.
    for (const Table& t : tables) {
        for (const char* e : t.extensions) {
            if (ext == QLatin1String(e)) return t.code;
        }
    }
    return std::nullopt;
}

QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) return path;
    // For "/etc" the slash is at 0 and left(0) would give an empty text, so the root is returned
    // by name. "/a/b" gives "/a".
    if (slash == 0) return QStringLiteral("/");
    return path.left(slash);
}

ResultRow buildResultRow(const JsonHit& hit) {
    ResultRow row;
    row.name = QString::fromStdU16String(hit.name);
    row.fullPath = QString::fromStdU16String(hit.path);
    row.isDirectory = hit.isDirectory;
    const QString extension = QString::fromStdU16String(hit.extension);
    row.extensionText = hit.isDirectory ? QStringLiteral("<DIR>") : extension;
    row.folder = folderOf(row.fullPath);
    if (hit.isDirectory) row.sizeText = QStringLiteral("-");
    // Simple per-unit lower-casing, as the engine classifies.
    QString dotted;
    dotted.reserve(extension.size() + 1);
    for (QChar c : extension) dotted.append(c.toLower());
    // "JPG" arrives here as "jpg" and becomes ".jpg". An empty extension stays empty, matches no
    // table and falls back to categoryDocument.
    if (!hit.isDirectory && !dotted.isEmpty() && !dotted.startsWith(u'.')) dotted.prepend(u'.');
    row.category = classifyExtension(hit.isDirectory, dotted).value_or(categoryDocument);
    return row;
}

namespace {

bool inScope(const QString& path, const QString& scope) {
    if (scope.isEmpty()) return true;
    // Scope "/home/a" takes "/home/a" and "/home/a/x" but not "/home/ab", where unit 7 is "b". The
    // size test comes first so that the index stays inside the path.
    if (!path.startsWith(scope, Qt::CaseSensitive)) return false;
    // A scope that ends in "/" (the root) is its own boundary.
    return path.size() == scope.size() || scope.endsWith(u'/') || path[scope.size()] == u'/';
}

}  // namespace

std::vector<ResultRow> projectRows(const std::vector<ResultRow>& rows, const QString& scope,
                                   const std::array<bool, 7>& toggles) {
    bool anyToggle = false;
    for (bool t : toggles) anyToggle = anyToggle || t;
    std::vector<ResultRow> kept;
    for (const ResultRow& row : rows) {
        if (!inScope(row.fullPath, scope)) continue;
        // The range test must precede the index into toggles. With a toggle on, a row whose code
        // lies outside 0..6 is dropped.
        if (anyToggle && (row.category < 0 || row.category >= 7 || !toggles[size_t(row.category)])) continue;
        kept.push_back(row);
    }
    return kept;
}

std::string pathBytes(const QString& text) {
    return platform::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                     static_cast<size_t>(text.size())));
}

}  // namespace sorvanta::app
