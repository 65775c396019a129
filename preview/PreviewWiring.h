#pragma once
// The wiring of the preview that the filter window holds: the scene and its view,
// the zoom and split boxes of the preview's toolbar, the navigator, the image strip,
// the 10 ms redraw timer with its two render steps, the keys Space, H, Z and A, and
// the thumbnails rendered one per tick. The filter window takes this class over;
// until then the preview harness runs it on real files.
#include <QComboBox>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "preview/PreviewView.h"

class IHostAdapter;
class MultipleThumbnailsWidget;
class Preview;
class ThumbnailWidget;
class Filter;

class PreviewWiring : public QWidget
{
    Q_OBJECT

public:
    // side: the navigator's side (the settings pane's width).
    PreviewWiring(IHostAdapter* host, int side = 290, QWidget* parent = nullptr);
    ~PreviewWiring() override;

    Preview* scene = nullptr;
    PreviewView* view = nullptr;
    QComboBox* zoomBox = nullptr;
    ZoomLineEdit* zoomEdit = nullptr;
    QComboBox* splitBox = nullptr;
    ThumbnailWidget* navigator = nullptr;
    MultipleThumbnailsWidget* strip = nullptr;

    // Whether the Space key is held (read by the view on mouse releases).
    static bool spaceHeld;
    // Milliseconds of the step clock; tests set their own.
    std::function<qint64()> clock;
    bool Step1Emitted() const { return step1Done; }
    bool Step2Emitted() const { return step2Done; }
    bool TimerRunning() const { return redrawTimer.isActive(); }
    // Fills the strip from the host's images.
    void FillStrip();

signals:
    void FilterStep1();
    void FilterStep2();
    void rerunFilterComingSoon();
    // The hover hook of the settings lists until the library joins the window.
    void HoveringOverSetting(QString path);
    void RequestingRenderingOfSettings(QStringList paths);

public slots:
    void TriggerRedraw(RedrawReason reason);
    void UpdateView();
    void HandleSplitModeChange(int index);
    void RefreshNextThumbnail();
    void UpdateForNewImageSelected(int oldIndex, int newIndex);
    void MaximumItemSizeChanged(int size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RenderNextThumbnail();

    IHostAdapter* host;
    QTimer redrawTimer;
    qint64 lastRestart = -1000;
    qint64 stepStart = 0;
    bool step1Done = false;
    bool step2Done = false;
    std::shared_ptr<Filter> thumbnailFilter;
};
