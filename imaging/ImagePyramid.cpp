#include "imaging/ImagePyramid.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>

#include "imaging/PixelPool.h"

namespace {

float Log2f(float x)
{
    return std::log(x) / std::log(2.0f);
}

int32_t ShortSide(const KLRect& r)
{
    return std::min(r.Width(), r.Height());
}

} // namespace

ImagePyramid::ImagePyramid() : QObject(nullptr), functor_(std::make_shared<const TileFunctor>())
{
    connect(&watcher_, &QFutureWatcher<KLResult>::finished, this, &ImagePyramid::advancePyramid);
}

ImagePyramid::~ImagePyramid()
{
    // No waiting here (owners cancel first); a level still running begins no more
    // tiles, and the tiles under way keep the images they write alive until they end.
    StopTiles();
    if (future_.isRunning())
        future_.cancel();
}

int32_t ImagePyramid::LevelCountFor(int32_t shortSide)
{
    if (shortSide <= 0)
        return 1;
    constexpr int32_t kSmallestLog2 = 5; // trunc(log2(50)): the smallest level keeps 32..63 pixels
    const int32_t halvings = int32_t(std::floor(Log2f(float(shortSide)))) - kSmallestLog2;
    return std::max(halvings, 0) + 1;
}

void ImagePyramid::SetTileFunctor(std::shared_ptr<const TileFunctor> functor)
{
    functor_ = functor ? std::move(functor) : std::make_shared<const TileFunctor>();
}

KLResult ImagePyramid::Build(const std::shared_ptr<Image<unsigned char>>& image,
                             const std::shared_ptr<Image<unsigned char>>& mask)
{
    // A build over a running one would let two runs write the same levels.
    if (future_.isRunning() || building_)
        CancelBuild();
    Clear();
    if (!image || image->Bounds().IsEmpty() || image->Data() == nullptr) {
        lastResult_ = KLResult(KLResult::kError);
        return lastResult_;
    }
    try {
        hasMask_ = bool(mask);
        const KLRect& bounds = image->Bounds();
        const int32_t levels = LevelCountFor(ShortSide(bounds));
        imageLevels_.resize(size_t(levels));
        imageLevels_[0] = image;
        if (hasMask_) {
            maskLevels_.resize(size_t(levels));
            auto mask0 = std::make_shared<SingleChannelImage<unsigned char>>(bounds);
            mask0->FillRect(0, bounds); // unselected outside the mask's own rectangle
            CopyImageOverlap<unsigned char>(*mask0, *mask, mask->Bounds());
            maskLevels_[0] = mask0;
        }
        KLRect r = bounds;
        for (int32_t k = 1; k < levels; ++k) {
            r.DivideRoundUp(2);
            imageLevels_[size_t(k)] = std::make_shared<Image<unsigned char>>(image->layout, r);
            if (hasMask_)
                maskLevels_[size_t(k)] = std::make_shared<SingleChannelImage<unsigned char>>(r);
        }
        currentLevel_ = 0;
        building_ = true;
        lastResult_ = KLResult();
        tiles_ = std::make_shared<TileRun>();
        advancePyramid();
        return KLResult();
    } catch (const std::bad_alloc& e) {
        qDebug().noquote() << QStringLiteral("Ran out of memory creating the image pyramid (%1). Cleaning up...")
                                  .arg(QString::fromLocal8Bit(e.what()));
        CancelBuild();
        lastResult_ = KLResult(KLResult::kOutOfMemory);
    } catch (...) {
        CancelBuild();
        lastResult_ = KLResult(KLResult::kError);
    }
    return lastResult_;
}

void ImagePyramid::advancePyramid()
{
    // Notices of a cancelled or finished build, or of a run that is not the current
    // level's, change nothing.
    if (!building_)
        return;
    if (levelRunning_) {
        // Only a finished level moves the build on: a level still running is never
        // taken as done, and its own finished() brings the build back here.
        if (!future_.isFinished())
            return;
        // The next level reads this one: every tile of it has ended first.
        SettleTiles();
        levelRunning_ = false;
        const KLResult result = future_.resultCount() > 0 ? future_.result() : KLResult();
        // The run's result is consumed here; a later build starts without it.
        future_ = QFuture<KLResult>();
        imageJobs_.clear();
        maskJobs_.clear();
        if (!result.IsDone()) {
            Clear();
            lastResult_ = result;
            return;
        }
    }

    currentLevel_ += 1;
    if (currentLevel_ >= LevelCount()) {
        currentLevel_ = LevelCount();
        building_ = false;
        complete_ = true;
        emit PyramidCompleted();
        return;
    }
    StartLevel();
}

void ImagePyramid::StartLevel()
{
    const size_t level = size_t(currentLevel_);
    // Half the pool: a pyramid build leaves room for interactive rendering.
    const int32_t threads = std::max(QThread::idealThreadCount() / 2, 1);
    try {
        const Level& dst = imageLevels_[level];
        const Level& src = imageLevels_[level - 1];
        imageJobs_ = ImageResize::MakeScaleTiles(dst, src, src->Bounds(), dst->Bounds(), kResizeTriangle, threads);
        if (hasMask_) {
            const Level& mdst = maskLevels_[level];
            const Level& msrc = maskLevels_[level - 1];
            maskJobs_ =
                ImageResize::MakeScaleTiles(mdst, msrc, msrc->Bounds(), mdst->Bounds(), kResizeTriangle, threads);
            imageJobs_.insert(imageJobs_.end(), maskJobs_.begin(), maskJobs_.end());
        }
    } catch (const std::bad_alloc&) {
        Clear();
        lastResult_ = KLResult(KLResult::kOutOfMemory);
        return;
    } catch (...) {
        Clear();
        lastResult_ = KLResult(KLResult::kError);
        return;
    }

    // Each tile signs in before it begins and out once it has ended, under the build's
    // lock; a tile of a cancelled build does not begin.
    std::shared_ptr<const TileFunctor> functor = functor_;
    std::shared_ptr<TileRun> run = tiles_;
    {
        // The levels were allocated (and mask level 0 written) before this: the tiles
        // that take the lock after see them.
        const std::lock_guard<std::mutex> lock(run->mutex);
    }
    future_ = QtConcurrent::mappedReduced<KLResult>(
        PixelPool(), imageJobs_,
        [functor, run](const std::shared_ptr<ImageResize::ScaleTileData<unsigned char>>& job) {
            {
                const std::lock_guard<std::mutex> lock(run->mutex);
                if (run->cancelled)
                    return KLResult(KLResult::kCancelled);
                ++run->running;
            }
            struct SignOff
            {
                TileRun& run;
                ~SignOff()
                {
                    {
                        const std::lock_guard<std::mutex> lock(run.mutex);
                        --run.running;
                    }
                    run.idle.notify_all();
                }
            } signOff{*run};
            return (*functor)(job);
        },
        ImageResize::ReduceResult, QtConcurrent::UnorderedReduce | QtConcurrent::SequentialReduce);
    levelRunning_ = true;
    // The build moves on only from the watcher's notice, which is posted also for a
    // level that has already finished. Moving on here instead would let a pool quick
    // enough to fill every level complete the build, and announce it, inside Build.
    watcher_.setFuture(future_);
}

void ImagePyramid::CancelBuild()
{
    // Stop first, so that notices handled while waiting are ignored, and so that no
    // tile of this build begins from here on.
    building_ = false;
    StopTiles();
    if (future_.isRunning()) {
        future_.cancel();
        while (future_.isRunning()) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            future_.cancel();
            QThread::yieldCurrentThread();
        }
    }
    // A run that no longer counts as running has handed out its last tile, but only
    // the tiles themselves say that they have ended: the levels go (and their memory
    // may serve the next build) once no tile can still write into them.
    SettleTiles();
    Clear();
}

void ImagePyramid::StopTiles()
{
    if (!tiles_)
        return;
    const std::lock_guard<std::mutex> lock(tiles_->mutex);
    tiles_->cancelled = true;
}

void ImagePyramid::SettleTiles()
{
    if (!tiles_)
        return;
    std::unique_lock<std::mutex> lock(tiles_->mutex);
    tiles_->idle.wait(lock, [&] { return tiles_->running == 0; });
}

void ImagePyramid::Clear()
{
    currentLevel_ = 0;
    imageLevels_.clear();
    maskLevels_.clear();
    imageJobs_.clear();
    maskJobs_.clear();
    future_ = QFuture<KLResult>();
    tiles_.reset();
    hasMask_ = false;
    building_ = false;
    levelRunning_ = false;
    complete_ = false;
}

int32_t ImagePyramid::FilledLevels() const
{
    if (complete_)
        return LevelCount();
    return building_ ? currentLevel_ : 0;
}

ImagePyramid::Level ImagePyramid::ImageLevel(int32_t k) const
{
    return k >= 0 && k < LevelCount() ? imageLevels_[size_t(k)] : nullptr;
}

ImagePyramid::Level ImagePyramid::MaskLevel(int32_t k) const
{
    return k >= 0 && size_t(k) < maskLevels_.size() ? maskLevels_[size_t(k)] : nullptr;
}

int32_t ImagePyramid::GetLevelIndexForRect(const KLRect& request) const
{
    if (imageLevels_.empty())
        return -1;
    const KLRect& bounds0 = imageLevels_[0]->Bounds();
    if (!request.IsInside(bounds0))
        return 0;
    const int32_t requestShort = ShortSide(request);
    if (requestShort <= 0)
        return 0; // an empty side asks for no reduction
    const float a = Log2f(float(ShortSide(bounds0)));
    const float b = Log2f(float(requestShort));
    const double k = std::floor(double(a) - double(b));
    if (k < 0.0)
        return 0;
    // Only levels already built are handed out.
    const int32_t newest = std::max(FilledLevels() - 1, 0);
    return k >= double(newest) ? newest : int32_t(k);
}

ImagePyramid::Level ImagePyramid::GetLevelForRect(const KLRect& request) const
{
    const int32_t k = GetLevelIndexForRect(request);
    return k < 0 ? nullptr : imageLevels_[size_t(k)];
}
