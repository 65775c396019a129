/*
 * Turns preview pixels into monitor colours by building one transform from two ICC profiles and
 * running it over the image buffer. The shorter overload fetches the monitor's profile from the
 * settings and hands over to the longer one, which checks the pixel layout, creates the transform
 * and only then writes pixels.
 */
#include "standalone/DisplayColor.h"

#include <QFile>
#include <QSettings>

#include "filter/Preferences.h"
#include "platform/imagecodec/ColorTransform.h"

namespace DisplayColor {

QByteArray MonitorProfile()
{
    // The default constructor finds its store by the application's organization and application
    // names, so these must be set beforehand.
    QSettings settings;
    if (settings.value(Pref::ForceSRGBDefaultColorSpace, false).toBool())
        return QByteArray();
    const QString path = settings.value(MonitorProfileKey).toString();
    if (path.isEmpty())
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool CorrectForDisplay(Image<unsigned char>& image, const QByteArray& sourceProfile, const QByteArray& monitorProfile,
                       unsigned char* destination)
{
    const PixelLayout& layout = image.layout;
    const KLImageBuffer& buffer = image.buffer;
    const int width = buffer.bounds.Width(), height = buffer.bounds.Height();
    if (!buffer.data || width <= 0 || height <= 0 || layout.colourChannels != 3)
        return false;
    imagecodec::RgbPacking packing;
    packing.pixelBytes = buffer.pixelBytes;
    // A 4-byte pixel without alpha counts its spare byte as last.
    packing.extraFirst = layout.hasAlpha && !layout.alphaLast;
    if (buffer.bytesPerChannel != 1 || (packing.pixelBytes != 3 && packing.pixelBytes != 4))
        return false;

    // The output order is fixed here, so the Apply call below must choose its target by the same
    // test of destination.
    const auto transform = imagecodec::ColorTransform::Create(
        reinterpret_cast<const uint8_t*>(sourceProfile.constData()), size_t(sourceProfile.size()),
        reinterpret_cast<const uint8_t*>(monitorProfile.constData()), size_t(monitorProfile.size()), packing,
        destination ? imagecodec::ColorOutput::Bgra : imagecodec::ColorOutput::SamePacking);
    if (!transform)
        return false;
    // Rows are packed at the destination: 101 pixels take 404 bytes, whatever the source's
    // rowBytes.
    if (destination)
        transform->Apply(buffer.data, size_t(buffer.rowBytes), destination, size_t(width) * 4, width, height);
    else
        transform->Apply(buffer.data, size_t(buffer.rowBytes), buffer.data, size_t(buffer.rowBytes), width, height);
    return true;
}

bool CorrectForDisplay(Image<unsigned char>& image, const QByteArray& sourceProfile, unsigned char* destination)
{
    return CorrectForDisplay(image, sourceProfile, MonitorProfile(), destination);
}

}  // namespace DisplayColor
