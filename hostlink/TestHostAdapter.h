#pragma once
// A host that lives in memory, for tests of the render engine and of everything that
// reaches the host: it holds an input image (and optionally a mask) handed to it,
// collects the rendered output, stores parameter maps per image and converts colours
// with the stand-alone host's rules. Every operation takes the adapter's lock, so
// render tasks on pool threads may call it concurrently.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <QMap>

#include "hostlink/IHostAdapter.h"
#include "imaging/KLColor.h"
#include "imaging/KLImageBuffer.h"
#include "imaging/KLRect.h"
#include "imaging/KLResult.h"

class TestHostAdapter : public IHostAdapter
{
    Q_OBJECT

public:
    TestHostAdapter();
    ~TestHostAdapter() override;

    // Setup. The input's pixels are copied; the image rectangle is (0, 0, width,
    // height) of its size, and the input is kept at those coordinates.
    void SetInputImage(const KLImageBuffer& input);
    // A one-channel mask of the image's size (copied); an empty buffer removes it.
    void SetMaskImage(const KLImageBuffer& mask);
    void SetCurrentImageID(int imageID);
    void SetParameters(int imageID, const ParameterMap& parameters);
    void SetCanOutputToNewLayer(bool can);
    void SetSessionReused(bool reused);

    // What the render delivered: an image of the input's format covering the image
    // rectangle (zeros where nothing arrived), and the rectangles in arrival order.
    std::shared_ptr<KLImageBuffer> GetOutputImage() const;
    std::vector<KLRect> GetDeliveredRects() const;
    int GetConvertColorCalls() const { return m_convertColorCalls.load(); }

    // IHostAdapter
    int GetBytesPerChannel() override;
    KLRect GetImageRect() override;
    bool HasMask() override;
    KLResult GetMaskImage(const KLRect& area, KLImageBuffer& dst) override;
    // Same depth and channel count only; other sizes are sampled nearest-neighbour.
    KLResult GetScaledInputImage(KLImageBuffer& dst, QSize size) override;
    KLResult PutOutputImage(const KLImageBuffer& src) override;
    void ConvertColor(int sourceSpace, const short in[4], int targetSpace, short out[4]) override;
    bool CanOutputToNewLayer() override;
    int GetCurrentImageID() override;
    ParameterMap GetParameters(int imageID) override;
    bool IsSessionReused() override;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<KLImageBuffer> m_input;
    std::shared_ptr<KLImageBuffer> m_mask;
    std::shared_ptr<KLImageBuffer> m_output;
    std::vector<KLRect> m_delivered;
    QMap<int, ParameterMap> m_parameters;
    int m_currentImageID = -1;
    bool m_canOutputToNewLayer = false;
    bool m_sessionReused = false;
    std::atomic<int> m_convertColorCalls{0};
};

// Routes KLColor conversions to a test host while it lives (the facade's colour hook
// does the same for the real host), and puts the previous hook back afterwards.
class TestColorHookScope
{
public:
    explicit TestColorHookScope(IHostAdapter& host);
    ~TestColorHookScope();
    TestColorHookScope(const TestColorHookScope&) = delete;
    TestColorHookScope& operator=(const TestColorHookScope&) = delete;

private:
    KLColorConversionHook m_previous;
    IHostAdapter* m_previousHost;
};
