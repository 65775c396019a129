#pragma once
// Successively halved 8-bit copies of the host image (and of its selection mask), so
// that reduced views can be resampled from the level just larger than the request
// instead of from the full image. The build runs level by level on the global thread
// pool, each level resampled (triangle filter) from the one before it, and announces
// its end with PyramidCompleted(); the GUI thread only waits for it when cancelling.
//
// All members are used on the GUI thread; only the resize jobs run on pool threads.
// Owners call CancelBuild() before they build again or destroy a pyramid whose level
// is still running.
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/Image.h"
#include "imaging/KLRect.h"
#include "imaging/KLResult.h"
#include "imaging/ResizeTiled.h"

class ImagePyramid : public QObject
{
    Q_OBJECT

public:
    using Level = std::shared_ptr<Image<unsigned char>>;
    using TileFunctor = ImageResize::ScaleTile<unsigned char>;

    ImagePyramid();
    ~ImagePyramid() override;

    // Number of levels for an image whose shorter side is shortSide: one per halving
    // while the smallest level keeps a short side of at least 32 to 63 pixels.
    static int32_t LevelCountFor(int32_t shortSide);

    // Allocates every level and starts the build; answers 0 at once (the build goes on
    // in the background), -108 when memory ran out allocating the levels, -1 on any
    // other failure (both leave the pyramid empty). A one-level pyramid is complete,
    // and its signal emitted, before Build returns; a larger one never is: Build
    // returns with level 0 filled, and the levels move on from the event loop. The
    // image must have a non-empty bounds; the mask, when given, is copied into a mask
    // of the image's bounds (unselected outside its own).
    KLResult Build(const std::shared_ptr<Image<unsigned char>>& image,
                   const std::shared_ptr<Image<unsigned char>>& mask = nullptr);

    // Cancels the running level, waits for it (handling queued GUI events but no user
    // input meanwhile) and empties the pyramid.
    void CancelBuild();

    // The level to resample from for an output of the request's size: the smallest one
    // built so far whose short side still covers the request's; level 0 for requests
    // reaching outside level 0. Empty when the pyramid is.
    Level GetLevelForRect(const KLRect& request) const;
    int32_t GetLevelIndexForRect(const KLRect& request) const;

    // Levels allocated (all of them, also those not yet filled), levels filled so far,
    // and whether the build has completed.
    int32_t LevelCount() const { return int32_t(imageLevels_.size()); }
    int32_t FilledLevels() const;
    bool IsComplete() const { return complete_; }
    bool IsBuilding() const { return building_; }
    bool HasMask() const { return hasMask_; }
    Level ImageLevel(int32_t k) const;
    Level MaskLevel(int32_t k) const;
    // The outcome of the last build that stopped: 0 after a completed build, the
    // merged result of the failed level otherwise.
    KLResult LastResult() const { return lastResult_; }

    // The functor that resamples each tile (tests substitute one that fails).
    void SetTileFunctor(std::shared_ptr<const TileFunctor> functor);

signals:
    void PyramidCompleted();

public slots:
    // Builds the next level once the one before it is complete; called by Build and
    // by the watcher when a level's run has finished.
    void advancePyramid();

private:
    // Shared by the tiles of one build and the GUI thread: a tile begins only while
    // the build is not stopped, and signs in and out under the lock; the pyramid takes
    // a level as done, and lets its levels go, only once no tile is under way.
    struct TileRun
    {
        std::mutex mutex;
        std::condition_variable idle;
        int running = 0;        // tiles under way
        bool cancelled = false; // no tile begins any more
    };

    void Clear();
    void StartLevel();
    // No tile of the build begins from now on.
    void StopTiles();
    // Returns once no tile of the build is under way.
    void SettleTiles();

    int32_t currentLevel_ = 0; // the level being built; the level count once complete
    std::vector<Level> imageLevels_;
    std::vector<Level> maskLevels_;
    ImageResize::ScaleTileList<unsigned char> imageJobs_;
    ImageResize::ScaleTileList<unsigned char> maskJobs_;
    QFuture<KLResult> future_;
    QFutureWatcher<KLResult> watcher_;
    bool hasMask_ = false;
    bool building_ = false;     // a build is under way (levels allocated, not all filled)
    bool levelRunning_ = false; // future_ is the run of currentLevel_
    bool complete_ = false;
    KLResult lastResult_;
    std::shared_ptr<const TileFunctor> functor_;
    std::shared_ptr<TileRun> tiles_; // the build's; replaced by every build
};
