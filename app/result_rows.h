// The rows of a search as the window keeps them: built from the engine's
// hits, classified by extension, and filtered by the folder scope and the
// category buttons without asking the engine again. Plain functions of
// their arguments; any thread.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/search_json.h"

namespace sorvanta::app {

inline constexpr int categoryFolder = 5;
inline constexpr int categoryDocument = 3;

// One search hit. The four metadata texts are filled by the results list
// from the file system for the rows on screen.
struct ResultRow {
    QString name;
    QString extensionText;  // "<DIR>" for a folder, else the extension without dot
    QString folder;         // fullPath up to its last "/"
    QString fullPath;
    QString sizeText;       // "-" for a folder
    QString createdText;
    QString modifiedText;
    QString changedText;
    bool isDirectory = false;
    bool metadataLoaded = false;
    bool metadataRequested = false;
    int category = categoryDocument;  // a FileCategory code 0..6
};

// The bytes of a row's path or name as the file system knows them, for every
// call that names the item (open, show, rename, trash, sizes and dates): a
// byte of a name that is not UTF-8 comes in the answer as \udcXX, which the
// reader keeps as the lone U+DCXX, and gives the byte XX back; everything else
// is UTF-8. The row keeps the text for display.
std::string pathBytes(const QString& text);

// The category code of a dotted lower-case extension (".jpg"); folders are
// 5 whatever their name; nothing when no table holds the extension.
std::optional<int> classifyExtension(bool isDirectory, const QString& dottedLowerExtension);

// The folder of a path: up to, not including, its last "/"; "/" for an item
// directly in the root; the whole path when it holds no "/".
QString folderOf(const QString& path);

ResultRow buildResultRow(const JsonHit& hit);

// The rows, in order, that lie in `scope` (empty: everywhere; the scope
// itself or below it, compared exactly as Linux names are) and whose
// category is switched on (all seven off: every category).
std::vector<ResultRow> projectRows(const std::vector<ResultRow>& rows, const QString& scope,
                                   const std::array<bool, 7>& toggles);

}  // namespace sorvanta::app
