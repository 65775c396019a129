/*
 * Renders settings onto a reduced copy of one photo and draws the results as a labelled grid.
 * FactorySheetEntries turns library files into entries; MakeContactSheet shrinks the photo once,
 * has RenderSettingThumbnail render each entry with the photo's full size as reference, and then
 * paints the cells. Failure travels as a null image: a null thumbnail ends the whole sheet, while
 * a null render only turns its own cell grey.
 */
#include "app/ContactSheet.h"

#include <QFont>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/FactoryLibrary.h"
#include "filter/ParameterKeys.h"
#include "imaging/KLColor.h"
#include "filter/SettingReader.h"
#include "effects/VelostraFilter.h"
#include "render/ProgressAbortDelegate.h"
#include "effects/RenderImage.h"
#include "effects/RenderPipeline.h"
#include "render/RenderRequest.h"

namespace {

// Answers each abort query with no and drops progress, so a thumbnail render cannot be cancelled
// through its delegate.
class QuietDelegate : public ProgressAbortDelegate
{
public:
    bool TestAbort() override { return false; }
    void SetProgress(double) override {}
};

constexpr int32_t kThumbnailSeed = 4711;

} // namespace

QImage ScaledForThumbnails(const QImage& photo, int longSide)
{
    if (photo.isNull() || longSide <= 0)
        return QImage();
    // The ratio is settled here, which is why the scaling below may ignore it. A photo smaller
    // than longSide is enlarged: 100x50 with 300 becomes 300x150.
    const QSize size = photo.size().scaled(longSide, longSide, Qt::KeepAspectRatio);
    return photo.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB888);
}

QImage RenderSettingThumbnail(const QImage& thumbnail, const ParameterMap& parameters, QSize referenceSize,
                              KLResult& result)
{
    // Set before the checks, so that the early returns also leave a failure code with the caller.
    result = KLResult(KLResult::kError);
    if (thumbnail.isNull() || referenceSize.isEmpty())
        return QImage();
    QImage source = thumbnail.convertToFormat(QImage::Format_RGB888);
    // The scale that maps the reference onto the thumbnail's long side; the
    // thumbnail is cut to the size that scale gives the reference exactly.
    const bool landscape = referenceSize.width() >= referenceSize.height();
    // A 300x200 thumbnail of a 6000x4013 reference gives 300 / 6000 = 0.05. The height is then
    // 200.65, rounded to 201, so the source is resampled to 300x201 to agree with the scale.
    const double scale = landscape ? double(source.width()) / referenceSize.width()
                                   : double(source.height()) / referenceSize.height();
    const QSize scaled(int(std::floor(referenceSize.width() * scale + 0.5)),
                       int(std::floor(referenceSize.height() * scale + 0.5)));
    if (scaled.isEmpty())
        return QImage();
    if (scaled != source.size())
        source = source.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage output(scaled, QImage::Format_RGB888);

    const KLRect thumbRect(0, 0, scaled.width(), scaled.height());
    // The render works on the images' own pixels, so source and output must keep their storage
    // until RenderImage returns. QImage pads rows to a multiple of four bytes (101 RGB pixels take
    // 304, not 303), hence the stride from bytesPerLine.
    auto in = std::make_shared<KLImageBuffer>(source.bits(), int32_t(source.bytesPerLine()), thumbRect, 1, 3);
    auto out = std::make_shared<KLImageBuffer>(output.bits(), int32_t(output.bytesPerLine()), thumbRect, 1, 3);

    std::shared_ptr<Filter> filter = CreateFilter(0);
    ParameterMap map;
    filter->FillDefaultParameters(map);
    // The setting's values go over the filter's defaults, so keys the setting lacks still have a
    // value.
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        map.insert(it.key(), it.value());
    auto& film = static_cast<VelostraFilter&>(*filter);
    // Both pipelines get the same fixed seed, so repeatable output does not depend on which of
    // them renders.
    film.Pipeline8().SetBaseRandomSeed(kThumbnailSeed);
    film.Pipeline16().SetBaseRandomSeed(kThumbnailSeed);

    // The image rectangles are in reference pixels and the buffer rectangles in thumbnail pixels;
    // scale links the two. Passing the thumbnail's size as full would size the effects for a tiny
    // photo.
    const KLRect full(0, 0, referenceSize.width(), referenceSize.height());
    QuietDelegate delegate;
    RenderRequest request(nullptr, &delegate, filter, scale, true, map, PixelLayout(KLColorSpaceRGB, 3, false), full,
                          full, full, kRenderPurposeNavigatorThumbnail, in, out, {}, {}, thumbRect, thumbRect);
    result = RenderImage(request);
    return result.IsDone() ? output : QImage();
}

QImage MakeContactSheet(const QImage& photo, const QList<ContactSheetEntry>& entries, int longSide,
                        const QString& title)
{
    const QImage thumbnail = ScaledForThumbnails(photo, longSide);
    if (thumbnail.isNull())
        return QImage();
    // Each render already runs on the thread pool; the thumbnails are rendered one
    // after another so that the pool is not asked to wait on itself.
    QList<QImage> rendered;
    for (const ContactSheetEntry& entry : entries) {
        KLResult result;
        // Failed renders are appended too, as null images, because the drawing loop pairs
        // rendered[i] with entries[i].
        rendered.append(RenderSettingThumbnail(thumbnail, entry.parameters, photo.size(), result));
    }

    const int n = int(entries.size());
    // The factor 1.6 makes the grid wider than it is high: 10 entries give ceil(sqrt(16)) = 4
    // columns and (10 + 3) / 4 = 3 rows. With no entries there is one column and no row, which
    // leaves the title strip and also avoids a division by zero.
    const int columns = std::max(1, std::min(n, int(std::ceil(std::sqrt(n * 1.6)))));
    const int rows = (n + columns - 1) / columns;
    const int pad = std::max(6, longSide / 25);
    const int labelPx = std::max(11, longSide / 18);
    const int subPx = std::max(9, longSide / 24);
    const int titlePx = std::max(16, longSide / 10);
    const int cellW = thumbnail.width() + pad * 2;
    // Must leave room for both text lines drawn below the picture; the paddings absorb the half
    // pad and the few extra pixels used there.
    const int cellH = thumbnail.height() + pad * 2 + labelPx + subPx + pad;
    const int titleH = titlePx + pad * 3;

    QImage sheet(columns * cellW + pad, titleH + rows * cellH + pad, QImage::Format_RGB888);
    sheet.fill(QColor(28, 28, 30));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont titleFont(QStringLiteral("DejaVu Sans"));
    titleFont.setPixelSize(titlePx);
    titleFont.setBold(true);
    painter.setFont(titleFont);
    painter.setPen(QColor(235, 235, 235));
    painter.drawText(QRect(pad * 2, pad, sheet.width() - pad * 4, titlePx + pad), Qt::AlignLeft | Qt::AlignVCenter,
                     title);

    QFont labelFont(QStringLiteral("DejaVu Sans"));
    labelFont.setPixelSize(labelPx);
    labelFont.setBold(true);
    QFont subFont(QStringLiteral("DejaVu Sans"));
    subFont.setPixelSize(subPx);
    for (int i = 0; i < n; ++i) {
        // Cells fill row by row: with 4 columns, entry 5 lands in column 1 of row 1.
        const int x = pad + (i % columns) * cellW + pad;
        const int y = titleH + (i / columns) * cellH + pad;
        const QRect imageRect(x, y, thumbnail.width(), thumbnail.height());
        if (rendered[i].isNull()) {
            painter.fillRect(imageRect, QColor(90, 90, 90));
            painter.setPen(QColor(255, 120, 120));
            painter.setFont(labelFont);
            painter.drawText(imageRect, Qt::AlignCenter, QStringLiteral("render failed"));
        } else {
            painter.drawImage(imageRect.topLeft(), rendered[i]);
        }
        const int textW = thumbnail.width();
        painter.setPen(QColor(240, 240, 240));
        painter.setFont(labelFont);
        const QFontMetrics labelMetrics(labelFont);
        // Long names are elided to the thumbnail's width, so they do not run into the next cell.
        painter.drawText(QRect(x, y + thumbnail.height() + pad / 2, textW, labelPx + 4), Qt::AlignLeft | Qt::AlignTop,
                         labelMetrics.elidedText(entries[i].label, Qt::ElideRight, textW));
        painter.setPen(QColor(160, 160, 165));
        painter.setFont(subFont);
        const QFontMetrics subMetrics(subFont);
        painter.drawText(QRect(x, y + thumbnail.height() + pad / 2 + labelPx + 4, textW, subPx + 4),
                         Qt::AlignLeft | Qt::AlignTop, subMetrics.elidedText(entries[i].sublabel, Qt::ElideRight, textW));
    }
    painter.end();
    return sheet;
}

QList<ContactSheetEntry> FactorySheetEntries(const QString& libraryFolder, const QString& group, int32_t filterMode,
                                             QStringList& unreadable)
{
    const QString looks = CreateFilter(0)->GetName();
    const bool monoGroup = group == QLatin1String("ColorConversion") || group == QLatin1String("SplitToning");
    QList<ContactSheetEntry> entries;
    for (const FactoryFile& file : FactoryLibraryFiles()) {
        if (file.filterName != group)
            continue;
        ParameterMap map = MakeDefaultParameterMap();
        // Reading comes before the mode test, as the mode is known only from the file; an
        // unreadable look is therefore listed whatever filterMode asks for.
        if (!SettingReader::Read(libraryFolder + QLatin1Char('/') + file.relativePath, map)) {
            unreadable.append(file.relativePath);
            continue;
        }
        if (group == looks) {
            if (filterMode != 0 && map.value(Key::FiMO).toInt() != filterMode)
                continue;
        } else {
            // Presets have the mode set from outside: with filterMode 0, "SplitToning" gets v4bw
            // and "Grain" gets v4cf, while any other filterMode is taken as it is.
            map.insert(Key::FiMO, int(filterMode != 0 ? filterMode : (monoGroup ? Code::v4bw : Code::v4cf)));
        }
        entries.append({map.value(Key::SEna).toString(), map.value(Key::SEca).toString(), map});
    }
    return entries;
}
