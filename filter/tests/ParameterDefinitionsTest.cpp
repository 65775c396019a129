// The declaration store, the film parameter table and the save selection.
#include <gtest/gtest.h>

#include "filter/FilmParameterTable.h"
#include "filter/ParameterDefinitions.h"
#include "filter/ParameterKeys.h"
#include "effects/VelostraFilter.h"

namespace {

// Checks the code conversions first, then the declaration store, the default maps and the choice
// of what a setting saves. The store is one shared instance that outlives each test, and creating
// a film filter puts the declarations into it, so SetUp creates one before every test of the
// fixture. Questions about saving go to the store with an optional mode, or through
// IsSavedInSetting, which takes the mode from a parameter map.
class Declarations : public ::testing::Test
{
protected:
    void SetUp() override { filter = CreateFilter(0); }
    std::shared_ptr<Filter> filter;
    ParameterDefinitions& store = ParameterDefinitions::Instance();
};

TEST(FourCharCode, FirstCharacterIsMostSignificant)
{
    // The bytes are 0x46 'F', 0x69 'i', 0x4D 'M' and 0x4F 'O', from high to low. Read as one
    // number they make 1181306191, the decimal form in which setting files write a keyid.
    EXPECT_EQ(FourCC("FiMO"), 0x46694D4F);
    EXPECT_EQ(FourCC("FiMO"), 1181306191);
    EXPECT_EQ(FourCharCodeToText(Code::v4bw), QStringLiteral("v4bw"));
    FourCharCode code = 0;
    ASSERT_TRUE(FourCharCodeFromText(QStringLiteral("CGad"), code));
    EXPECT_EQ(code, Code::CGad);
    // The text form may be four characters or the decimal number. "FiM" is neither and is refused.
    ASSERT_TRUE(FourCharCodeFromText(QStringLiteral("1181306191"), code));
    EXPECT_EQ(code, Key::FiMO);
    EXPECT_FALSE(FourCharCodeFromText(QStringLiteral("FiM"), code));
}

TEST_F(Declarations, UndeclaredKeysAreTypeNoneUnnamedAndSavedWithoutBeingAdded)
{
    const FourCharCode unknown = FourCC("zzzz");
    EXPECT_EQ(store.TypeOf(unknown), 0);
    EXPECT_EQ(store.DisplayNameOf(unknown), QString());
    // A key without a declaration is saved in every mode, so a value nobody declared is not
    // dropped silently.
    EXPECT_TRUE(store.IsSaved(unknown));
    EXPECT_TRUE(store.IsSaved(unknown, Code::v4cf));
    EXPECT_TRUE(store.IsSaved(unknown, Code::v4bw));
    // The questions above must not insert the key, as the non-const operator[] of a QMap would; a
    // stray entry would then turn up in every map filled from the store.
    EXPECT_FALSE(store.Contains(unknown));
}

TEST_F(Declarations, TagsDecideWhatIsSavedInEachMode)
{
    // NLnl and KLsf are left out even when no mode is given. PRcc and CSbr are each left out in
    // one mode only: PRcc in v4cf and CSbr in v4bw.
    EXPECT_FALSE(store.IsSaved(Key::NLnl));
    EXPECT_FALSE(store.IsSaved(Key::KLsf));
    EXPECT_FALSE(store.IsSaved(Key::KLsf, Code::v4bw));
    EXPECT_FALSE(store.IsSaved(Key::PRcc, Code::v4cf));
    EXPECT_TRUE(store.IsSaved(Key::PRcc, Code::v4bw));
    EXPECT_TRUE(store.IsSaved(Key::PRcc)); // a mode tag is not 'DNSe'
    EXPECT_FALSE(store.IsSaved(Key::CSbr, Code::v4bw));
    EXPECT_TRUE(store.IsSaved(Key::CSbr, Code::v4cf));
}

TEST_F(Declarations, DeclaringAgainChangesNoAnswer)
{
    // This is a copy, not a reference, so the second CreateFilter below cannot change the side it
    // is compared with.
    const auto before = store.Definitions();
    QMap<int, QList<FourCharCode>> tagsBefore;
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        tagsBefore.insert(it.key(), store.TagsOf(it.key()));
    auto second = CreateFilter(0);
    const auto after = store.Definitions();
    ASSERT_EQ(after.keys(), before.keys());
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        EXPECT_EQ(it->typeId, before[it.key()].typeId);
        EXPECT_EQ(it->defaultValue, before[it.key()].defaultValue);
        EXPECT_EQ(it->displayName, before[it.key()].displayName);
        // Tags are lists, so declaring again by appending would lengthen them while type, default
        // and name still matched.
        EXPECT_EQ(store.TagsOf(it.key()), tagsBefore[it.key()]) << FourCharCodeToText(it.key()).toStdString();
    }
}

TEST_F(Declarations, DefaultMapHoldsThreeEmptyMaps)
{
    const ParameterMap map = MakeDefaultParameterMap();
    ASSERT_EQ(map.size(), 3);
    for (int key : {Key::SEls, Key::SElc, Key::SEld}) {
        ASSERT_TRUE(map.contains(key));
        EXPECT_EQ(map[key].typeId(), QMetaType::QVariantMap);
        EXPECT_TRUE(map[key].toMap().isEmpty());
    }
}

TEST_F(Declarations, FilmFilterFillsExactlyTheDeclaredKeys)
{
    ParameterMap map;
    // An undeclared key is put in first to show that the film filter removes it: 106 entries
    // remain and "zzzz" is not one of them.
    map.insert(FourCC("zzzz"), 5);
    filter->FillDefaultParameters(map);
    EXPECT_EQ(map.size(), 106);
    EXPECT_EQ(FilmParameterCount(), 95);
    EXPECT_FALSE(map.contains(FourCC("zzzz")));
    EXPECT_EQ(map[Key::FiMO], QVariant(Code::v4cf));

    // The base behaviour keeps keys that are not declared.
    ParameterMap kept;
    kept.insert(FourCC("zzzz"), 5);
    // The qualified name calls Filter's own version, not the film filter's. It adds the same 106
    // declared keys and leaves "zzzz" in place, hence 107.
    filter->Filter::FillDefaultParameters(kept);
    EXPECT_TRUE(kept.contains(FourCC("zzzz")));
    EXPECT_EQ(kept.size(), 107);
}

// Rows where a slip is easy: trailing blanks, kinds, coded ints and tags.
TEST_F(Declarations, TableRowsKeepTheirExactTexts)
{
    struct Row
    {
        FourCharCode key;
        int type;
        QVariant value;
        const char* name;
    };
    const Row rows[] = {
        {Key::CFfc, QMetaType::QString, QStringLiteral("RGB: 255 132 0 "), "Filter Color"},
        {Key::CFwc, QMetaType::QString, QStringLiteral("RGB: 255 228 191"), "Warming Color"},
        {Key::CFco, QMetaType::QString, QStringLiteral("RGB: 191 243 255"), "Cooling Color"},
        {Key::BW2c, QMetaType::QString, QStringLiteral("RGB: 0 0 60 "), "Ink 2 Color"},
        {Key::CFd2, QMetaType::QString, QStringLiteral("RGB: 0 255 0 "), "Dye Color 2"},
        {Key::PRfo, QMetaType::QString, QStringLiteral("Factory: -8-Off"), "Focus Preset"},
        {Key::PRsa, QMetaType::QString, QStringLiteral("Factory: -8-Neutral"), "Color Saturation Preset"},
        {Key::PRcc, QMetaType::QString, QStringLiteral("Factory: Default"), "Color Conversion Preset"},
        {Key::CErg, QMetaType::QString, QStringLiteral("RGBCurve: 2 0 0 0 0 0 0 1 1"), "RGB"},
        {Key::LLly, QMetaType::QString, QStringLiteral("0"), "Texture Layer"},
        {Key::VGce, QMetaType::QString, QStringLiteral("0.5 0.5"), "Vignette Center"},
        {Key::BWcc, QMetaType::QString, QStringLiteral("0 40 -10 0 -40 10"), "Color Converter"},
        {Key::TLpr, QMetaType::Int, 50, "Proect Center"},
        {Key::CGff, QMetaType::Int, Code::fiF1, "Film Format"},
        {Key::CGcs, QMetaType::Int, Code::CGad, "Color System"},
        {Key::CFbr, QMetaType::Double, 5.0, "Blur Radius"},
        {Key::CGsa, QMetaType::Double, 1.5, "Absolute Grain Size"},
        {Key::CFsl, QMetaType::Bool, true, "Sharpen Brightness Only"},
        {Key::NLnl, QMetaType::Bool, true, "Create New Layer"},
        {Key::Intn, QMetaType::Int, 100, "Output Intensity"},
        {Key::SEls, QMetaType::QVariantMap, QVariantMap(), "Multi-language Setting Name"},
        {Key::SEmo, QMetaType::Bool, false, "Setting has been modified"},
    };
    const auto& defs = store.Definitions();
    for (const Row& r : rows) {
        SCOPED_TRACE(FourCharCodeToText(r.key).toStdString());
        ASSERT_TRUE(defs.contains(r.key));
        EXPECT_EQ(defs[r.key].typeId, r.type);
        // The type is compared on its own because QVariant equality converts between numbers: an
        // int 5 equals a double 5.0, so the value check alone would miss a wrong type.
        EXPECT_EQ(defs[r.key].defaultValue.typeId(), r.type);
        EXPECT_EQ(defs[r.key].defaultValue, r.value);
        EXPECT_EQ(defs[r.key].displayName, QString::fromLatin1(r.name));
    }
    int bwTagged = 0;
    int cfTagged = 0;
    for (auto it = defs.constBegin(); it != defs.constEnd(); ++it) {
        // Counts the keys that are saved without a mode but not in this one. Keys such as KLsf,
        // which are never saved, fail the second half and are not counted. CSbr adds one to
        // bwTagged and PRcc adds one to cfTagged.
        bwTagged += !store.IsSaved(it.key(), Code::v4bw) && store.IsSaved(it.key());
        cfTagged += !store.IsSaved(it.key(), Code::v4cf) && store.IsSaved(it.key());
    }
    EXPECT_EQ(bwTagged, 11);
    EXPECT_EQ(cfTagged, 2);
}

TEST_F(Declarations, SaveSelectionFollowsTheMapsFilterMode)
{
    ParameterMap bw;
    // The mode comes from the map's own FiMO entry: with v4bw there, CSbr is left out and BWcc
    // stays.
    bw.insert(Key::FiMO, Code::v4bw);
    EXPECT_FALSE(IsSavedInSetting(bw, Key::CSbr));
    EXPECT_TRUE(IsSavedInSetting(bw, Key::BWcc));
    ParameterMap noMode;
    // Without FiMO no mode tag applies, so CSbr is saved again. KLsf stays out because its
    // exclusion does not depend on the mode.
    EXPECT_TRUE(IsSavedInSetting(noMode, Key::CSbr));
    EXPECT_TRUE(IsSavedInSetting(noMode, Key::BWcc));
    EXPECT_FALSE(IsSavedInSetting(noMode, Key::KLsf));
}

} // namespace
