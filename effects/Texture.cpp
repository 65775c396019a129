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

namespace {

// Fills count pixels of a fitted row from a texture row of tw pixels repeated, starting
// at its pixel sx: runs of whole texture pixels are copied in one go.
void TileRow(const unsigned char* row, int32_t tw, int32_t sx, size_t pixelBytes, unsigned char* d, int32_t count)
{
    while (count > 0) {
        const int32_t run = std::min(count, tw - sx);
        std::memcpy(d, row + size_t(sx) * pixelBytes, size_t(run) * pixelBytes);
        d += size_t(run) * pixelBytes;
        count -= run;
        sx = 0;
    }
}

} // namespace

void TileTexture(const Image<unsigned char>& texture, Image<unsigned char>& fitted)
{
    const KLRect t = texture.Bounds(), f = fitted.Bounds();
    const int tw = t.Width(), th = t.Height();
    if (tw <= 0 || th <= 0 || f.IsEmpty())
        return;
    const size_t pixelBytes = size_t(texture.buffer.pixelBytes);
    const bool packed = texture.pixelStrideT * sizeof(unsigned char) == pixelBytes &&
                        fitted.pixelStrideT * sizeof(unsigned char) == pixelBytes;
    for (int y = f.top; y < f.bottom; ++y) {
        const unsigned char* row = texture.RowPtr(t.top + PositiveModulo(y - t.top, th));
        unsigned char* d = fitted.RowPtr(y);
        int sx = PositiveModulo(f.left - t.left, tw);
        if (packed) {
            TileRow(row, tw, sx, pixelBytes, d, f.Width());
            continue;
        }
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
    const ptrdiff_t in = image->pixelStrideT, step = out->pixelStrideT;
    for (int y = b.top; y < b.bottom; ++y) {
        const unsigned char* s = image->RowPtr(y);
        unsigned char* d = out->RowPtr(y);
        const int n = b.Width();
        if (colours == 1) {
            for (int x = 0; x < n; ++x, s += in, d += step) {
                d[first] = s[0];
                d[alpha] = 255;
            }
            continue;
        }
        for (int x = 0; x < n; ++x, s += in, d += step) {
            for (int c = 0; c < colours; ++c)
                d[first + c] = s[c];
            d[alpha] = 255;
        }
    }
    return out;
}

namespace {

// The centre protection of one target and amount over a run of columns: the column
// terms are worked out once (a power per column) for every row that follows, and the
// fade of the pixels inside the rim, one factor for all of them, is a table of the 256
// alpha values.
class CentreFade
{
public:
    CentreFade(const KLRect& target, float protect, int32_t left, int32_t right)
        : target_(target), protect_(protect), left_(left), right_(right), s_(std::sqrt(protect)),
          cx_((target.left + target.right) / 2), cy_((target.top + target.bottom) / 2),
          // A mirrored target gives negative scales, which the absolute values cancel.
          kx_(1.1428572f / (float(target.right - target.left) * 0.5f)),
          ky_(1.1428572f / (float(target.bottom - target.top) * 0.5f)),
          // The root is only taken in the rim between 0.75 and 1.25; outside it the sum
          // of the fifth powers tells the side.
          inside_(SumBelowRootEdge(0.75f, 0.2f)), outside_(SumAboveRootEdge(1.25f, 0.2f)),
          dx5_(size_t(std::max(0, right - left)))
    {
        for (int32_t x = left; x < right; ++x)
            dx5_[size_t(x - left)] = powf(std::fabs(float(x - cx_) * kx_), 5.0f);
        const float fade = (1.0f - 0.0f) * s_;
        for (int v = 0; v < 256; ++v)
            inner_[v] = static_cast<unsigned char>(double(v) * (1.0 - double(fade)));
    }

    // Whether it serves the target and amount over columns left .. right - 1.
    bool Serves(const KLRect& target, float protect, int32_t left, int32_t right) const
    {
        return target_ == target && std::memcmp(&protect_, &protect, sizeof protect) == 0 && left >= left_ &&
               right <= right_;
    }
    int32_t Left() const { return left_; }
    int32_t Right() const { return right_; }

    // Fades the alpha values of the pixels left .. right - 1 of row y, alpha pointing at
    // the first one's and step elements between pixels.
    void FadeRow(unsigned char* alpha, ptrdiff_t step, int32_t y, int32_t left, int32_t right) const
    {
        const float dy5 = powf(std::fabs(float(y - cy_) * ky_), 5.0f);
        const float* dx5 = dx5_.data() + (left - left_);
        const int32_t n = right - left;
        for (int32_t i = 0; i < n; ++i, alpha += step) {
            const float sum = dx5[i] + dy5;
            if (sum < inside_) {
                *alpha = inner_[*alpha];
                continue;
            }
            if (sum > outside_)
                continue; // m = 1: the alpha stays
            float m;
            const float r = powf(sum, 0.2f);
            if (r < 0.75f)
                m = 0.0f;
            else if (r > 1.25f)
                continue;
            else {
                const float t = (r - 0.75f) / 0.5f;
                m = ClampToRange(t * t * (3.0f - 2.0f * t), 0.0f, 1.0f);
            }
            const float fade = (1.0f - m) * s_;
            *alpha = static_cast<unsigned char>(double(*alpha) * (1.0 - double(fade)));
        }
    }

private:
    KLRect target_;
    float protect_;
    int32_t left_, right_;
    float s_;
    int cx_, cy_;
    float kx_, ky_;
    float inside_, outside_;
    std::vector<float> dx5_;
    unsigned char inner_[256];
};

// The calling thread's centre fade for the target and amount over at least the columns
// left .. right - 1: the bands of a strip share their columns, and the tiles of a render
// their target, so it is worked out again only when a band reaches past the columns
// the last one was made for (it then grows to cover both) or the target changes.
const CentreFade& ThreadCentreFade(const KLRect& target, float protect, int32_t left, int32_t right)
{
    thread_local std::unique_ptr<CentreFade> fade;
    if (!fade || !fade->Serves(target, protect, left, right)) {
        if (fade && fade->Serves(target, protect, fade->Left(), fade->Right())) {
            left = std::min(left, fade->Left());
            right = std::max(right, fade->Right());
        }
        fade.reset();
        fade = std::make_unique<CentreFade>(target, protect, left, right);
    }
    return *fade;
}

} // namespace

void ProtectTextureCenter(Image<unsigned char>& image, const KLRect& target, float protect)
{
    if (!image.layout.hasAlpha)
        return;
    const KLRect b = image.Bounds();
    if (b.IsEmpty())
        return;
    const CentreFade fade(target, protect, b.left, b.right);
    const int a = image.layout.AlphaIndex();
    for (int y = b.top; y < b.bottom; ++y)
        fade.FadeRow(image.RowPtr(y) + a, image.pixelStrideT, y, b.left, b.right);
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

// Rows of the fitted texture worked at a time: they stay in the cache from the fitting
// to the blend.
constexpr int32_t kCompositeRows = 32;

// The calling thread's buffer of at least bytes bytes for the rows of the fitted
// texture, kept for its next band: a band's buffer made afresh would be fresh pages.
unsigned char* ThreadTextureRows(size_t bytes)
{
    thread_local std::vector<unsigned char> rows;
    if (rows.size() < bytes) {
        rows.clear();
        rows.shrink_to_fit();
        rows.resize(bytes);
    }
    return rows.data();
}

// How a fitted pixel becomes the pixel that is blended.
struct BlendedFormat
{
    int32_t colours = 1;     // colour values of the blended pixel, then alpha
    bool alpha = false;      // the blended pixel has alpha
    int32_t first = 0;       // the fitted pixel's first colour value
    int32_t sourceAlpha = -1; // its alpha value; -1: none, alpha 255 is given
    bool greyToColour = false; // one grey value fills every colour
    int32_t pick = 0;        // the colour a single blended value takes
    bool copies = false;     // the fitted pixel is the blended one, byte for byte
};

// n blended pixels from n fitted ones in elements of in bytes.
void FillBlended(const unsigned char* p, ptrdiff_t in, int32_t n, unsigned char* d, const BlendedFormat& f)
{
    if (f.greyToColour && f.colours == 3 && f.alpha && f.sourceAlpha < 0) {
        // A grey texture without alpha over colour, protected: the common case.
        const unsigned char* g = p + f.first;
        for (int32_t x = 0; x < n; ++x, g += in, d += 4) {
            d[0] = d[1] = d[2] = *g;
            d[3] = 255;
        }
        return;
    }
    const int32_t pixel = f.colours + (f.alpha ? 1 : 0);
    for (int32_t x = 0; x < n; ++x, p += in, d += pixel) {
        if (f.greyToColour) {
            for (int32_t c = 0; c < f.colours; ++c)
                d[c] = p[f.first];
        } else if (f.pick != 0 || f.colours == 1) {
            d[0] = p[f.first + f.pick];
        } else {
            for (int32_t c = 0; c < f.colours; ++c)
                d[c] = p[f.first + c];
        }
        if (f.alpha)
            d[f.colours] = f.sourceAlpha >= 0 ? p[f.sourceAlpha] : 255;
    }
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

    // The texture fitted to the working image: a stretched one resampled over the whole
    // part at once, a repeated one read from the texture itself, row by row.
    const KLRect f = place.fitting;
    std::shared_ptr<Image<unsigned char>> stretched;
    if (!layer.tileable) {
        stretched = CreateImageBufferLike<unsigned char>(texture->layout, f);
        StretchTexture(*texture, place.target, *stretched);
    }
    const Image<unsigned char>& fitted = stretched ? *stretched : *texture;
    const PixelLayout& tl = texture->layout;

    // What is blended: the fitted pixels in the working image's kind of pixel (grey onto
    // colour fills all three channels, colour onto grey takes the green value), with
    // the texture's alpha, or alpha 255 faded around the centre when it is protected.
    const bool alpha = tl.hasAlpha || protect != 0.0f;
    const int32_t colours = tl.colourChannels == work.layout.colourChannels ? tl.colourChannels
                                                                             : work.layout.colourChannels;
    const PixelLayout blended = tl.colourChannels == work.layout.colourChannels
                                    ? PixelLayout(tl.mode, colours, alpha, tl.alphaKind, 1)
                                    : PixelLayout(work.layout.mode, colours, alpha, 1, 1);
    const int32_t pixel = colours + (alpha ? 1 : 0);
    const int32_t width = f.Width();
    const size_t rowBytes = size_t(width) * size_t(pixel);
    const int32_t chunk = std::min(kCompositeRows, f.Height());
    unsigned char* rows = ThreadTextureRows(rowBytes * size_t(chunk));
    const CentreFade* fade = protect != 0.0f ? &ThreadCentreFade(place.target, protect, f.left, f.right) : nullptr;
    range.SetProgress(0.3);
    range.SetProgress(0.6);

    const KLRect tb = texture->Bounds();
    const int32_t tw = tb.Width(), th = tb.Height();
    const ptrdiff_t in = fitted.pixelStrideT;
    BlendedFormat format;
    format.colours = colours;
    format.alpha = alpha;
    format.first = tl.ColourIndex(0);
    format.sourceAlpha = tl.hasAlpha ? tl.AlphaIndex() : -1;
    format.greyToColour = tl.colourChannels == 1 && colours != 1;
    format.pick = tl.colourChannels == colours ? 0 : (tl.colourChannels > 1 ? 1 : 0);
    format.copies = tl.colourChannels == colours && tl.hasAlpha == alpha && format.first == 0;
    const KLImageBuffer& wb = work.buffer;
    for (int32_t top = f.top; top < f.bottom; top += chunk) {
        const int32_t bottom = std::min(f.bottom, top + chunk);
        for (int32_t y = top; y < bottom; ++y) {
            unsigned char* d = rows + size_t(y - top) * rowBytes;
            // The fitted row's pixels, straight from a repeated texture where its pixels
            // are already what is blended.
            const unsigned char* s;
            int32_t sx = 0;
            if (stretched) {
                s = fitted.RowPtr(y);
            } else {
                s = texture->RowPtr(tb.top + PositiveModulo(y - tb.top, th));
                sx = PositiveModulo(f.left - tb.left, tw);
            }
            if (stretched) {
                FillBlended(s, in, width, d, format);
            } else if (in == pixel && format.copies) {
                TileRow(s, tw, sx, size_t(pixel), d, width); // already what is blended
            } else {
                for (int32_t n = width; n > 0; sx = 0) {
                    const int32_t run = std::min(n, tw - sx);
                    FillBlended(s + ptrdiff_t(sx) * in, in, run, d, format);
                    d += size_t(run) * size_t(pixel);
                    n -= run;
                }
            }
            if (fade)
                fade->FadeRow(rows + size_t(y - top) * rowBytes + colours, pixel, y, f.left, f.right);
        }
        // The rows' part of the working image: the same rows, or for a turned texture
        // the columns they run down (texture row v on column R.right - 1 - v).
        const KLRect part(f.left, top, f.right, bottom);
        const KLRect onto = place.turned ? KLRect(placement.right - bottom, f.left, placement.right - top, f.right)
                                         : part;
        const KLImageBuffer texels(rows, int32_t(rowBytes), part, 1, pixel);
        const Image<unsigned char> fittedRows(blended, texels);
        Image<float> workPart(work.layout, wb.SubView(onto.Intersection(work.Bounds())));
        TextureBlendKernel(layer.blendMode, place.turned, fittedRows, workPart,
                           TextureBlendParams{colours, weight});
    }
    if (!alpha)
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
