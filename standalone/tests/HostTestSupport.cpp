/*
 * Makes the picture files the host and batch tests feed in, reads results back to judge them, and
 * ties a filter facade to a recording host. The files go through the encoder of the image tests
 * and are read with the application's own ImageIO, so a load failure text here is built from the
 * same exception message the application gets.
 */
#include "standalone/tests/HostTestSupport.h"

#include <QDir>
#include <QFileInfo>

#include "filter/FourCharCode.h"
#include "filter/ParameterKeys.h"
#include "effects/VelostraFilter.h"
#include "standalone/ImageIO.h"
#include "standalone/ImageIOException.h"
#include "standalone/tests/ImageIOTestSupport.h"

namespace hosttest {

void WriteGradientFile(const QString& path, int width, int height, int bits)
{
    imageiotest::Pixels pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.bits = bits;
    pixels.samples.resize(size_t(width) * height * 3);
    const int full = bits == 8 ? 255 : 65535;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint16_t* p = &pixels.samples[(size_t(y) * width + x) * 3];
            // Red runs from 0 to full across the width and green down the height; blue falls from
            // the top left to the bottom right. The max keeps a picture one pixel wide or high
            // from dividing by zero. With width 64 and 8 bits, x = 63 gives 255 * 63 / 63 = 255.
            p[0] = uint16_t(full * x / std::max(1, width - 1));
            p[1] = uint16_t(full * y / std::max(1, height - 1));
            p[2] = uint16_t(full - full * (x + y) / std::max(1, width + height - 2));
        }
    const bool tiff = QFileInfo(path).suffix().startsWith(QLatin1String("tif"), Qt::CaseInsensitive);
    imageiotest::Encode(path, pixels, tiff ? imagecodec::Container::Tiff : imagecodec::Container::Jpeg, tiff ? 5 : 1);
}

void WriteTruncatedFile(const QString& path)
{
    WriteGradientFile(path, 64, 64);
    // The file is first written whole and then replaced by its own first 300 bytes.
    imageiotest::WriteFile(path, imageiotest::ReadFile(path).left(300));
}

QString LoadFailureText(const QString& path)
{
    ImageIO io;
    try {
        io.ReadImage(path);
    } catch (const ImageIOException& e) {
        return QStringLiteral("Unable to load '%1': %2").arg(path, e.GetMessage());
    }
    return QString();
}

bool IsGreyEverywhere(const QString& path, int tolerance)
{
    ImageIO io;
    try {
        io.ReadImage(path);
    } catch (...) {
        // A file that cannot be read counts as not grey, so a missing render fails the caller's
        // check instead of throwing through it.
        return false;
    }
    const KLImageBuffer& b = *io.image;
    for (int y = b.bounds.top; y < b.bounds.bottom; ++y)
        for (int x = b.bounds.left; x < b.bounds.right; ++x) {
            int v[3];
            // 16-bit samples have white at 32768, so dividing by 128 brings them to 0..256 and one
            // tolerance serves both depths.
            for (int c = 0; c < 3; ++c)
                v[c] = b.bytesPerChannel == 1 ? b.PixelAddress(x, y)[c]
                                              : reinterpret_cast<const unsigned short*>(b.PixelAddress(x, y))[c] / 128;
            if (std::abs(v[0] - v[1]) > tolerance || std::abs(v[1] - v[2]) > tolerance)
                return false;
        }
    return true;
}

ParameterMap BlackAndWhiteParameters()
{
    ParameterMap map;
    // The defaults go in first; the other way round they could overwrite the black and white
    // choice.
    CreateFilter(0)->FillDefaultParameters(map);
    map.insert(Key::FiMO, int(Code::v4bw));
    return map;
}

HostFixture::HostFixture()
{
    facade = GeneralFilter::Create(&host, 0);
}

HostFixture::~HostFixture()
{
    // The facade was created over the host, and members are destroyed after this body has run, so
    // the host is still alive here.
    GeneralFilter::Destroy(facade);
}

QString HostFixture::Path(const QString& name) const
{
    return QDir(dir.path()).filePath(name);
}

} // namespace hosttest
