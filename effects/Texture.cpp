#include "effects/Texture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "effects/BlendModes.h"
#include "effects/RootBounds.h"
#include "effects/WorkingImage.h"
#include "filter/TextureFiles.h"
#include "imaging/KLColor.h"
#include "imaging/MathUtil.h"
#include "imaging/Resampler.h"
#include "imaging/Progress.h"

namespace {

constexpr int32_t kTextureFitKind = kResizeLanczos;

} // namespace

KLResult ReadTextureFile(const QString& path, std::shared_ptr<Image<unsigned char>>& image)
{
    QImage file;
    if (!file.load(path))
        return KLResult(KLResult::kError);
    if (file.sizeInBytes() <= 0)
        return KLResult(KLResult::kError);
    const bool alpha = file.hasAlphaChannel();
    const bool grey = file.isGrayscale();
    const PixelLayout layout(grey ? KLColorSpaceGray : KLColorSpaceRGB, grey ? 1 : 3, alpha);
    image = CreateImageBufferLike<unsigned char>(layout, KLRect(0, 0, file.width(), file.height()));

    // Qt decodes grey files as Grayscale8 or Grayscale16, 16-bit files as 64-bit
    // formats and some colour files as RGB888 or premultiplied ARGB. All of them are
    // read through plain 32-bit (A)RGB, so a grey or 16-bit texture is not refused.
    const QImage::Format want = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (file.format() != want) {
        file = file.convertToFormat(want);
        if (file.isNull())
            throw std::bad_alloc(); // the only way a conversion of a decoded image fails
    }
    const int width = file.width();
    for (int y = 0; y < file.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(file.constScanLine(y));
        unsigned char* d = image->RowPtr(y);
        for (int x = 0; x < width; ++x, d += image->pixelStrideT) {
            const QRgb px = line[x];
            if (grey) {
                d[0] = static_cast<unsigned char>(qRed(px));
                if (alpha)
                    d[1] = static_cast<unsigned char>(qAlpha(px));
            } else {
                d[0] = static_cast<unsigned char>(qRed(px));
                d[1] = static_cast<unsigned char>(qGreen(px));
                d[2] = static_cast<unsigned char>(qBlue(px));
                if (alpha)
                    d[3] = static_cast<unsigned char>(qAlpha(px));
            }
        }
    }
    return KLResult(KLResult::kDone);
}

std::shared_ptr<Image<unsigned char>> MakeTexturePlaceholder()
{
    auto image = CreateImageBufferLike<unsigned char>(PixelLayout(KLColorSpaceRGB, 3, true), KLRect(0, 0, 100, 100));
    image->FillRect(0, image->Bounds());
    return image;
}

QString ResolveLayerTexturePath(const QString& fileName)
{
    // The layer editor may have stored the absolute name of a file it picked inside a
    // texture folder: such a name opens that very file (links resolved, so it cannot
    // lead out of the folder), not a file of the same name in the other folder.
    if (!fileName.isEmpty() && QDir::isAbsolutePath(fileName)) {
        const QString real = QFileInfo(fileName).canonicalFilePath();
        if (real.isEmpty() || !QFileInfo(real).isFile())
            return QString();
        for (const QString& folder : TextureFolders()) {
            if (real.startsWith(folder + QLatin1Char('/')))
                return real;
        }
        return QString();
    }
    return ResolveTextureFile(fileName);
}

KLResult LoadLayerImage(SingleLayer& layer, const QString& path)
{
    if (layer.imageLoaded)
        return KLResult(KLResult::kDone);
    KLResult result(KLResult::kError);
    if (!path.isEmpty()) {
        try {
            result = ReadTextureFile(path, layer.image);
        } catch (const std::bad_alloc&) {
            result = KLResult(KLResult::kOutOfMemory);
        }
    }
    if (result.IsDone()) {
        layer.imageLoaded = true;
    } else {
        layer.image = MakeTexturePlaceholder();
        layer.visible = false;
        layer.imageLoaded = false;
    }
    return result;
}

void LoadLayerImages(LayerComposition& composition)
{
    for (const std::shared_ptr<SingleLayer>& layer : composition.layers) {
        if (layer && layer->visible && !layer->imageLoaded)
            LoadLayerImage(*layer, ResolveLayerTexturePath(layer->fileName));
    }
}

TexturePlacement PlaceTexture(const KLRect& r, const KLRect& w, const KLRect& t, int resizeMode, int seed)
{
    TexturePlacement p;
    const float aR = float(r.Width()) / float(r.Height());
    const float aT = float(t.Width()) / float(t.Height());
    p.turned = ((aR > 1.0f && aT < 1.0f) || (aR < 1.0f && aT > 1.0f)) && resizeMode != TextureResizeNoRotate;
    if (!p.turned) {
        p.target = r;
        p.fitting = w;
    } else {
        // Texture pixel (u, v) lands on working-image pixel (R.right - 1 - v, u).
        p.target = KLRect(r.top, r.left, r.bottom, r.right);
        p.fitting = KLRect(w.top, r.right - w.right, w.bottom, r.right - w.left);
    }
    const int q = seed % 4; // negative seeds mirror nothing
    if (q == 1 || q == 3)
        std::swap(p.target.left, p.target.right);
    if (q == 2 || q == 3)
        std::swap(p.target.top, p.target.bottom);
    return p;
}

void TileTexture(const Image<unsigned char>& texture, Image<unsigned char>& fitted)
{
    const KLRect t = texture.Bounds(), f = fitted.Bounds();
    const int tw = t.Width(), th = t.Height();
    if (tw <= 0 || th <= 0 || f.IsEmpty())
        return;
    const size_t pixelBytes = size_t(texture.buffer.pixelBytes);
    for (int y = f.top; y < f.bottom; ++y) {
        const unsigned char* row = texture.RowPtr(t.top + PositiveModulo(y - t.top, th));
        unsigned char* d = fitted.RowPtr(y);
        int sx = PositiveModulo(f.left - t.left, tw);
        for (int x = f.left; x < f.right; ++x, d += fitted.pixelStrideT) {
            std::memcpy(d, row + size_t(sx) * size_t(texture.pixelStrideT), pixelBytes);
            if (++sx == tw)
                sx = 0;
        }
    }
}

std::shared_ptr<Image<unsigned char>> AddAlphaChannel(const std::shared_ptr<Image<unsigned char>>& image)
{
    const PixelLayout& l = image->layout;
    if (l.hasAlpha)
        return image;
    const PixelLayout withAlpha(l.mode, l.colourChannels, true, l.alphaKind, l.alphaLast);
    auto out = CreateImageBufferLike<unsigned char>(withAlpha, image->Bounds());
    const KLRect b = image->Bounds();
    const int colours = l.colourChannels, first = withAlpha.ColourIndex(0), alpha = withAlpha.AlphaIndex();
    for (int y = b.top; y < b.bottom; ++y) {
        const unsigned char* s = image->RowPtr(y);
        unsigned char* d = out->RowPtr(y);
        for (int x = b.left; x < b.right; ++x, s += image->pixelStrideT, d += out->pixelStrideT) {
            std::memcpy(d + first, s, size_t(colours));
            d[alpha] = 255;
        }
    }
    return out;
}

void ProtectTextureCenter(Image<unsigned char>& image, const KLRect& target, float protect)
{
    if (!image.layout.hasAlpha)
        return;
    const float s = std::sqrt(protect);
    const int cx = (target.left + target.right) / 2, cy = (target.top + target.bottom) / 2;
    // A mirrored target gives negative scales, which the absolute values cancel.
    const float kx = 1.1428572f / (float(target.right - target.left) * 0.5f);
    const float ky = 1.1428572f / (float(target.bottom - target.top) * 0.5f);
    const int a = image.layout.AlphaIndex();
    const KLRect b = image.Bounds();
    // The x term depends on the column only.
    std::vector<float> dx5(size_t(b.Width()));
    for (int x = b.left; x < b.right; ++x)
        dx5[size_t(x - b.left)] = powf(std::fabs(float(x - cx) * kx), 5.0f);
    // The root is only taken in the rim between 0.75 and 1.25; outside it the sum of
    // the fifth powers tells the side.
    const float inside = SumBelowRootEdge(0.75f, 0.2f), outside = SumAboveRootEdge(1.25f, 0.2f);
    for (int y = b.top; y < b.bottom; ++y) {
        const float dy5 = powf(std::fabs(float(y - cy) * ky), 5.0f);
        unsigned char* p = image.RowPtr(y);
        for (int x = b.left; x < b.right; ++x, p += image.pixelStrideT) {
            const float sum = dx5[size_t(x - b.left)] + dy5;
            float m;
            if (sum < inside)
                m = 0.0f;
            else if (sum > outside)
                continue; // m = 1: the alpha stays
            else {
                const float r = powf(sum, 0.2f);
                if (r < 0.75f)
                    m = 0.0f;
                else if (r > 1.25f)
                    continue;
                else {
                    const float t = (r - 0.75f) / 0.5f;
                    m = ClampToRange(t * t * (3.0f - 2.0f * t), 0.0f, 1.0f);
                }
            }
            const float fade = (1.0f - m) * s;
            p[a] = static_cast<unsigned char>(double(p[a]) * (1.0 - double(fade)));
        }
    }
}

void StretchTexture(const Image<unsigned char>& texture, const KLRect& target, Image<unsigned char>& fitted)
{
    const bool flipX = target.left > target.right, flipY = target.top > target.bottom;
    if (!flipX && !flipY) {
        ResampleImage(fitted, texture, texture.Bounds(), target, kTextureFitKind);
        return;
    }
    // A mirrored target maps pixel x to the pixel the plain target maps to
    // left + right - 1 - x (likewise y): resample the mirrored part of the plain
    // mapping and turn it round.
    const KLRect plain(std::min(target.left, target.right), std::min(target.top, target.bottom),
                       std::max(target.left, target.right), std::max(target.top, target.bottom));
    const KLRect f = fitted.Bounds();
    const int sumX = plain.left + plain.right, sumY = plain.top + plain.bottom;
    const KLRect mirrored(flipX ? sumX - f.right : f.left, flipY ? sumY - f.bottom : f.top,
                          flipX ? sumX - f.left : f.right, flipY ? sumY - f.top : f.bottom);
    auto part = CreateImageBufferLike<unsigned char>(fitted.layout, mirrored);
    ResampleImage(*part, texture, texture.Bounds(), plain, kTextureFitKind);
    const size_t pixelBytes = size_t(fitted.buffer.pixelBytes);
    for (int y = f.top; y < f.bottom; ++y) {
        const int sy = flipY ? sumY - 1 - y : y;
        unsigned char* d = fitted.RowPtr(y);
        for (int x = f.left; x < f.right; ++x, d += fitted.pixelStrideT)
            std::memcpy(d, part->PixelPtr(flipX ? sumX - 1 - x : x, sy), pixelBytes);
    }
}

namespace {

// The fitted texture in the working image's kind of pixel: grey onto colour fills all
// three channels, colour onto grey takes the green value.
std::shared_ptr<Image<unsigned char>> MatchColourChannels(const std::shared_ptr<Image<unsigned char>>& fitted,
                                                          const PixelLayout& work)
{
    const PixelLayout& f = fitted->layout;
    if (f.colourChannels == work.colourChannels)
        return fitted;
    const PixelLayout layout(work.mode, work.colourChannels, f.hasAlpha, 1, 1);
    auto out = CreateImageBufferLike<unsigned char>(layout, fitted->Bounds());
    const KLRect b = fitted->Bounds();
    const bool greyToColour = f.colourChannels == 1;
    const int fa = f.AlphaIndex(), oa = layout.AlphaIndex();
    for (int y = b.top; y < b.bottom; ++y) {
        const unsigned char* s = fitted->RowPtr(y);
        unsigned char* d = out->RowPtr(y);
        for (int x = b.left; x < b.right; ++x, s += fitted->pixelStrideT, d += out->pixelStrideT) {
            if (greyToColour) {
                for (int c = 0; c < layout.colourChannels; ++c)
                    d[c] = s[0];
            } else {
                d[0] = s[f.colourChannels > 1 ? 1 : 0];
            }
            if (f.hasAlpha)
                d[oa] = s[fa];
        }
    }
    return out;
}

} // namespace

void CompositeLayer(const SingleLayer& layer, const KLRect& placement, Image<float>& work, int seed, float opacity,
                    float protect, ProgressRange& range)
{
    const std::shared_ptr<Image<unsigned char>> texture = layer.image;
    if (!texture || texture->Bounds().IsEmpty() || placement.IsEmpty() || work.Bounds().IsEmpty())
        return;
    // Opacities and the centre protection are mixes: a stored value outside 0..1 (or not
    // a number) would leave the blend's range or make it undefined.
    const float weight = ClampToRange(opacity, 0.0f, 1.0f) * ClampToRange(layer.opacity, 0.0f, 1.0f);
    protect = ClampToRange(protect, 0.0f, 1.0f);

    const TexturePlacement place =
        PlaceTexture(placement, work.Bounds(), texture->Bounds(), layer.resizeMode, seed);
    range.SetProgress(0.0);

    std::shared_ptr<Image<unsigned char>> fitted = CreateImageBufferLike<unsigned char>(texture->layout, place.fitting);
    if (layer.tileable)
        TileTexture(*texture, *fitted);
    else
        StretchTexture(*texture, place.target, *fitted);

    if (protect != 0.0f) {
        fitted = AddAlphaChannel(fitted);
        ProtectTextureCenter(*fitted, place.target, protect);
    }
    range.SetProgress(0.3);

    fitted = MatchColourChannels(fitted, work.layout);
    range.SetProgress(0.6);

    TextureBlendKernel(layer.blendMode, place.turned, *fitted, work,
                       TextureBlendParams{fitted->layout.colourChannels, weight});
    if (!fitted->layout.hasAlpha)
        range.SetProgress(1.0);
}

void CompositeLayers(const LayerComposition& composition, const KLRect& placement, ProgressUpdateSink& progress,
                     Image<float>& work, int seed, float opacity, float protect)
{
    // A copy of the list keeps every layer alive for the whole call.
    const std::vector<std::shared_ptr<SingleLayer>> layers = composition.layers;
    const double n = double(layers.size());
    for (size_t i = 0; i < layers.size(); ++i) {
        if (!layers[i] || !layers[i]->visible)
            continue;
        ProgressRange range(&progress, double(i) / n, double(i + 1) / n);
        CompositeLayer(*layers[i], placement, work, seed, opacity, protect, range);
    }
}
