#pragma once
// The two toning inks: colour ('BW1c', 'BW2c'), strength ('BW1s', 'BW2s') and
// position ('BW1p', 'BW2p', 0 shadows .. 100 highlights). A bar shows the toning of
// a grey ramp from black to white (the film type chooses the black-and-white or the
// colour rendering); two ink cartridges above it mark and drag the positions, and
// the colour and strength of the selected ink sit below.
#include <QImage>
#include <QTimer>
#include <memory>
#include <vector>

#include "controls/ParameterControl.h"
#include "effects/ToningRamp.h"

class DynamicColorControl;
class IntSliderControl;

// The gradient band runs from x = 10 to width - 11 and from y = 30 to height - 11.
class SplitToningBar : public QWidget
{
    Q_OBJECT

public:
    explicit SplitToningBar(QWidget* parent = nullptr);
    void SetImage(const QImage& image);
    const QImage& Image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

// An ink cartridge: the ink colour seen through a 21 x 21 picture, cut to its shape.
class Handles : public QWidget
{
    Q_OBJECT

public:
    explicit Handles(QWidget* parent);
    void SetSelected(bool selected);
    bool IsSelected() const { return selected_; }
    void SetInkColor(const QColor& color);
    QColor InkColor() const { return ink_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor ink_;
    QImage image_;
    bool selected_ = false;
};

class SplitToning : public ParameterControl
{
    Q_OBJECT

public:
    SplitToning();

    QVector<int> GetKeys() const override { return keys_; }
    // Remakes the bar's gradient from the current inks (the window calls it when the
    // film type changes). A bar narrower than 22 pixels shows none.
    void UpdateGradient();
    void PlaceHandles();
    QSize sizeHint() const override { return QSize(200, 60); }

    SplitToningBar* Bar() const { return bar_; }
    Handles* Handle(int ink) const { return ink == 1 ? handle1_ : handle2_; }
    int Position(int ink) const { return ink == 1 ? position1_ : position2_; }
    int Strength(int ink) const { return ink == 1 ? strength1_ : strength2_; }
    QString ColorText(int ink) const { return ink == 1 ? colour1_ : colour2_; }
    IntSliderControl* StrengthSlider(int ink) const { return ink == 1 ? strength1Slider_ : strength2Slider_; }
    DynamicColorControl* ColorControl(int ink) const { return ink == 1 ? colour1Control_ : colour2Control_; }
    // The band's width, and the position under a bar x (clamped to 0..100); -1 when
    // the band is too narrow to map anything.
    int BandWidth() const;
    int PositionAt(int barX) const;

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void AddUndoStep();

public slots:
    void SetValueWithKey(int key, QVariant val) override;
    void emitInk1Pos();
    void emitInk2Pos();
    void resendValueChanged(int key, QVariant val);
    void SendUndoStep();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SelectInk(int ink);
    void SetInkColorText(int ink, const QString& text);
    // A strength or colour of an ink, shown on its handle and in the gradient.
    void StoreInkValue(int key, const QVariant& val);
    void ReportPendingPositions();

    QVector<int> keys_;
    SplitToningBar* bar_;
    int position1_ = 50;
    int position2_ = 50;
    int strength1_ = 0;
    int strength2_ = 0;
    QString colour1_;
    QString colour2_;
    int gradientWidth_ = 0;
    std::shared_ptr<std::vector<unsigned char>> gradient_;
    ToningRampRenderer ramp_;
    Handles* handle1_;
    Handles* handle2_;
    bool dragging1_ = false;
    bool dragging2_ = false;
    bool pending1_ = false;
    bool pending2_ = false;
    QTimer report1_;
    QTimer report2_;
    IntSliderControl* strength1Slider_;
    IntSliderControl* strength2Slider_;
    DynamicColorControl* colour1Control_;
    DynamicColorControl* colour2Control_;
};
