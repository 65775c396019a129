#pragma once
// What the preview tests share: an in-memory host that also serves the preview's
// pyramid, format and name queries, the facade over it, a settings store of the
// test's own, pipelines of scripted stages, and an event pump with a bound.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "effects/GeneralFilter.h"
#include "hostlink/TestHostAdapter.h"
#include "imaging/Image.h"
#include "imaging/KLImageBuffer.h"
#include "render/RenderStage.h"

class PreviewTestHost : public TestHostAdapter
{
public:
    PixelLayout format{0, 3, false};
    QString name = QStringLiteral("test.tif");
    int pyramidCalls = 0;
    bool failPyramid = false;
    int correctCalls = 0;
    bool failCorrection = false;
    std::shared_ptr<KLImageBuffer> maskBuffer;
    // Runs (once) when a render asks for the parameters: a test's way to act in the
    // middle of a render loop.
    std::function<void()> onGetParameters;
    int parameterCalls = 0;

    ParameterMap GetParameters(int imageID) override
    {
        ++parameterCalls;
        if (auto hook = std::move(onGetParameters)) {
            onGetParameters = nullptr;
            hook();
        }
        return TestHostAdapter::GetParameters(imageID);
    }
    // The image's random value (a stand-alone host draws one for each file).
    int option = 0;
    int GetImageOption(int) override { return option; }
    PixelLayout GetImageFormat(std::shared_ptr<KLImageBuffer>) override { return format; }
    QString GetDocumentName() override { return name; }
    KLResult GetPyramidImage(Image<unsigned char>& dst, QSize size, bool) override
    {
        ++pyramidCalls;
        if (failPyramid)
            return KLResult(KLResult::kError);
        return GetScaledInputImage(dst.buffer, size);
    }
    std::shared_ptr<KLImageBuffer> GetMaskBuffer() override { return maskBuffer; }
    void ColorCorrectForDisplay(Image<unsigned char>& pixels, QPoint, unsigned char* destination) override
    {
        ++correctCalls;
        if (failCorrection)
            throw std::bad_alloc();
        if (!destination)
            return;
        // Into 4 bytes a pixel, blue, green, red, alpha as the image has it.
        const KLRect b = pixels.Bounds();
        for (int32_t y = b.top; y < b.bottom; ++y) {
            const unsigned char* s = pixels.RowPtr(y);
            for (int32_t x = 0; x < b.Width(); ++x, s += pixels.pixelStrideT, destination += 4) {
                destination[0] = s[2];
                destination[1] = s[1];
                destination[2] = s[0];
                destination[3] = pixels.layout.hasAlpha ? s[pixels.layout.AlphaIndex()] : 255;
            }
        }
    }
};

// An image of w x h pixels with channels values, each pixel from fill(x, y, channel).
inline KLImageBuffer MakeBuffer(int w, int h, int channels, const std::function<int(int, int, int)>& fill)
{
    KLImageBuffer b(KLRect(0, 0, w, h), 1, channels);
    if (!fill) {
        std::memset(b.data, 0, size_t(b.rowBytes) * size_t(h));
        return b;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                b.PixelAddress(x, y)[c] = (unsigned char)fill(x, y, c);
    return b;
}

// A host holding an image, the facade over it and a settings store of its own.
class PreviewEnvironment
{
public:
    PreviewEnvironment(int w, int h, int channels = 3,
                       const std::function<int(int, int, int)>& fill = [](int x, int y, int c) {
                           return (x * 3 + y * 5 + c * 70) & 255;
                       })
    {
        QCoreApplication::setOrganizationName(QStringLiteral("VelostraPreviewTests"));
        QCoreApplication::setApplicationName(QStringLiteral("PreviewTests"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        QSettings().clear();
        SetImage(w, h, channels, fill);
        host.SetCurrentImageID(0);
        facade = GeneralFilter::Create(&host, 0);
    }
    ~PreviewEnvironment()
    {
        GeneralFilter::Destroy(facade);
        QSettings().clear();
    }
    void SetImage(int w, int h, int channels, const std::function<int(int, int, int)>& fill)
    {
        host.format = PixelLayout(channels == 1 ? 4 : 0, channels == 1 ? 1 : 3, channels == 4 || channels == 2);
        host.SetInputImage(MakeBuffer(w, h, channels, fill));
    }

    QTemporaryDir settingsDir;
    PreviewTestHost host;
    IGeneralFilter* facade = nullptr;
};

// Processes events until done() holds; false when it did not within the bound.
inline bool PumpUntil(const std::function<bool()>& done, int boundMs = 20000)
{
    QDeadlineTimer deadline(boundMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A stage whose tasks run a script: the tests' way to make a stage fail, block or count.
class ScriptStage : public RenderStage<unsigned char>
{
public:
    using Work = std::function<void(RenderContext<unsigned char>*)>;
    explicit ScriptStage(Work work, double weight = 1.0)
        : RenderStage<unsigned char>(nullptr), work(std::move(work)), weight(weight)
    {
    }
    void CreateTasks(RenderStageTaskList<unsigned char>& tasks, uint32_t threadCount,
                     RenderContext<unsigned char>* context) override
    {
        tasks.clear();
        for (uint32_t i = 0; i < std::min<uint32_t>(threadCount, 2); ++i)
            tasks.push_back(std::make_shared<Task>(this, context));
        ++launches;
    }
    void GetInputRect(const KLRect& tile, const KLRect&, RenderContext<unsigned char>*, const KLPoint&,
                      KLRect& inputRect) override
    {
        inputRect = tile;
    }
    double GetProgressWeight(RenderContext<unsigned char>*) override { return weight; }

    class Task : public RenderStageTask<unsigned char>
    {
    public:
        using RenderStageTask<unsigned char>::RenderStageTask;
        void Process() override { static_cast<ScriptStage*>(stage)->work(context); }
    };

    Work work;
    double weight;
    std::atomic<int> launches{0};
};

// Holds the pool's tasks until released (or aborted); reports progress 0.5 meanwhile.
struct TaskGate
{
    std::atomic<bool> open{false};
    std::atomic<int> waiting{0};
    void Wait(RenderContext<unsigned char>* context)
    {
        ++waiting;
        while (!open.load()) {
            context->abortTester->ThrowIfAborted();
            std::this_thread::yield();
        }
    }
};

class ScriptPipeline : public RenderPipeline<unsigned char>
{
public:
    void Add(std::shared_ptr<RenderStage<unsigned char>> stage) { stages.push_back(std::move(stage)); }
};
