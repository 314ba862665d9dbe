/*
 * Checks one-to-one upper-casing of UTF-16 units and the comparison that ignores case, and that
 * building the mapping table leaves the process locale as it was.
 */
#include "platform/case_mapping.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>

#include "engine/core/ignore_case.h"

namespace sorvanta {
namespace {

TEST(CaseMapping, SimpleUpperCaseMapping) {
    const struct {
        char16_t in, out;
    } cases[] = {
        {u'a', u'A'},           {u'Z', u'Z'},           {u'1', u'1'},
        {u'\u00e9', u'\u00c9'}, {u'\u00ff', u'\u0178'}, {u'\u00df', u'\u00df'},  // sharp s has no simple form
        {u'\u03c3', u'\u03a3'}, {u'\u0436', u'\u0416'}, {u'\uff41', u'\uff21'},
        {char16_t(0xD800), char16_t(0xD800)},           {char16_t(0xDFFF), char16_t(0xDFFF)},
    };
    for (const auto& c : cases) EXPECT_EQ(upperCase(c.in), c.out) << std::hex << unsigned(c.in);
}

TEST(CaseMapping, BuildingTheTableLeavesTheProcessLocaleAlone) {
    // Copied into a string, since a later setlocale call may overwrite the buffer it returns.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    (void)platform::upperCaseTable();
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
    EXPECT_EQ(std::towlower(L'\u00c9'), L'\u00c9');  // "C" locale: only ASCII folds
}

TEST(CaseMapping, EqualsIgnoreCase) {
    EXPECT_TRUE(equalsIgnoreCase(u"Docs", u"dOCS"));
    EXPECT_TRUE(equalsIgnoreCase(u"\u00e9t\u00e9", u"\u00c9T\u00c9"));
    EXPECT_FALSE(equalsIgnoreCase(u"Docs", u"Doc"));
    // No single unit upper-cases to SS, so the six units on the left cannot match the seven of
    // STRASSE.
    EXPECT_FALSE(equalsIgnoreCase(u"stra\u00dfe", u"STRASSE"));
}

}  // namespace
}  // namespace sorvanta
