// Parameters, setting files and colours:
//   params defaults                       every declared parameter with its default
//   setting write [--bw] [--name N] [--category C] FILE|-
//   setting read [--lenient] FILE         the map a setting file gives
//   setting name CATEGORY NAME            the file name of a setting
//   color TEXT                            parse a colour text
//   legacy-import SOURCE MODE [OUTDIR]    upgrade previous-version settings
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>

#include "devtool/DevCommand.h"
#include "filter/FourCharCode.h"
#include "filter/ParameterDefinitions.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingFileName.h"
#include "filter/SettingReader.h"
#include "filter/SettingValueText.h"
#include "filter/SettingWriter.h"
#include "imaging/KLColor.h"
#include "effects/VelostraFilter.h"

namespace {

void Print(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
}

// Takes the declared QMetaType id rather than a value, so a parameter is labelled by its
// definition. An id outside the five cases prints as "?" and the listing goes on.
QString TypeName(int typeId)
{
    switch (typeId) {
    case QMetaType::Bool:
        return QStringLiteral("bool");
    case QMetaType::Int:
        return QStringLiteral("int");
    case QMetaType::Double:
        return QStringLiteral("double");
    case QMetaType::QVariantMap:
        return QStringLiteral("map");
    case QMetaType::QString:
        return QStringLiteral("text");
    default:
        return QStringLiteral("?");
    }
}

// A value as the tool shows it: texts quoted (trailing blanks visible), maps as
// {locale: text, ...}, everything else in its setting-file form.
QString ShowValue(const QVariant& value)
{
    // Text and maps have to be caught before the last return, which gives the bare setting-file
    // form. Quotes inside a text are not escaped, so the output is for reading and not for parsing
    // back.
    if (value.typeId() == QMetaType::QString)
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap m = value.toMap();
        QStringList entries;
        // QVariantMap iterates in ascending key order, so a map prints the same way on each run,
        // for example {de: "Korn", en_US: "Grain"}.
        for (auto it = m.constBegin(); it != m.constEnd(); ++it)
            entries << it.key() + QLatin1String(": \"") + it.value().toString() + QLatin1Char('"');
        return QLatin1Char('{') + entries.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    return SettingValueText(value);
}

// Enumerated int parameters hold four-character codes; show them as such.
bool IsPrintableCode(int value)
{
    // An int carries no mark saying whether it is a code or a plain number, so this is a guess
    // from its characters: "v4bw" passes, while one blank or punctuation character makes the value
    // count as a number.
    const QString text = FourCharCodeToText(value);
    for (QChar c : text) {
        if (!c.isLetterOrNumber())
            return false;
    }
    return true;
}

// Prints the key twice, as a four-character text and as a number, followed by the value. The
// three-argument arg() fills its places in one pass, so a value that itself contains "%1" is
// printed as it stands.
void PrintMap(const ParameterMap& map)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        Print(QStringLiteral("%1 %2 %3\n").arg(FourCharCodeToText(it.key()), QString::number(it.key()), ShowValue(it.value())));
}

// The command word is already gone from args: args[0] is the first word after "params". Usage
// errors are thrown as DevUsageError; the return value is left for the outcome of the work.
int RunParams(const DevCommandArgs& args)
{
    if (args.size() != 1 || args[0] != "defaults")
        throw DevUsageError{"expected 'defaults'"};
    // The result is dropped, so the call matters only for what creating a filter does on the side.
    // It stands ahead of the first access to the definitions and should stay there.
    CreateFilter(0);
    const auto& store = ParameterDefinitions::Instance();
    for (auto it = store.Definitions().constBegin(); it != store.Definitions().constEnd(); ++it) {
        QStringList tags;
        for (FourCharCode tag : store.TagsOf(it.key()))
            tags << FourCharCodeToText(tag);
        // The number is kept and the code only appended, as in 123 ('abcd'), so a wrong guess by
        // IsPrintableCode loses nothing. Only parameters declared as int are tried.
        QString value = ShowValue(it->defaultValue);
        if (it->typeId == QMetaType::Int && IsPrintableCode(it->defaultValue.toInt()))
            value += QStringLiteral(" ('%1')").arg(FourCharCodeToText(it->defaultValue.toInt()));
        // Columns are separated by tabs, and a parameter without tags gets "-", so the fifth
        // column is not left empty.
        Print(QStringLiteral("%1\t%2\t%3\t\"%4\"\t%5\n")
                  .arg(FourCharCodeToText(it.key()), TypeName(it->typeId), value,
                       it->displayName, tags.isEmpty() ? QStringLiteral("-") : tags.join(QLatin1Char(','))));
    }
    return 0;
}

int SettingWrite(const DevCommandArgs& args)
{
    bool bw = false;
    QString name = QStringLiteral("Default");
    QString category;
    QString target;
    // Starts at 1 because RunSetting passes its arguments on whole, with "write" still at index 0.
    // An option that takes a value consumes it through ++i, so the value is not taken for FILE.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--bw")
            bw = true;
        else if (args[i] == "--name" && i + 1 < args.size())
            name = QString::fromStdString(args[++i]);
        else if (args[i] == "--category" && i + 1 < args.size())
            category = QString::fromStdString(args[++i]);
        else if (target.isEmpty())
            target = QString::fromStdString(args[i]);
        else
            throw DevUsageError{"unexpected argument " + args[i]};
    }
    if (target.isEmpty())
        throw DevUsageError{"missing FILE"};
    // Without options this is a colour film setting called "Default" with an empty category; --bw
    // changes only the film code passed here.
    const ParameterMap map = MakeDefaultFilmSetting(bw ? Code::v4bw : Code::v4cf, QStringLiteral("en_US"), name, category);
    if (target == QLatin1String("-")) {
        QString text;
        QFile out;
        // QFile borrows the already open stdout; closing it flushes but leaves the stream open. If
        // opening fails, the || skips the write. Errors go to stderr, so they don't mix with a
        // setting that is piped onward.
        if (!out.open(stdout, QIODevice::WriteOnly) || !SettingWriter::WriteToDevice(out, map, QStringLiteral("Velostra"), true)) {
            std::fprintf(stderr, "velostra-dev setting write: writing failed\n");
            return 1;
        }
        return 0;
    }
    if (!SettingWriter::WriteFile(target, map, QStringLiteral("Velostra"))) {
        std::fprintf(stderr, "velostra-dev setting write: could not write %s\n", target.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

int SettingRead(const DevCommandArgs& args)
{
    bool lenient = false;
    QString path;
    for (size_t i = 1; i < args.size(); ++i) {
        // Each word other than --lenient is taken as the path, so with several the last one
        // counts.
        if (args[i] == "--lenient")
            lenient = true;
        else
            path = QString::fromStdString(args[i]);
    }
    if (path.isEmpty())
        throw DevUsageError{"missing FILE"};
    auto filter = CreateFilter(0);
    // Both ways of reading start from a map of defaults, so what is printed includes parameters
    // the file does not mention.
    ParameterMap map = MakeDefaultParameterMap();
    bool ok = false;
    if (lenient) {
        // ReadSetting takes the text and not a path, so the file is opened and decoded as UTF-8
        // here. That also gives a file that cannot be opened its own message, apart from one that
        // cannot be read as a setting.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "velostra-dev setting read: cannot open %s\n", path.toLocal8Bit().constData());
            return 1;
        }
        filter->FillDefaultParameters(map);
        QString messages;
        ok = filter->ReadSetting(QString::fromUtf8(file.readAll()), map, messages);
        // Printed whether or not the read succeeded, since a lenient read can have something to
        // say about a setting it accepts.
        std::fputs(messages.toUtf8().constData(), stderr);
    } else {
        ok = SettingReader::Read(path, map);
    }
    // The map is printed before ok is checked, so after a failed read one can still see what it
    // holds. The exit code tells the two cases apart.
    PrintMap(map);
    if (!ok) {
        std::fprintf(stderr, "velostra-dev setting read: the setting could not be read\n");
        return 1;
    }
    return 0;
}

int RunSetting(const DevCommandArgs& args)
{
    if (args.empty())
        throw DevUsageError{"expected write, read or name"};
    if (args[0] == "write")
        return SettingWrite(args);
    if (args[0] == "read")
        return SettingRead(args);
    if (args[0] == "name") {
        // Three counts the word "name" itself. A setting without a category therefore still needs
        // an empty argument in its place.
        if (args.size() != 3)
            throw DevUsageError{"expected CATEGORY NAME"};
        Print(SettingFileName(QString::fromStdString(args[1]), QString::fromStdString(args[2])) + QLatin1Char('\n'));
        return 0;
    }
    throw DevUsageError{"unknown subcommand " + args[0]};
}

int RunColor(const DevCommandArgs& args)
{
    if (args.size() != 1)
        throw DevUsageError{"expected one colour text, e.g. \"RGB: 10 20 30 \""};
    KLColor color;
    color.FromString(QString::fromStdString(args[0]));
    // The parsed components and the text made from them stand side by side, which shows whether a
    // colour survives the round trip. The text is substituted last, so a "%" in it cannot be taken
    // for a place still to be filled.
    Print(QStringLiteral("space %1 components %2 %3 %4 %5\ntext \"%6\"\n")
              .arg(color.space)
              .arg(color.components[0])
              .arg(color.components[1])
              .arg(color.components[2])
              .arg(color.components[3])
              .arg(color.ToString()));
    if (color.space == KLColorSpaceRGB) {
        float h, s, v, l, hs;
        // The components run to 255 and the conversions get fractions: 10 20 30 becomes about
        // 0.039 0.078 0.118.
        const float r = color.components[0] / 255.0f, g = color.components[1] / 255.0f, b = color.components[2] / 255.0f;
        // Both conversions write h, so the HSV line is printed before the HSL call overwrites it.
        // The saturations differ between the models and have their own variables, s and hs.
        RgbToHsv(r, g, b, h, s, v);
        Print(QStringLiteral("hsv %1 %2 %3\n").arg(h).arg(s).arg(v));
        RgbToHsl(r, g, b, h, hs, l);
        Print(QStringLiteral("hsl %1 %2 %3\n").arg(h).arg(hs).arg(l));
    }
    return 0;
}

int RunLegacyImport(const DevCommandArgs& args)
{
    if (args.size() < 2 || args.size() > 3)
        throw DevUsageError{"expected SOURCE MODE [OUTDIR]"};
    const QString source = QString::fromStdString(args[0]);
    const QString mode = QString::fromStdString(args[1]);
    auto filter = CreateFilter(0);
    const QString outDir = args.size() == 3 ? QString::fromStdString(args[2]) : QString();
    QStringList files;
    // A folder gives its own .f1s files in name order, without subfolders. Anything else is taken
    // as one file whatever its extension, so a path that doesn't exist ends up as "rejected"
    // below.
    if (QFileInfo(source).isDir()) {
        for (const QString& f : QDir(source).entryList({QStringLiteral("*.f1s")}, QDir::Files, QDir::Name))
            files << QDir(source).filePath(f);
    } else {
        files << source;
    }
    int failures = 0;
    for (const QString& path : files) {
        QFile file(path);
        // The map is new for each file, so values from one setting cannot leak into the next.
        ParameterMap map;
        filter->FillDefaultParameters(map);
        QString messages;
        const bool ok = file.open(QIODevice::ReadOnly) && filter->ReadSetting(QString::fromUtf8(file.readAll()), map, messages);
        Print(QStringLiteral("%1: %2\n").arg(path, ok ? QStringLiteral("read") : QStringLiteral("rejected")));
        if (!messages.isEmpty())
            Print(messages);
        if (!ok) {
            // One bad file does not stop the batch; it is counted and the next one is tried.
            ++failures;
            continue;
        }
        // The order matters: the upgrade works on the map as read, then the texts are localized,
        // and only then are category and name taken with toString(), which gives an empty string
        // for a map of locale texts.
        filter->UpgradeLegacySetting(map, mode);
        SettingReader::LocalizeTexts(map);
        Print(QStringLiteral("  category \"%1\", colour converter \"%2\"\n")
                  .arg(map.value(Key::SEca).toString(), map.value(Key::BWcc).toString()));
        if (!outDir.isEmpty()) {
            // The file name comes from the category and name after the upgrade, not from the
            // source file. Without OUTDIR the command only reports.
            const QString target = outDir + QLatin1Char('/') +
                                   SettingFileName(map.value(Key::SEca).toString(), map.value(Key::SEna).toString());
            if (!SettingWriter::WriteFile(target, map, filter->GetName())) {
                Print(QStringLiteral("  could not write %1\n").arg(target));
                ++failures;
            } else {
                Print(QStringLiteral("  written %1\n").arg(target));
            }
        }
    }
    // Rejected files and failed writes count alike: of three files, one rejected and one not
    // written give 2 and exit code 1. A folder without .f1s files gives 0.
    return failures ? 1 : 0;
}

// These four objects exist for their constructors, which run during static initialization and tie
// each command word to its handler.
DevCommandRegistrar regParams("params", "params defaults                  every declared parameter: key, type, default, name, tags",
                              &RunParams);
DevCommandRegistrar regSetting("setting",
                               "setting write [--bw] [--name N] [--category C] FILE|- | read [--lenient] FILE | name CATEGORY NAME",
                               &RunSetting);
DevCommandRegistrar regColor("color", "color TEXT                       parse a colour text (\"RGB: 10 20 30 \")", &RunColor);
DevCommandRegistrar regLegacy("legacy-import", "legacy-import SOURCE MODE [OUTDIR]  upgrade previous-version .f1s files",
                              &RunLegacyImport);

} // namespace
