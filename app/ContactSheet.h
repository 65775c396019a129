#pragma once
// Contact sheets of settings: each setting rendered onto a small copy of one photo,
// laid out as a labelled grid. The developer tool's "contact-sheet" makes them for the
// factory library; the settings navigator renders its previews the same way.
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include "filter/ParameterMap.h"
#include "imaging/KLResult.h"

struct ContactSheetEntry
{
    QString label;    // the setting's name
    QString sublabel; // its category, or empty
    ParameterMap parameters;
};

// Renders parameters onto thumbnail (any format; rendered as 8-bit RGB) as if it were
// the whole of a photo of referenceSize: effect sizes (grain, blur, halation, texture
// placement) are those of the full photo, scaled down. The filter's random seed is
// fixed, so a thumbnail repeats exactly. A failed render answers a null image and its
// result code in result.
QImage RenderSettingThumbnail(const QImage& thumbnail, const ParameterMap& parameters, QSize referenceSize,
                              KLResult& result);

// The photo scaled so that its long side is longSide pixels.
QImage ScaledForThumbnails(const QImage& photo, int longSide);

// The grid: one cell per entry, thumbnails of the long side given, a title line on top.
// Failed renders show as a grey cell named "render failed".
QImage MakeContactSheet(const QImage& photo, const QList<ContactSheetEntry>& entries, int longSide,
                        const QString& title);

// The factory settings of one group folder ("Velostra" for the looks, or a preset
// group such as "Grain"), in the library's order, read with the strict reader from
// libraryFolder. filterMode keeps only looks of that mode ('v4cf' or 'v4bw'; 0 keeps
// all); presets render in that mode, or, for 0, in black and white for the groups only
// black-and-white film uses and in colour for the others. Files that cannot be read
// are named in unreadable.
QList<ContactSheetEntry> FactorySheetEntries(const QString& libraryFolder, const QString& group, int32_t filterMode,
                                             QStringList& unreadable);
