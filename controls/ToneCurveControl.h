#pragma once
// The four tone curves ('CErg' master, 'CEre', 'CEgr', 'CEbl'), each reported as its
// curve text: a channel chooser, the curve canvas with its range bars, input and
// output fields for the selected point, black, grey and white eyedroppers over the
// preview, and contrast, shadows, midtones and highlights sliders for the current
// channel. Save and Load keep the four curves in a ".f1c" file.
#include <QItemDelegate>
#include <QToolButton>

#include "controls/ParameterControl.h"
#include "render/ToneCurve.h"

class QComboBox;
class CanvasBar;
class CurveCanvas;
class DoubleSpinBox;
class IntSliderControl;

// Paints each channel's shortcut ("Ctrl+2" .. "Ctrl+5") beside its name.
class ChannelItemDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    using QItemDelegate::QItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// An eyedropper: a click starts a pick that the next mouse release anywhere ends;
// released over a graphics view's picture (the preview), the screen pixel there is
// reported with the button's level (-1 black, 0 grey, 1 white point).
class ColorPickButton : public QToolButton
{
    Q_OBJECT

public:
    ColorPickButton(QWidget* parent, int level);
    // A pick still under way ends without a colour.
    ~ColorPickButton() override;
    bool IsPicking() const { return picking_; }
    int Level() const { return level_; }
    static QString IconPath(int level);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void colorSelected(int level, QRgb color);
    void ChangeShowOriginal(bool val);

public slots:
    void GetColor();

private:
    bool picking_ = false;
    int level_;
};

class ToneCurveControl : public ParameterControl
{
    Q_OBJECT

public:
    ToneCurveControl(QWidget* parent, bool grayOnly);

    QVector<int> GetKeys() const override { return keys_; }
    ToneCurveSet& Curves() { return curves_; }
    CurveCanvas* Canvas() const { return canvas_; }
    QComboBox* Chooser() const { return chooser_; }
    int CurrentChannel() const { return channel_; }
    DoubleSpinBox* InputField() const { return input_; }
    DoubleSpinBox* OutputField() const { return output_; }
    // 0 contrast, 1 shadows, 2 midtones, 3 highlights
    IntSliderControl* Slider(int index) const { return sliders_[index]; }
    ColorPickButton* Eyedropper(int level) const { return droppers_[level + 1]; }
    CanvasBar* InputBar() const { return inputBar_; }
    CanvasBar* OutputBar() const { return outputBar_; }
    // The curve text of a channel as it is reported.
    QString ChannelText(int channel) const;

    // The ".f1c" document of the four curves, and reading one: false (nothing
    // changed) unless the document has one root and each channel index 0..3 once.
    QString CurveFileText() const;
    bool ReadCurveFileText(const QString& text, ToneCurveData& data) const;

signals:
    void AddUndoStep();
    void ChangeShowOriginal(bool val);

public slots:
    void currentChannelChanged(int index);
    void OnmouseMoved(float x, float y, bool selected, bool readonly);
    void SetValueWithKey(int key, QVariant val) override;
    void UpdateSlidersFromValues();
    void SendUndoStep();
    void setRGBChannel();
    void setRedChannel();
    void setGreenChannel();
    void setBlueChannel();
    void sendNewCurve();
    void sliderChanged(int key, QVariant val);
    void Save();
    void Load();
    void Reset();
    void setColor(int level, QRgb color);
    void onChangeShowOriginal(bool val);

private:
    void ReportAllChannels();
    void SetChannel(int channel);

    QVector<int> keys_;
    ToneCurveSet curves_;
    CurveCanvas* canvas_;
    QComboBox* chooser_;
    int channel_ = 0;
    DoubleSpinBox* input_;
    DoubleSpinBox* output_;
    IntSliderControl* sliders_[4];
    ColorPickButton* droppers_[3];
    CanvasBar* inputBar_;
    CanvasBar* outputBar_;
    bool grayOnly_;
    int plotSize_ = 230;
};
