// The facade: references to stored settings, map texts, loading by name, the
// parameters to save, the folders and the singleton with its colour hook.
#include <QtConcurrent/QtConcurrentMap>
#include <atomic>
#include <vector>

#include "effects/GeneralFilter.h"
#include "filter/MapTripleText.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingFileName.h"
#include "filter/SettingWriter.h"
#include "filter/tests/FilterTestSupport.h"
#include "hostlink/TestHostAdapter.h"
#include "imaging/KLColor.h"
#include "imaging/KLImageBuffer.h"
#include "imaging/KLResult.h"
#include "imaging/PixelPool.h"

namespace {

// Each test runs with a facade of its own on a test host, with the settings folders of the base
// fixture around it. The global instance therefore exists only from SetUp to TearDown, and the
// host is a member because the facade keeps using it until Destroy.
class GeneralFilterTest : public SettingsFolders
{
protected:
    // The folders come first, so that the facade finds a factory folder from its first call. If
    // the last assertion fails, the test body is skipped but TearDown still runs, and Destroy
    // accepts the null pointer.
    void SetUp() override
    {
        SettingsFolders::SetUp();
        factory = MakeFactoryFolder();
        facade = GeneralFilter::Create(&host, 0);
        ASSERT_NE(facade, nullptr);
    }
    // Reverse order of SetUp: the facade goes while the folders and the host still exist. Destroy
    // also clears the global instance, which the lifetime test at the end relies on.
    void TearDown() override
    {
        GeneralFilter::Destroy(facade);
        SettingsFolders::TearDown();
    }

    // Stores a factory setting whose Grain Roughness tells it apart.
    void StoreFactory(const QString& category, const QString& name, int roughness)
    {
        // The mode is the same one that Reference() names, so a reference and its stored file
        // agree.
        ParameterMap map = MakeDefaultFilmSetting(Code::v4cf, QStringLiteral("en_US"), name, category);
        map.insert(Key::CGgo, roughness);
        // The file name goes through SettingFileName, because a name such as "B/W: Soft" cannot
        // stand in a path as it is. A failed assertion only leaves this helper; the calling test
        // goes on.
        ASSERT_TRUE(SettingWriter::WriteFile(factory + QStringLiteral("/Velostra/") + SettingFileName(category, name), map,
                                             QStringLiteral("Velostra")));
    }

    // Builds a map that names a setting instead of carrying its values: category, name, user flag
    // and filter mode on top of the standard starting map. The user flag decides whether the user
    // folder or the factory folder is searched.
    static ParameterMap Reference(const QString& category, const QString& name, bool user)
    {
        ParameterMap map = MakeDefaultParameterMap(); // the way every map starts
        map.insert(Key::SEca, category);
        map.insert(Key::SEna, name);
        map.insert(Key::SEus, user);
        map.insert(Key::FiMO, Code::v4cf);
        return map;
    }

    TestHostAdapter host;
    QString factory;
    // Null until SetUp has run; released through Destroy, not by delete.
    IGeneralFilter* facade = nullptr;
};

TEST_F(GeneralFilterTest, SingletonAndDefaults)
{
    EXPECT_EQ(GetGeneralFilterInstance(), facade);
    EXPECT_EQ(facade->GetHostAdapter(), &host);
    // Pins the size of the starting map, so a parameter added to or dropped from the defaults has
    // to change this number as well.
    EXPECT_EQ(facade->GetParameters().size(), 106);
    EXPECT_EQ(facade->GetFilterTitle(), QStringLiteral("Velostra"));
    EXPECT_EQ(facade->GetFilterIdentifier(), QStringLiteral("Korvelline Velostra 4"));
    EXPECT_EQ(facade->GetNewLayerSupport(), 3);
}

// Loads three references that differ in how their file name is formed, then shows that one more
// entry turns the same map into ordinary values.
TEST_F(GeneralFilterTest, ReferenceBuiltTheStandardWayLoadsItsFile)
{
    StoreFactory(QStringLiteral("Classic"), QStringLiteral("Grainy"), 77);
    StoreFactory(QStringLiteral("Classic"), QStringLiteral("B/W: Soft"), 66);
    StoreFactory(QString(), QStringLiteral("Plain"), 55);
    KLResult result;
    int loaded = 0;
    // The signal belongs to the class and not to the interface, hence the cast. A connection to a
    // plain lambda is called directly, so the count is up to date as soon as ApplySetting returns.
    QObject::connect(dynamic_cast<GeneralFilter*>(facade), &GeneralFilter::newSettingLoaded, [&] { ++loaded; });

    facade->ApplySetting(result, Reference(QStringLiteral("Classic"), QStringLiteral("Grainy"), false));
    EXPECT_EQ(result.Code(), 0);
    // The reference itself holds no roughness; 77 is what StoreFactory wrote into the file.
    EXPECT_EQ(facade->GetParameters()[Key::CGgo], QVariant(77));
    EXPECT_EQ(facade->GetParameters()[Key::SEus], QVariant(false));
    EXPECT_EQ(loaded, 1);

    // The slash and the colon must be turned into the same file name on loading as on storing, or
    // the file is not found.
    facade->ApplySetting(result, Reference(QStringLiteral("Classic"), QStringLiteral("B/W: Soft"), false));
    EXPECT_EQ(facade->GetParameters()[Key::CGgo], QVariant(66));
    // An empty category is valid and has its own form of file name.
    facade->ApplySetting(result, Reference(QString(), QStringLiteral("Plain"), false));
    EXPECT_EQ(facade->GetParameters()[Key::CGgo], QVariant(55));

    // Five entries besides the empty language maps: ordinary values.
    ParameterMap values = Reference(QStringLiteral("Classic"), QStringLiteral("Grainy"), false);
    // The fifth entry makes the difference: the map is now applied as it stands and no file is
    // read.
    values.insert(Key::CGgo, 11);
    facade->ApplySetting(result, values);
    EXPECT_EQ(result.Code(), 0);
    // Had the map still counted as a reference, the stored 77 would be here instead of 11.
    EXPECT_EQ(facade->GetParameters()[Key::CGgo], QVariant(11));
    EXPECT_EQ(facade->GetParameters()[Key::SEna], QVariant(QStringLiteral("Grainy")));
}

// Walks along the border between a reference and a map of values: what counts is both the number
// of entries and which keys they are.
TEST(SettingReference, FourEntriesWithOrWithoutTheEmptyLanguageMaps)
{
    ParameterMap bare;
    bare.insert(Key::SEca, QStringLiteral("Classic"));
    bare.insert(Key::SEna, QStringLiteral("Grainy"));
    bare.insert(Key::SEus, false);
    bare.insert(Key::FiMO, Code::v4cf);
    EXPECT_TRUE(IsSettingReference(bare));
    ParameterMap standard = MakeDefaultParameterMap();
    // Copies the four entries over the standard map, whose empty language maps must not raise the
    // count.
    for (auto it = bare.constBegin(); it != bare.constEnd(); ++it)
        standard.insert(it.key(), it.value());
    EXPECT_TRUE(IsSettingReference(standard));
    standard.insert(Key::SEls, QVariantMap{{QStringLiteral("en_US"), QStringLiteral("Grainy")}});
    EXPECT_FALSE(IsSettingReference(standard)); // a named setting carries values
    // Four entries in all, the fourth an empty language map: still a reference.
    ParameterMap withLanguages;
    withLanguages.insert(Key::SEca, QStringLiteral("Classic"));
    withLanguages.insert(Key::SEna, QStringLiteral("Grainy"));
    withLanguages.insert(Key::SEus, false);
    withLanguages.insert(Key::SEls, QVariantMap());
    EXPECT_TRUE(IsSettingReference(withLanguages));
    // Swapping the user flag for a roughness keeps the count at four, so this fails only because
    // the keys are looked at too.
    bare.remove(Key::SEus);
    bare.insert(Key::CGgo, 3);
    EXPECT_FALSE(IsSettingReference(bare));
}

// A reference whose file is missing must fail as a whole: result -1, no signal and the current
// parameters as they were.
TEST_F(GeneralFilterTest, MissingReferenceChangesNothingAndEmitsNothing)
{
    int loaded = 0;
    QObject::connect(dynamic_cast<GeneralFilter*>(facade), &GeneralFilter::newSettingLoaded, [&] { ++loaded; });
    // This has to be a copy. GetParameters gives access to the live map, and a reference would
    // compare that map with itself.
    const ParameterMap before = facade->GetParameters();
    KLResult result;
    facade->ApplySetting(result, Reference(QStringLiteral("Classic"), QStringLiteral("Gone"), false));
    EXPECT_EQ(result.Code(), -1);
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(facade->GetParameters(), before);
    // The user folder has no such file either.
    facade->ApplySetting(result, Reference(QStringLiteral("Classic"), QStringLiteral("Grainy"), true));
    EXPECT_EQ(result.Code(), -1);
}

// Stores a setting in the user folder and loads it by a reference whose user flag is true.
TEST_F(GeneralFilterTest, ReferenceSetsTheUserFlagFromTheReference)
{
    ParameterMap user = MakeDefaultFilmSetting(Code::v4cf, QStringLiteral("en_US"), QStringLiteral("Mine"), QStringLiteral("My"));
    user.insert(Key::CGgo, 12);
    const QString folder = facade->GetUserSettingsFolder() + QStringLiteral("/Velostra");
    // The facade provides its user folder, but the subfolder for the filter has to be made before
    // a file can be written there.
    ASSERT_TRUE(QDir().mkpath(folder));
    // The file name is spelled out here, category and name joined by two underscores, so the test
    // also pins the naming and does not merely agree with SettingFileName.
    ASSERT_TRUE(SettingWriter::WriteFile(folder + QStringLiteral("/My__Mine.f1s"), user, QStringLiteral("Velostra")));
    KLResult result;
    facade->ApplySetting(result, Reference(QStringLiteral("My"), QStringLiteral("Mine"), true));
    EXPECT_EQ(result.Code(), 0);
    EXPECT_EQ(facade->GetParameters()[Key::CGgo], QVariant(12));
    // The same way of loading gives false for a factory reference, so the flag tells later code
    // which folder the setting came from.
    EXPECT_EQ(facade->GetParameters()[Key::SEus], QVariant(true));
}

// Language maps may arrive as flat text. ApplySetting decodes them for the map keys and leaves the
// text of other keys alone, even if it contains the separator.
TEST_F(GeneralFilterTest, MapTextsAreDecoded)
{
    KLResult result;
    ParameterMap map;
    // Items come in threes of key, type name and value: six items here, so two languages.
    map.insert(Key::SEls, QStringLiteral("en_US -=- QString -=- Soft -=- de_DE -=- QString -=- Weich"));
    // Four items make one full triple; the leftover "de_DE" has no type or value and is dropped.
    map.insert(Key::SElc, QStringLiteral("en_US -=- QString -=- Faded -=- de_DE"));
    // A single item is no triple, so the result is an empty map and not an error.
    map.insert(Key::SEld, QStringLiteral("no separator here"));
    map.insert(Key::SEna, QStringLiteral("plain -=- text")); // a text key stays text
    facade->ApplySetting(result, map);
    // Bound as const so that the square brackets only look up; on a map that can be changed they
    // would insert missing keys.
    const ParameterMap& current = facade->GetParameters();
    EXPECT_EQ(current[Key::SEls].toMap(),
              (QVariantMap{{QStringLiteral("en_US"), QStringLiteral("Soft")}, {QStringLiteral("de_DE"), QStringLiteral("Weich")}}));
    EXPECT_EQ(current[Key::SElc].toMap(), (QVariantMap{{QStringLiteral("en_US"), QStringLiteral("Faded")}}));
    EXPECT_TRUE(current[Key::SEld].toMap().isEmpty());
    EXPECT_EQ(current[Key::SEna], QVariant(QStringLiteral("plain -=- text")));
}

// Covers the decoder alone: conversion by type name, types it does not know or refuses, and the
// way back from the encoder.
TEST(MapTripleText, TypesConvertAndRoundTrip)
{
    const QVariantMap decoded =
        DecodeMapTripleText(QStringLiteral("a -=- int -=- 42 -=- b -=- double -=- 2.5 -=- c -=- bool -=- true -=- "
                                           "d -=- NoSuchType -=- x -=- e -=- int -=- many"));
    EXPECT_EQ(decoded.value(QStringLiteral("a")), QVariant(42));
    EXPECT_EQ(decoded.value(QStringLiteral("b")), QVariant(2.5));
    EXPECT_EQ(decoded.value(QStringLiteral("c")), QVariant(true));
    // An unknown type keeps its place in the triples but gives an invalid value, and decoding goes
    // on with the next key.
    EXPECT_FALSE(decoded.value(QStringLiteral("d")).isValid());
    // "many" is no number, yet the value keeps the named type int, unlike the invalid value of an
    // unknown type.
    EXPECT_EQ(decoded.value(QStringLiteral("e")).typeId(), QMetaType::Int);
    // A type that a text cannot stand for gives a null value: a pixmap named by a
    // setting file is never built (without a GUI that aborted the program).
    const QVariantMap objects = DecodeMapTripleText(
        QStringLiteral("p -=- QBitmap -=- 5 -=- q -=- QPixmap -=- x -=- r -=- QCursor -=- 3 -=- s -=- QString -=- ok"));
    EXPECT_FALSE(objects.value(QStringLiteral("p")).isValid());
    EXPECT_FALSE(objects.value(QStringLiteral("q")).isValid());
    EXPECT_FALSE(objects.value(QStringLiteral("r")).isValid());
    // The text after three refused types still decodes, so a refusal does not end the reading.
    EXPECT_EQ(objects.value(QStringLiteral("s")), QVariant(QStringLiteral("ok")));
    // Two awkward values for the round trip: one that contains the beginning of the separator, and
    // an empty one, which leaves the encoded text without anything after its last separator.
    const QVariantMap original{{QStringLiteral("en_US"), QStringLiteral("x -y")}, {QStringLiteral("fr_FR"), QStringLiteral("")}};
    EXPECT_EQ(DecodeMapTripleText(EncodeMapTripleText(original)), original);
}

// The bool picks the folder, true for factory and false for user.
TEST_F(GeneralFilterTest, LoadSettingFileByCategoryAndName)
{
    StoreFactory(QStringLiteral("Faded"), QStringLiteral("B/W: Soft"), 33);
    KLResult result;
    facade->LoadSettingFile(result, true, QStringLiteral("Faded"), QStringLiteral("B/W: Soft"));
    EXPECT_EQ(result.Code(), 0);
    EXPECT_EQ(facade->GetParameters()[Key::CGgo], QVariant(33));
    // The same name exists only in the factory folder. There is no falling back from one folder to
    // the other, so this must fail.
    facade->LoadSettingFile(result, false, QStringLiteral("Faded"), QStringLiteral("B/W: Soft"));
    // The result object is used again, so a failure has to overwrite the 0 of the call before.
    EXPECT_EQ(result.Code(), -1);
}

// The saved map is a selection that depends on the filter mode, here the one a new facade starts
// with.
TEST_F(GeneralFilterTest, ParametersToSaveFollowTheFilterMode)
{
    KLResult result;
    ParameterMap saved;
    facade->GetParametersToSave(result, saved);
    EXPECT_EQ(result.Code(), 0);
    // These keys must be left out in this mode.
    for (int key : {Key::NLnl, Key::KLsf, Key::PRcc, Key::BWcc})
        EXPECT_FALSE(saved.contains(key));
    // These must be present; a key missing from the selection would lose its value when the
    // setting is saved.
    for (int key : {Key::PRsa, Key::CFsb, Key::CSbr, Key::CSby, Key::CSbg, Key::CSbc, Key::CSbb, Key::CSbm, Key::CSsh,
                    Key::CSmi, Key::CShi})
        EXPECT_TRUE(saved.contains(key));
}

TEST_F(GeneralFilterTest, ReadSettingStringReportsFailure)
{
    ParameterMap map = MakeDefaultParameterMap();
    KLResult result;
    // The text breaks off with both elements still open, so it is not well-formed XML.
    facade->ReadSettingString(result, map, QStringLiteral("<setting klxml_version=\"1\"><param keyid=\"1\">"));
    EXPECT_EQ(result.Code(), -1);
    // A failed read empties the map it was given. The caller is left with neither the defaults nor
    // half a setting.
    EXPECT_TRUE(map.isEmpty());
    QString text;
    ASSERT_TRUE(SettingWriter::WriteToString(text, DefaultSetting(Code::v4bw, QStringLiteral("C"))));
    EXPECT_TRUE(text.contains(QStringLiteral("filter=\"Velostra\""))); // the facade's filter name
    // The failed read emptied the map, so the second read starts from the defaults again.
    map = MakeDefaultParameterMap();
    facade->ReadSettingString(result, map, text);
    EXPECT_EQ(result.Code(), 0);
    EXPECT_EQ(map[Key::FiMO], QVariant(Code::v4bw));
}

// Checks both folder paths, and that the factory path follows the state of the disk.
TEST_F(GeneralFilterTest, SettingsFolders)
{
    EXPECT_EQ(facade->GetFactorySettingsFolder(), factory);
    const QString user = facade->GetUserSettingsFolder();
    EXPECT_EQ(user, root.filePath(QStringLiteral("user/Korvelline/Velostra 4")));
    // The folder exists by the time its path is returned, so callers need not create it
    // themselves.
    EXPECT_TRUE(QFileInfo(user).isDir());
    EXPECT_EQ(facade->GetUserSettingsFolder(), user);
    QDir(factory).removeRecursively();
    // The same call gave a path a moment ago, so the folder is looked for again on each call and
    // its absence is reported as an empty string.
    EXPECT_EQ(facade->GetFactorySettingsFolder(), QString());
    // Without a factory folder a reference cannot turn into a path below the root.
    KLResult result;
    facade->LoadSettingFile(result, true, QString(), QStringLiteral("x"));
    EXPECT_EQ(result.Code(), -1);
}

// The shown title joins two sources: the setting's name comes from the map the host holds for the
// current image, the modified mark from the facade's own parameters.
TEST_F(GeneralFilterTest, DisplayNameFollowsHostMapAndModifiedFlag)
{
    host.SetCurrentImageID(1);
    ParameterMap image;
    image.insert(Key::SEna, QStringLiteral("Grainy"));
    host.SetParameters(1, image);
    facade->GetParameters().insert(Key::SEmo, true);
    // The image map has a name but no filter mode yet, so the name is not shown.
    EXPECT_EQ(facade->GetFilterDisplayName(), QStringLiteral("Velostra 4 (modified)"));
    // With a mode present the name counts, and the changed map has to be handed to the host again.
    image.insert(Key::FiMO, Code::v4bw);
    host.SetParameters(1, image);
    EXPECT_EQ(facade->GetFilterDisplayName(), QStringLiteral("Velostra 4 - Grainy (modified)"));
    image.insert(Key::SEna, QString());
    host.SetParameters(1, image);
    facade->GetParameters().insert(Key::SEmo, false);
    // An empty name leaves out the dash as well, and a cleared flag removes the mark.
    EXPECT_EQ(facade->GetFilterDisplayName(), QStringLiteral("Velostra 4"));
}

// KLColor is given no host here. It reaches this one through the global facade, and the host's
// call counter proves it.
TEST_F(GeneralFilterTest, ColourHookGoesThroughTheHost)
{
    // Creating the facade converts no colours, so the counter starts at 0.
    EXPECT_EQ(host.GetConvertColorCalls(), 0);
    const QColor rgb = KLColor(10, 20, 30).ToQColor();
    EXPECT_EQ(rgb, QColor(10, 20, 30, 255));
    EXPECT_GE(host.GetConvertColorCalls(), 1);
    // A pair the host cannot convert still gives the colour (the local conversion).
    KLColor lab(KLColorSpaceLab, 255, 0, 0);
    // Lightness at its full 255 with both colour components 0 is white, so the expected value
    // needs no tolerance.
    EXPECT_EQ(lab.ToQColor(), QColor(255, 255, 255, 255));
}

// Converts colours on many threads at once; neither the results nor the host's count may suffer
// from it.
TEST_F(GeneralFilterTest, ColourHookServesPoolThreads)
{
    std::vector<int> jobs(2000);
    for (int i = 0; i < static_cast<int>(jobs.size()); ++i)
        jobs[i] = i;
    // Atomic because the lambda runs on several threads at once.
    std::atomic<int> wrong{0};
    // Returns only when all jobs are done, so capturing locals by reference and reading the counts
    // afterwards is fine.
    QtConcurrent::blockingMap(PixelPool(), jobs, [&](int i) {
        // The casts keep the low eight bits. Job 1000 gives 232, 77 and 142, from 1000, 333 and
        // 142.
        const KLColor c(static_cast<unsigned char>(i), static_cast<unsigned char>(i / 3), static_cast<unsigned char>(i / 7));
        int r, g, b;
        c.GetRgb(r, g, b);
        if (r != (i & 0xff) || g != ((i / 3) & 0xff) || b != ((i / 7) & 0xff))
            ++wrong;
    });
    EXPECT_EQ(wrong.load(), 0);
    // Exactly one host call for each job: no result is cached and no count is lost between
    // threads.
    EXPECT_EQ(host.GetConvertColorCalls(), 2000);
}

TEST_F(GeneralFilterTest, OutputSizeIsTheHostImageSize)
{
    host.SetInputImage(KLImageBuffer(KLRect(0, 0, 30, 20), 1, 3));
    QSize size;
    // The size is both returned and written to the argument; the two must agree.
    EXPECT_EQ(dynamic_cast<GeneralFilter*>(facade)->GetOutputSize(size), QSize(30, 20));
    EXPECT_EQ(size, QSize(30, 20));
}

// Uses no fixture, since the fixture would already have created a facade.
TEST(GeneralFilterLifetime, NoSingletonBeforeOrAfterAndNoConversion)
{
    // Holds only because each earlier test destroyed its facade.
    EXPECT_EQ(GetGeneralFilterInstance(), nullptr);
    TestHostAdapter host;
    IGeneralFilter* facade = GeneralFilter::Create(&host, 0);
    EXPECT_EQ(GetGeneralFilterInstance(), facade);
    GeneralFilter::Destroy(facade);
    EXPECT_EQ(GetGeneralFilterInstance(), nullptr);
    // The nines are markers: a failed conversion must leave the output as it was.
    short out[4] = {9, 9, 9, 9};
    const short in[4] = {1, 2, 3, 0};
    // Without a facade there is no host to ask. The call says so by returning false, and the
    // caller converts locally.
    EXPECT_FALSE(ConvertColorThroughHost(0, in, 4, out));
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(KLColor(1, 2, 3).ToQColor(), QColor(1, 2, 3, 255)); // converted locally
    GeneralFilter::Destroy(nullptr); // nothing happens
}

} // namespace
