// velostra-dev contact-sheet [--photo FILE] [--group G] [--size N] [--library FOLDER] OUT.png:
// every factory setting of a group rendered onto a photo, as a labelled grid. The
// looks ("Velostra") give two sheets, OUT-color.png and OUT-bw.png.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <cstdio>

#include "app/BaseGraphicsApplication.h"
#include "app/ContactSheet.h"
#include "devtool/DevArgs.h"
#include "devtool/DevColorHook.h"
#include "devtool/DevCommand.h"
#include "filter/ApplicationInfo.h"
#include "filter/ParameterKeys.h"
#include "effects/VelostraFilter.h"

namespace {

// Puts the suffix between base name and extension: "out/looks.png" with "bw" gives
// "out/looks-bw.png". completeBaseName keeps inner dots, so "a.b.png" becomes "a.b-bw.png"; a name
// without an extension gets "png".
QString SiblingPath(const QString& out, const char* suffix)
{
    const QFileInfo info(out);
    // QFileInfo answers "." for a bare file name; the folder part is then left out, so "looks.png"
    // does not turn into "./looks-bw.png".
    const QString dir = info.path() == QLatin1String(".") ? QString() : info.path() + QLatin1Char('/');
    return dir + info.completeBaseName() + QLatin1Char('-') + QLatin1String(suffix) + QLatin1Char('.') +
           (info.suffix().isEmpty() ? QStringLiteral("png") : info.suffix());
}

// Returns 1 for a photo, setting or output that fails; usage errors are thrown, and main turns
// them into exit code 2.
int RunContactSheet(const DevCommandArgs& args)
{
    QString photoPath = QStringLiteral(VELOSTRA_SOURCE_DIR "/data/samples/astronaut.jpg");
    QString group = CreateFilter(0)->GetName();
    QString library = FactorySettingsFolder();
    int size = 400;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--photo")
            photoPath = QString::fromStdString(DevOptionValue(args, i));
        else if (a == "--group")
            group = QString::fromStdString(DevOptionValue(args, i));
        else if (a == "--library")
            library = QString::fromStdString(DevOptionValue(args, i));
        else if (a == "--size")
            size = int(ParseDevInteger(DevOptionValue(args, i), 32, 2000, "thumbnail size"));
        else if (!a.empty() && a[0] == '-')
            throw DevUsageError{"unknown option " + a};
        else
            positional.push_back(a);
    }
    if (positional.size() != 1)
        throw DevUsageError{"wants the output file"};
    if (library.isEmpty())
        throw DevUsageError{"no factory settings folder; give --library"};
    QImageReader reader(photoPath);
    // Applies the orientation stored in the photo, which QImageReader ignores unless told to.
    reader.setAutoTransform(true);
    const QImage photo = reader.read();
    if (photo.isNull()) {
        std::fprintf(stderr, "velostra-dev contact-sheet: cannot read %s\n", photoPath.toLocal8Bit().constData());
        return 1;
    }

    const QString out = QString::fromStdString(positional[0]);
    struct Sheet
    {
        QString path;
        int32_t mode;
        QString title;
    };
    QList<Sheet> sheets;
    // Only the filter's own group, which is also the default, is split by film mode. Another group
    // gives one sheet, with mode 0, at the output path exactly as typed.
    if (group == CreateFilter(0)->GetName()) {
        sheets = {{SiblingPath(out, "color"), int32_t(Code::v4cf), QStringLiteral("Colour film looks")},
                  {SiblingPath(out, "bw"), int32_t(Code::v4bw), QStringLiteral("Black-and-white film looks")}};
    } else {
        sheets = {{out, 0, group + QStringLiteral(" presets")}};
    }

    // A named object, so it lives until the function returns and covers each sheet; an unnamed
    // temporary would be gone before the loop starts.
    const ScopedStandaloneColorHook colourHook;
    int status = 0;
    for (const Sheet& sheet : sheets) {
        QStringList unreadable;
        const QList<ContactSheetEntry> entries = FactorySheetEntries(library, group, sheet.mode, unreadable);
        // An unreadable setting does not stop the sheet: it is reported, the others are still
        // drawn, and the exit code becomes 1.
        for (const QString& file : unreadable) {
            std::fprintf(stderr, "cannot read %s\n", file.toLocal8Bit().constData());
            status = 1;
        }
        // Ends the whole run, so when the second sheet has no entries the first is already on
        // disk.
        if (entries.isEmpty()) {
            std::fprintf(stderr, "no settings of the group %s in %s\n", group.toLocal8Bit().constData(),
                         library.toLocal8Bit().constData());
            return 1;
        }
        QElapsedTimer clock;
        clock.start();
        const QImage image = MakeContactSheet(photo, entries, size, sheet.title);
        const qint64 ms = clock.elapsed();
        // save picks the image format from the path's extension, so an extension Qt cannot write
        // fails here just like a folder that cannot be written.
        if (image.isNull() || !image.save(sheet.path)) {
            std::fprintf(stderr, "cannot write %s\n", sheet.path.toLocal8Bit().constData());
            return 1;
        }
        std::printf("%s: %lld settings, %lld ms\n", sheet.path.toLocal8Bit().constData(), (long long)entries.size(),
                    (long long)ms);
    }
    return status;
}

DevCommandRegistrar reg("contact-sheet",
                        "contact-sheet [--photo FILE] [--group G] [--size N] [--library FOLDER] OUT.png   "
                        "render every factory setting of a group as a labelled grid",
                        &RunContactSheet);

} // namespace
