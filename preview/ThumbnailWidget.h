#pragma once
// The navigator: the whole current image reduced into a small square, with the red
// box of the part the preview shows; a click or drag moves the preview there. While
// a setting of the settings lists is hovered, the panel shows the image rendered
// with that setting, from a cache of rendered settings that a process-wide queue
// fills one render at a time. GUI thread only.
#include <QFrame>
#include <QImage>
#include <QMap>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <memory>

#include "preview/PreviewCommon.h"

class IHostAdapter;

// Process-wide queue of setting paths to render (front first), and whether a render
// loop runs.
extern QStringList SettingRenderQueue;
extern bool SettingRenderActive;

class ThumbnailWidget : public QFrame
{
    Q_OBJECT

public:
    ThumbnailWidget(IHostAdapter* host, int side);
    ~ThumbnailWidget() override;

    // Empties the queue; answers whether a render loop is still running.
    static bool ClearRenderQueue();

    // What the tests and the harness read.
    const QRectF& Footprint() const { return footprint; }
    const QRect& Placement() const { return placement; }
    const QImage* ShownImage() const { return shownImage.get(); }
    bool IsShowingNeutral() const { return shownImage && shownImage == neutralImage; }
    bool HasRendered(const QString& path) const { return renderedSettings.contains(path); }
    int RenderedCount() const { return int(renderedSettings.size()); }
    const QString& CurrentSetting() const { return currentSetting; }
    bool HoldsMasks() const { return bool(scaledMask) || bool(fullMask); }
    const PreviewImage& Thumbnail() const { return thumbnail; }
    int ImageGeneration() const { return imageGeneration; }

signals:
    void viewRecentered(double RelativeX, double RelativeY);
    // A rendered setting was stored (its path); the harness waits for it.
    void settingRendered(QString path);

public slots:
    void setCurrentRectangle(QRectF Footprint);
    void NewImage();
    void RevertToNeutral();
    void ShowThisSetting(QString path);
    void RunRendering();
    void PreRenderTheseSettings(QStringList path);
    void ReRenderTheseSettings(QStringList path);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BuildImage();
    bool RelativePoint(QMouseEvent* event, double& rx, double& ry) const;
    std::shared_ptr<QImage> DisplayImage(const PreviewImage& image, std::shared_ptr<QByteArray>& store);
    void ScheduleRendering();

    IHostAdapter* host;
    PreviewImage canvas;
    PreviewImage renderSource;
    PreviewImage thumbnail;
    std::shared_ptr<QImage> neutralImage;
    std::shared_ptr<QImage> shownImage;
    std::shared_ptr<QByteArray> displayBuffer;
    std::shared_ptr<SingleChannelImage<unsigned char>> scaledMask;
    std::shared_ptr<KLImageBuffer> fullMask;
    QRectF footprint{0, 0, 0, 0};
    QRect placement{0, 0, 0, 0};
    KLRect imageRect;
    bool initialised = false;
    bool outOfMemory = false;
    QMap<QString, std::shared_ptr<QImage>> renderedSettings;
    QString currentSetting;
    double lastRelativeX = -1.0, lastRelativeY = -1.0;
    // Bumped by every NewImage: a setting preview of a former image is not kept.
    int imageGeneration = 0;
};
