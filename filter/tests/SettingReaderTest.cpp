// The strict readers: what they accept, what they reject, and what the map holds
// afterwards; the previous-version reader's messages.
#include <QXmlStreamReader>

#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "filter/SettingWriter.h"
#include "filter/tests/FilterTestSupport.h"

namespace {

// Builds small setting documents as text and runs them through two readers. SettingReader is
// strict: Read and ReadFromString fill a parameter map, while ReadHeader fetches only name,
// category, description and, if asked, the mode. Filter::ReadSetting takes the previous version's
// settings and collects messages. Most tests fill a map with the filter's defaults first, because
// the values already there decide what a kept or converted value looks like. The default locale,
// which the fixture sets to en_US, decides which language's texts are picked.
QString Doc(const QString& settingAttributes, const QString& body)
{
    // The arg call with two strings replaces both markers in one pass, so a "%1" inside the
    // attributes would not be taken for a marker.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<setting %1>\n<languages><lang locale=\"en_US\" "
                          "name=\"N\" category=\"C\" desc=\"D\"/></languages>\n<parameters>%2</parameters>\n</setting>\n")
        .arg(settingAttributes, body);
}

// A root that the strict reader and the header check both accept, so a test that uses it can fail
// only through its body.
QString Current(const QString& body = QString())
{
    return Doc(QStringLiteral("set=\"Velostra 4\" filter=\"Velostra\" klxml_version=\"1\""), body);
}

// The text goes in unescaped: "<" or "&" in it would become markup.
QString Param(int key, const QString& text)
{
    return QStringLiteral("<param keyid=\"%1\">%2</param>").arg(key).arg(text);
}

using SettingReaderTest = SettingsFolders;

TEST_F(SettingReaderTest, VersionAcceptRejectTable)
{
    struct Case
    {
        const char* attribute;
        bool accepted;
    };
    // The version counts as a number: "1", "1.0" and "1.00" are the same, while 1.1, 0, 2, an
    // empty text and a missing attribute are refused.
    const Case cases[] = {
        {"klxml_version=\"1\"", true},    {"klxml_version=\"1.0\"", true}, {"klxml_version=\"1.00\"", true},
        {"klxml_version=\"1.1\"", false}, {"klxml_version=\"\"", false},   {"", false},
        {"klxml_version=\"one\"", false}, {"klxml_version=\"2\"", false},  {"klxml_version=\"0\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        const QString text =
            Doc(QStringLiteral("set=\"Velostra 4\" filter=\"Velostra\" ") + QString::fromLatin1(c.attribute),
                Param(Key::CGgo, QStringLiteral("7")));
        ParameterMap map = MakeDefaultParameterMap();
        EXPECT_EQ(SettingReader::ReadFromString(text, map), c.accepted);
        // A wrong version stops before anything is read; the map keeps what it had.
        EXPECT_EQ(map.contains(Key::CGgo), c.accepted);
        // An accepted document adds four entries to the three maps: CGgo and the localized SEna,
        // SEca and SEde.
        EXPECT_EQ(map.size(), c.accepted ? 7 : 3);

        QXmlStreamReader header(text);
        QString name, category, description;
        EXPECT_EQ(SettingReader::ReadHeader(header, QStringLiteral("Velostra"), name, category, description), c.accepted);
    }
}

TEST_F(SettingReaderTest, ValuesConvertByDeclaredType)
{
    const QString text =
        Current(Param(Key::CGgo, QStringLiteral("42.9")) + Param(Key::VGva, QStringLiteral("-3.7")) +
                Param(Key::VGvs, QStringLiteral("lots")) + Param(Key::CFsl, QStringLiteral("True")) +
                Param(Key::CFpb, QStringLiteral("true")) + Param(Key::CFbr, QStringLiteral("2.5e1")) +
                Param(Key::CFsr, QStringLiteral("wide")) + Param(Key::CFfc, QStringLiteral(" RGB: 1 2 3 ")) +
                Param(Key::TLop, QStringLiteral("1e30")) + Param(Key::TLpr, QStringLiteral("nan")) +
                Param(FourCC("zzzz"), QStringLiteral("5")) + Param(Key::SEls, QStringLiteral("x")) +
                QStringLiteral("<param keyid=\"%1\"/>").arg(Key::VGrn));
    ParameterMap map;
    // The reader takes only keys it finds declared and falls back to the value already in the map,
    // so the defaults must be in place first.
    filter->FillDefaultParameters(map);
    ASSERT_TRUE(SettingReader::ReadFromString(text, map));
    // Int parameters accept decimal texts and are cut toward zero: 42.9 gives 42 and -3.7 gives
    // -3.
    EXPECT_EQ(map[Key::CGgo], QVariant(42));
    EXPECT_EQ(map[Key::VGva], QVariant(-3));
    EXPECT_EQ(map[Key::VGvs], QVariant(20)); // not a number: the previous value stays
    // Only lower-case "true" is shown to count as true here. CFsl is true by default, so false
    // proves that "True" was converted and not skipped.
    EXPECT_EQ(map[Key::CFsl], QVariant(false));
    EXPECT_EQ(map[Key::CFpb], QVariant(true));
    EXPECT_EQ(map[Key::CFbr], QVariant(25.0));
    // "wide" is not a number, so the default 25 stays. It equals the value read for CFbr only by
    // chance, as that one comes from "2.5e1".
    EXPECT_EQ(map[Key::CFsr], QVariant(25.0));
    EXPECT_EQ(map[Key::CFfc], QVariant(QStringLiteral(" RGB: 1 2 3 ")));
    EXPECT_EQ(map[Key::TLop], QVariant(2147483647)); // saturates instead of overflowing
    // "nan" does not count as a number either, so the default 50 stays.
    EXPECT_EQ(map[Key::TLpr], QVariant(50));
    EXPECT_FALSE(map.contains(FourCC("zzzz")));
    // SEls holds a map, which a param text cannot express. The "x" is passed over and the texts
    // from the lang elements remain.
    EXPECT_EQ(map[Key::SEls].toMap().value(QStringLiteral("en_US")), QVariant(QStringLiteral("N")));
    EXPECT_EQ(map[Key::VGrn], QVariant(60)); // an empty element is ignored
    EXPECT_EQ(map[Key::SEna], QVariant(QStringLiteral("N")));
    EXPECT_EQ(map[Key::SEca], QVariant(QStringLiteral("C")));
    EXPECT_EQ(map[Key::SEde], QVariant(QStringLiteral("D")));
}

TEST_F(SettingReaderTest, BrokenDocumentsEmptyTheMap)
{
    const QString good = Current(Param(Key::CGgo, QStringLiteral("7")));
    // A malformed keyid fails the whole document, a signed one included. The cut-off texts show
    // that parameters read before the break do not survive it.
    const QString cases[] = {
        Current(QStringLiteral("<param keyid=\"12ab\">1</param>")),
        Current(QStringLiteral("<param keyid=\"-5\">1</param>")),
        good.left(good.indexOf(QStringLiteral("</parameters>"))), // cut off inside "parameters"
        good.left(good.size() / 2),
        QStringLiteral("<setting klxml_version=\"1\"><lang locale=\"en_US\" name=\"N\"/><param keyid=\"1\">x</par></setting>"),
        QString(),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        ParameterMap map;
        filter->FillDefaultParameters(map);
        EXPECT_FALSE(SettingReader::ReadFromString(text, map));
        // For the empty text only the failure is required; what the map then holds is left open.
        if (!text.isEmpty()) {
            EXPECT_TRUE(map.isEmpty());
        }
        QXmlStreamReader header(text);
        QString name, category, description;
        int mode = 0;
        // The header is asked for the mode too, which makes it look into the parameters; without
        // that it could succeed before reaching a fault there.
        EXPECT_FALSE(SettingReader::ReadHeader(header, QStringLiteral("Velostra"), name, category, description, &mode));
    }
}

TEST_F(SettingReaderTest, RefusalsSayWhyAndAnUnknownFilterModeIsOne)
{
    const QString good = Current(Param(Key::CGgo, QStringLiteral("7")));
    const struct
    {
        QString text;
        QString reason;  // its start
    } cases[] = {
        {Current(Param(Key::FiMO, QString::number(int(FourCC("v4xx"))))), "its filter mode \"v4xx\" is unknown"},
        {Current(Param(Key::FiMO, QStringLiteral("0"))), "its filter mode"},
        {Current(QStringLiteral("<param keyid=\"12ab\">1</param>")), "the keyid \"12ab\" is not a number"},
        {good.left(good.size() / 2), "it is not well-formed XML (line "},
        {Doc(QStringLiteral("set=\"Velostra 4\" filter=\"Velostra\" klxml_version=\"2\""), QString()),
         "it is a setting of another version (klxml_version 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ParameterMap map;
        filter->FillDefaultParameters(map);
        QXmlStreamReader xml(c.text);
        QString reason;
        EXPECT_FALSE(SettingReader::Read(xml, map, &reason));
        // Only the start is compared, since the rest may carry a line number or the XML parser's
        // own words.
        EXPECT_TRUE(reason.startsWith(c.reason)) << reason.toStdString();
    }
    // Both modes a pipeline renders are taken.
    for (FourCharCode mode : {Code::v4cf, Code::v4bw}) {
        // Each mode gets a fresh map, so the value found afterwards cannot come from the previous
        // pass.
        ParameterMap map;
        filter->FillDefaultParameters(map);
        EXPECT_TRUE(SettingReader::ReadFromString(Current(Param(Key::FiMO, QString::number(int(mode)))), map));
        EXPECT_EQ(map.value(Key::FiMO).toInt(), int(mode));
    }
    QString reason;
    ParameterMap map;
    EXPECT_FALSE(SettingReader::Read(QStringLiteral("/nonexistent/look.f1s"), map, &reason));
    // Only some reason is required for a file that cannot be opened, not an exact text.
    EXPECT_FALSE(reason.isEmpty());
}

TEST_F(SettingReaderTest, LocalizationPicksDefaultLocaleThenEnglishThenSmallest)
{
    // The lambda returns a map, so it uses EXPECT_TRUE: ASSERT_TRUE returns without a value and
    // would not compile here.
    auto read = [](const QString& langs, const QString& params) {
        ParameterMap map = MakeDefaultParameterMap();
        // The root has no "set" or "filter". ReadFromString does not ask for them; only ReadHeader
        // checks them.
        const QString text = QStringLiteral("<setting klxml_version=\"1\"><languages>%1</languages><parameters>%2</parameters></setting>")
                                 .arg(langs, params);
        EXPECT_TRUE(SettingReader::ReadFromString(text, map));
        return map;
    };
    const QString fr = QStringLiteral("<lang locale=\"fr_FR\" name=\"Nom\" category=\"Cat\" desc=\"Desc\"/>");
    const QString de = QStringLiteral("<lang locale=\"de_DE\" name=\"Name\" category=\"Kat\" desc=\"Besch\"/>");
    const QString en = QStringLiteral("<lang locale=\"en_US\" name=\"Name\" category=\"Cat\" desc=\"English\"/>");

    // The default locale is en_US and the document has only French, so the last rule applies: the
    // smallest locale name present.
    ParameterMap map = read(fr, QString());
    EXPECT_EQ(map[Key::SEna].toString(), QStringLiteral("Nom"));
    EXPECT_EQ(map[Key::SEde].toString(), QStringLiteral("Desc"));

    // Neither document below has Japanese texts, so the choice must fall through to the later
    // rules. TearDown puts the default locale back.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // The description falls back to English like the name, whatever the saved 'SEde'.
    map = read(en + de, Param(Key::SEde, QStringLiteral("from param")));
    EXPECT_EQ(map[Key::SEna].toString(), QStringLiteral("Name"));
    EXPECT_EQ(map[Key::SEca].toString(), QStringLiteral("Cat"));
    EXPECT_EQ(map[Key::SEde].toString(), QStringLiteral("English"));
    map = read(fr + de, QString());
    EXPECT_EQ(map[Key::SEca].toString(), QStringLiteral("Kat")); // de_DE sorts first

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // An exact match with the default locale wins although English is there and comes first in the
    // document.
    map = read(en + de, QString());
    EXPECT_EQ(map[Key::SEde].toString(), QStringLiteral("Besch"));

    // A lang without name or locale is ignored: no names at all is a failure.
    ParameterMap none = MakeDefaultParameterMap();
    EXPECT_FALSE(SettingReader::ReadFromString(
        QStringLiteral("<setting klxml_version=\"1\"><lang locale=\"en_US\" name=\"\"/><lang name=\"x\"/></setting>"), none));
}

TEST_F(SettingReaderTest, TheCLocaleReadsAndWritesAsEnglish)
{
    for (const char* name : {"C", "POSIX", "en_US", "de_DE"}) {
        // Of the four names only "de_DE" starts with 'd'; "C" and "POSIX" must both come out as
        // "en_US".
        const QString expected = QString::fromLatin1(name).startsWith(QLatin1Char('d')) ? QStringLiteral("de_DE")
                                                                                        : QStringLiteral("en_US");
        EXPECT_EQ(SettingLocaleName(QLocale(QString::fromLatin1(name))), expected) << name;
    }
    QLocale::setDefault(QLocale::c());
    const QString en = QStringLiteral("<lang locale=\"en_US\" name=\"Grit\" category=\"Pushed\" desc=\"Crushed shadows\"/>");
    const QString de = QStringLiteral("<lang locale=\"de_DE\" name=\"Korn\" category=\"Gepusht\" desc=\"Tiefe Schatten\"/>");
    // A text an earlier version saved in the C locale went under "C": it stays first there.
    const QString c = QStringLiteral("<lang locale=\"C\" name=\"My Grit\" category=\"Mine\" desc=\"Mine too\"/>");
    // With the C locale as default the order is "C", then "en_US", then the smallest name. The
    // first row puts German first in the document to show that document order does not count; the
    // last row has neither of the preferred names.
    const struct
    {
        QString langs;
        const char* name;
        const char* category;
        const char* description;
    } cases[] = {
        {de + en, "Grit", "Pushed", "Crushed shadows"},
        {en + c, "My Grit", "Mine", "Mine too"},
        {de, "Korn", "Gepusht", "Tiefe Schatten"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const QString text =
            QStringLiteral("<setting set=\"Velostra 4\" filter=\"Velostra\" klxml_version=\"1\"><languages>%1</languages></setting>")
                .arg(k.langs);
        // Three empty maps are enough here: the names come from the lang elements and need no
        // parameter defaults.
        ParameterMap map = MakeDefaultParameterMap();
        ASSERT_TRUE(SettingReader::ReadFromString(text, map));
        EXPECT_EQ(map[Key::SEna].toString(), QString::fromUtf8(k.name));
        EXPECT_EQ(map[Key::SEca].toString(), QString::fromUtf8(k.category));
        EXPECT_EQ(map[Key::SEde].toString(), QString::fromUtf8(k.description));
        // The cache and the search read the description through the header.
        QXmlStreamReader header(text);
        QString name, category, description;
        // The header picks its texts by itself, without a parameter map, and must reach the same
        // choice as the full reader.
        ASSERT_TRUE(SettingReader::ReadHeader(header, QStringLiteral("Velostra"), name, category, description));
        EXPECT_EQ(description, QString::fromUtf8(k.description));
    }
    // The previous version's texts on the root go under "en_US" too.
    ParameterMap map;
    filter->FillDefaultParameters(map);
    QString messages;
    // The qualified name runs Filter's own reader, which accepts a root without klxml_version. The
    // default locale is still C at this point, yet the texts must be stored under "en_US".
    ASSERT_TRUE(filter->Filter::ReadSetting(QStringLiteral("<setting name=\"Old\" category=\"Classic\"/>"), map, messages));
    EXPECT_EQ(map[Key::SEls].toMap(), (QVariantMap{{QStringLiteral("en_US"), QStringLiteral("Old")}}));
    EXPECT_EQ(map[Key::SElc].toMap(), (QVariantMap{{QStringLiteral("en_US"), QStringLiteral("Classic")}}));
}

TEST_F(SettingReaderTest, HeaderChecksSetAndFilterAndReportsTheMode)
{
    const QString path = root.filePath(QStringLiteral("h.f1s"));
    ParameterMap bw = DefaultSetting(Code::v4bw, QStringLiteral("Faded"));
    // The header is read back from a file the writer made, so this also ties the writer's "set"
    // and "filter" attributes to what the header check expects.
    ASSERT_TRUE(SettingWriter::WriteFile(path, bw, QStringLiteral("Velostra")));
    QString name, category, description;
    int mode = 0;
    ASSERT_TRUE(SettingReader::ReadHeader(path, QStringLiteral("Velostra"), name, category, description, &mode));
    EXPECT_EQ(name, QStringLiteral("Default"));
    EXPECT_EQ(category, QStringLiteral("Faded"));
    EXPECT_EQ(mode, Code::v4bw);

    // Filled with old texts to show that a failed call clears them, so a caller that reuses its
    // variables does not show another file's name.
    name = category = QStringLiteral("stale");
    EXPECT_FALSE(SettingReader::ReadHeader(path, QStringLiteral("Other"), name, category, description));
    EXPECT_TRUE(name.isEmpty());
    EXPECT_TRUE(category.isEmpty());
    const QString otherSet = Doc(QStringLiteral("set=\"Velostra 3\" filter=\"Velostra\" klxml_version=\"1\""), QString());
    QXmlStreamReader xml(otherSet);
    EXPECT_FALSE(SettingReader::ReadHeader(xml, QStringLiteral("Velostra"), name, category, description));
    // A non-numeric mode fails only when the mode was asked for.
    const QString badMode = Current(Param(Key::FiMO, QStringLiteral("v4bw")));
    // A stream reader only moves forward, so each call needs its own over the same text.
    QXmlStreamReader a(badMode), b(badMode);
    EXPECT_FALSE(SettingReader::ReadHeader(a, QStringLiteral("Velostra"), name, category, description, &mode));
    // Without a mode pointer the text "v4bw" in FiMO is not looked at and the header is accepted.
    EXPECT_TRUE(SettingReader::ReadHeader(b, QStringLiteral("Velostra"), name, category, description));
    EXPECT_FALSE(SettingReader::ReadHeader(root.filePath(QStringLiteral("absent.f1s")), QStringLiteral("Velostra"), name,
                                           category, description));
    ParameterMap map = MakeDefaultParameterMap();
    EXPECT_FALSE(SettingReader::Read(root.filePath(QStringLiteral("absent.f1s")), map));
}

TEST_F(SettingReaderTest, TextsWithMarkupCharactersRoundTrip)
{
    ParameterMap map = DefaultSetting(Code::v4cf, QStringLiteral("a & b <c> \"d\""));
    // SEde and the en_US entry of SEld must hold the same text. Reading sets SEde from the
    // localized texts, so different ones would make the comparison at the end fail.
    map.insert(Key::SEde, QStringLiteral("line 1\nline 2 & <more>"));
    // The line break is a hard case: an XML parser turns a raw one inside an attribute into a
    // blank, so it comes back only if it was written as a character reference.
    map.insert(Key::SEld, QVariantMap{{QStringLiteral("en_US"), QStringLiteral("line 1\nline 2 & <more>")}});
    QString text;
    ASSERT_TRUE(SettingWriter::WriteToString(text, map, QStringLiteral("Velostra")));
    // Parameters that a setting does not save come from these defaults, so the whole map can be
    // compared and not just the saved part.
    ParameterMap back;
    filter->FillDefaultParameters(back);
    ASSERT_TRUE(SettingReader::ReadFromString(text, back));
    EXPECT_EQ(back, map);
}

// ---- previous-version reader ----

TEST_F(SettingReaderTest, PreviousVersionMessagesAreExact)
{
    struct Case
    {
        QString text;
        bool ok;
        QString messages;
    };
    const int unknown = FourCC("zzzz");
    // The flag and the messages are independent: an unknown keyid or a number without text is
    // reported while reading succeeds, but a keyid or number that cannot be converted fails it.
    // The last text, cut at 120 characters, ends inside the lang tag, before any parameter.
    const Case cases[] = {
        {Current(QStringLiteral("<param keyid=\"x1\">1</param>")), false, QStringLiteral("keyid \"x1\" was not a number\n")},
        {Current(Param(unknown, QStringLiteral("1")) + Param(Key::CGgo, QStringLiteral("3"))), true,
         QStringLiteral("keyid %1 does not exist in the new settings\n").arg(unknown)},
        {Current(QStringLiteral("<param keyid=\"%1\"/>").arg(Key::CGgo)), true,
         QStringLiteral("There were no characters for keyid \"%1\" \n").arg(Key::CGgo)},
        {Current(Param(Key::CGgo, QStringLiteral("many"))), false,
         QStringLiteral("could not convert \"many\" to int for key %1\n").arg(Key::CGgo)},
        {Current(Param(Key::CFbr, QStringLiteral("wide"))), false,
         QStringLiteral("could not convert \"wide\" to double for key %1\n").arg(Key::CFbr)},
        {Current(Param(Key::CGgo, QStringLiteral("3"))).left(120), false,
         QStringLiteral("Error found while trying to read setting\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ParameterMap map;
        filter->FillDefaultParameters(map);
        QString messages;
        EXPECT_EQ(filter->Filter::ReadSetting(c.text, map, messages), c.ok);
        // The whole text is compared, the line break and the blank before it included.
        EXPECT_EQ(messages, c.messages);
    }
}

TEST_F(SettingReaderTest, PreviousVersionEmptyElementsAreEmptyTexts)
{
    // Both versions write an empty description as an empty element.
    ParameterMap map;
    filter->FillDefaultParameters(map);
    // A value other than empty, so that an empty result proves the element was read and not
    // skipped.
    map.insert(Key::SEde, QStringLiteral("from the base"));
    // An empty pair of tags and a self-closing tag are the same in XML, so both forms are used.
    const QString text = QStringLiteral(
        "<setting name=\"Quiet\"><parameters>"
        "<param keyid=\"%1\"></param><param keyid=\"%2\"/><param keyid=\"%3\"/><param keyid=\"%4\"/>"
        "<param keyid=\"%5\">12</param></parameters></setting>")
        .arg(Key::SEde).arg(Key::CGgo).arg(Key::CFbr).arg(Key::CFsl).arg(Key::VGva);
    QString messages;
    ASSERT_TRUE(filter->Filter::ReadSetting(text, map, messages)) << messages.toStdString();
    EXPECT_EQ(map[Key::SEde], QVariant(QString()));
    // CFsl is true by default, so false shows the empty text was converted.
    EXPECT_EQ(map[Key::CFsl], QVariant(false)); // the variant rule: an empty text is false
    // A number without text keeps its value and is reported on its own; the rest is read.
    EXPECT_EQ(map[Key::CGgo], QVariant(50));
    EXPECT_EQ(map[Key::CFbr], QVariant(5.0));
    EXPECT_EQ(map[Key::VGva], QVariant(12));
    // One line for each of the two numbers, in document order. The empty text and the empty bool
    // are valid values and add no line.
    EXPECT_EQ(messages, QStringLiteral("There were no characters for keyid \"%1\" \nThere were no characters for keyid \"%2\" \n")
                            .arg(Key::CGgo)
                            .arg(Key::CFbr));
}

TEST_F(SettingReaderTest, PreviousVersionConvertsByTheMapsValues)
{
    // Version 0 (or none): the root carries the texts of the current locale.
    const QString text = QStringLiteral(
        "<setting name=\"Old\" category=\"Classic\"><parameters>"
        "<param keyid=\"%1\">12</param><param keyid=\"%2\">7.9</param><param keyid=\"%3\">True</param>"
        "<param keyid=\"%4\">0</param><param keyid=\"%5\">1.25</param><param keyid=\"%6\">RGB: 1 2 3 </param>"
        "</parameters></setting>")
        .arg(Key::CGgo).arg(Key::VGva).arg(Key::CFs1).arg(Key::CFsl).arg(Key::CFbr).arg(Key::CFfc);
    ParameterMap map;
    filter->FillDefaultParameters(map);
    QString messages;
    ASSERT_TRUE(filter->Filter::ReadSetting(text, map, messages)) << messages.toStdString();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(map[Key::CGgo], QVariant(12));
    EXPECT_EQ(map[Key::VGva], QVariant(7));
    // The strict reader gives false for the same "True", so the two must not share one conversion.
    EXPECT_EQ(map[Key::CFs1], QVariant(true)); // the variant rule: any text but "", "0", "false"
    EXPECT_EQ(map[Key::CFsl], QVariant(false));
    EXPECT_EQ(map[Key::CFbr], QVariant(1.25));
    // The trailing blank belongs to the text and must survive.
    EXPECT_EQ(map[Key::CFfc], QVariant(QStringLiteral("RGB: 1 2 3 ")));
    EXPECT_EQ(map[Key::SEls].toMap().value(QStringLiteral("en_US")), QVariant(QStringLiteral("Old")));
    EXPECT_EQ(map[Key::SElc].toMap().value(QStringLiteral("en_US")), QVariant(QStringLiteral("Classic")));
    // The strict reader would copy the chosen name into SEna. Here only the maps SEls and SElc are
    // filled, so a caller that wants SEna must localize it itself.
    EXPECT_EQ(map[Key::SEna], QVariant(QString())); // nothing is localized
}

} // namespace
