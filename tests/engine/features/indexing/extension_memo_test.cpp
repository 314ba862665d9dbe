#include "engine/features/indexing/extension_memo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/path_names.h"
#include "engine/core/file_category.h"

namespace sorvanta {
namespace {

// The memo answers exactly what folding, interning and the category lists
// answer for each name, whichever spelling of an extension comes first.
TEST(ExtensionMemo, GivesWhatExtensionOfAndCategoryOfGive) {
    const std::u16string names[] = {u"clip.MP4", u"clip.mp4", u"Clip.Mp4", u"song.flac", u"a.tar.GZ", u"b.gz",
                                    u"README",   u".bashrc",  u"trailing.", u"...x",     u"photo.JPEG", u"x.é",
                                    u"x.É",      u"setup.exe", u"noext",   u"x.averylongextension"};
    for (bool isDirectory : {false, true}) {
        EntryTable table;
        ExtensionMemo memo(table);
        for (int pass = 0; pass < 2; ++pass) {  // the second pass answers from the memo
            for (const std::u16string& name : names) {
                SCOPED_TRACE(std::string(name.begin(), name.end()) + (isDirectory ? " folder" : " file"));
                const std::u16string extension = extensionOf(name);
                const ExtensionMemo::Kind kind = memo.of(name, isDirectory);
                EXPECT_EQ(table.extensionNames()[kind.extensionId], extension);
                EXPECT_EQ(kind.extensionId, table.extensionIdOf(extension));
                EXPECT_EQ(kind.category, categoryOf(isDirectory, extension));
                bool narrow = true;
                std::string bytes;
                for (char16_t c : name) {
                    narrow = narrow && c < 0x100;
                    bytes.push_back(static_cast<char>(c));
                }
                if (narrow) {
                    const ExtensionMemo::Kind k = memo.ofNarrow(bytes, isDirectory);
                    EXPECT_EQ(k.extensionId, kind.extensionId);
                    EXPECT_EQ(k.category, kind.category);
                }
            }
        }
    }
}

// Far more spellings than the memo first has room for: every one keeps its
// own answer as the memo grows.
TEST(ExtensionMemo, KeepsEveryAnswerAsItGrows) {
    EntryTable table;
    ExtensionMemo memo(table);
    std::vector<uint32_t> ids;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 1000; ++i) {
            const std::string name = "f.E" + std::to_string(i);
            const ExtensionMemo::Kind kind = memo.ofNarrow(name, false);
            if (pass == 0) ids.push_back(kind.extensionId);
            EXPECT_EQ(kind.extensionId, ids[i]);
            EXPECT_EQ(table.extensionNames()[kind.extensionId], u"e" + std::u16string(name.begin() + 3, name.end()));
        }
    }
}

}  // namespace
}  // namespace sorvanta
