#pragma once
// The host of a stand-alone run: the image files given to the application, each an
// image with an id, its own parameter map and its own random value. One image at a
// time is current; its file is read through an ImageIO, its pixels serve the pixel
// requests of the window, the preview and the render, and an image pyramid of it is
// built for the preview. Everything here runs on the GUI thread, except the colour
// conversions, which keep no state and may be called from render tasks.
#include <memory>

#include <QMap>
#include <QString>

#include "filter/ParameterMap.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/Image.h"
#include "imaging/ImagePyramid.h"
#include "imaging/KLImageBuffer.h"

class ImageIO;

// Opens the colour dialog on the application's active window, starting from the
// first three components as RGB: 0 with space 0 and red, green, blue (0..255)
// written when a colour was chosen, 1 (nothing written) when cancelled. Shared by
// both hosts.
KLResult PickColorWithDialog(int& space, short colour[4]);

class StandaloneHostAdapter : public IHostAdapter
{
    Q_OBJECT

public:
    struct ImageEntry
    {
        QString fileName; // the path exactly as added
        ParameterMap parameters = MakeDefaultParameterMap();
        int option = 0; // the image's random value, drawn when the file was added
    };

    StandaloneHostAdapter();
    ~StandaloneHostAdapter() override;

    // Geometry and format of the current image.
    int GetBytesPerChannel() override;
    KLRect GetWholeImageRect() override;
    KLRect GetImageRect() override;
    KLRect GetFilterRect() override;
    QString GetDocumentName() override;
    PixelLayout GetImageFormat(std::shared_ptr<KLImageBuffer> buffer) override;

    // Pixels of the current image. The copies answer -1 and write nothing when the
    // caller's buffer does not hold pixels of the image's size; the resizes answer
    // the resize's own result.
    bool HasMask() override { return false; }
    bool HasSelection() override { return false; }
    KLResult GetMaskImage(const KLRect& area, KLImageBuffer& mask) override;
    KLResult GetInputImage(KLImageBuffer& destination) override;
    KLResult GetScaledInputImage(KLImageBuffer& destination, QSize size) override;
    KLResult GetPyramidImage(Image<unsigned char>& destination, QSize size, bool usePyramid) override;
    KLResult GetScaledMaskImage(KLImageBuffer& destination, QSize size) override;
    std::shared_ptr<KLImageBuffer> GetMaskBuffer() override { return {}; }
    void CreateOutputImage(QSize size) override;
    KLResult PutOutputImage(const KLImageBuffer& source) override;

    // Colours.
    void ConvertColor(int sourceSpace, const short in[4], int targetSpace, short out[4]) override;
    KLResult PickColor(int& space, short colour[4]) override;
    void GetForegroundColor(int& space, short colour[4]) override;
    void GetBackgroundColor(int& space, short colour[4]) override;
    void ColorCorrectForDisplay(Image<unsigned char>& pixels, QPoint position, unsigned char* destination) override;

    // Fixed answers of this host.
    bool CanOutputToNewLayer() override { return false; }
    bool UsesLayerTransparency() override { return false; }
    bool IsStandalone() override { return true; }
    bool HasRecordedParameters() override { return false; }
    bool IsSessionReused() override { return false; }

    // The image list.
    bool HasMultipleImages() override;
    int GetImageCount() override;
    int GetCurrentImageID() override;
    QList<int> GetImageIDs() override;
    // Reads the image's file and makes it current; a file that cannot be read is
    // removed (and reported when interactive) and the first remaining image is tried
    // instead. When none is left the application quits and the answer is false.
    bool SetCurrentImage(int imageID, bool interactive) override;
    void SetParameters(int imageID, const ParameterMap& parameters) override;
    // A copy of the image's map; for an id that names no image, the facade's current
    // parameters.
    ParameterMap GetParameters(int imageID) override;
    QString GetImageName(int imageID) override;
    int GetImageOption(int imageID) override;
    // Reads an image's file into a new buffer without touching the current image.
    std::shared_ptr<KLImageBuffer> LoadImage(int imageID, PixelLayout& layout) override;
    ImageReader ThreadSafeImageReader(int imageID) override;
    // Removes the listed images. When the current image is among them, the next
    // remaining image (by id, else the last one) becomes current and
    // currentImageChanged announces it; with none left there is no current image.
    void RemoveImages(QList<int> imageIDs) override;
    void AddFiles(QStringList files) override;

    // What the window and the tests look at.
    ImagePyramid& Pyramid() { return pyramid; }
    std::shared_ptr<ImageIO> CurrentImageIO() const { return imageIO; }
    std::shared_ptr<KLImageBuffer> InputBuffer() const { return inputBuffer; }
    std::shared_ptr<Image<unsigned char>> PyramidSource() const { return pyramidSource; }
    // The output buffer of the current image, or empty.
    std::shared_ptr<KLImageBuffer> OutputBuffer() const;
    // Failures of switches without interaction, one line each, in order.
    const QString& CollectedLoadFailures() const { return loadFailures; }

public slots:
    virtual void BuildImagePyramid();
    virtual void DestroyImagePyramid();
    void PyramidCompleted();
    void onOK() override;
    void onCancel() override;
    void onFinishedRendering(int ImageID, int result) override;

protected:
    // The warning box of a failed load ("Velostra", OK), and the end of the run; the
    // tests replace both.
    virtual void ShowWarning(const QString& text);
    virtual void QuitApplication();

private:
    // The output buffer for rect: a fresh one of rect when it is not empty, else the
    // existing one, made over the image's bounds when there is none yet.
    std::shared_ptr<KLImageBuffer> GetOutputBuffer(const KLRect& rect);
    void MakePyramidSource();
    // Removes the entries that exist and announces them; true when the current image
    // was among them.
    bool RemoveEntries(const QList<int>& imageIDs);
    void ReleaseCurrentImage();
    void LoadFailed(int imageID, bool interactive, const QString& text);

    ImagePyramid pyramid;
    std::shared_ptr<KLImageBuffer> inputBuffer;
    std::shared_ptr<Image<unsigned char>> pyramidSource;
    std::shared_ptr<ImageIO> imageIO;
    QMap<int, ImageEntry> images;
    int currentImageID = -1;
    int nextImageID = 0;
    // Whether the current image was made current with interaction, so an image that
    // takes its place after a removal is prepared the same way.
    bool currentInteractive = false;
    QString loadFailures;
};
