// The setting-file name rule.
#include <gtest/gtest.h>

#include "filter/SettingFileName.h"

// Builds file names from a category and a setting name and compares them with exact texts.
// SettingFileName trims the name, substitutes characters and adds the category prefix and the
// extension; EncodeSettingName does the substitution alone.
TEST(SettingFileName, CategoryNameAndSubstitutions)
{
    struct Case
    {
        const char* category;
        const char* name;
        const char* expected;
    };
    // In "B/W: Soft" the slash becomes "-5-" and the colon "-2-". Blanks are replaced in pairs:
    // two give "_", three give "_ ". An empty category brings no "__".
    const Case cases[] = {
        {"Faded", "B/W: Soft", "Faded__B-5-W-2- Soft.f1s"},
        {"Cat", "B/W: Soft", "Cat__B-5-W-2- Soft.f1s"},
        {"", " Night ", "Night.f1s"},
        {" Old ", "x", " Old __x.f1s"}, // the category is not trimmed
        {"", "a\\b:c<d>e/f|g\"h*i?j'k", "a-1-b-2-c-3-d-4-e-5-f-6-g-7-h-8-i-9-j-10-k.f1s"},
        {"", "two  blanks   three", "two_blanks_ three.f1s"},
        {"Classic", "Grainy", "Classic__Grainy.f1s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingFileName(QString::fromUtf8(c.category), QString::fromUtf8(c.name)), QString::fromUtf8(c.expected))
            << c.name;
}

TEST(SettingFileName, EncodeAppliesOnlyTheSubstitution)
{
    EXPECT_EQ(EncodeSettingName(QStringLiteral("*Off")), QStringLiteral("-8-Off"));
    EXPECT_EQ(EncodeSettingName(QStringLiteral(" keep ")), QStringLiteral(" keep "));
}
