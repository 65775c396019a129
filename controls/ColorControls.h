#pragma once
// Colour parameters (KLColor text form, "RGB: 255 132 0 "):
//  - DynamicColorControl: a hue slider over the spectrum at the colour's saturation
//    and value, and a patch (ColorBar) that opens the colour dialog;
//  - ColorControl: a swatch that opens the host's colour picker and a menu with an
//    eyedropper, the host's foreground and background, black, white and the six
//    colours picked last (ColorHistory, shared by every ColorControl and kept in the
//    settings store under "ColorHistory" "0" .. "5").
#include <QImage>
#include <QToolButton>
#include <memory>

#include "controls/ParameterControl.h"
#include "controls/Sliders.h"
#include "imaging/KLColor.h"

class QAction;
class QLabel;
class QMenu;

// Set while a ColorBar's dialog runs; the window renders no strip thumbnails then.
extern bool ColorDialogOpen;

class HueSlider : public CustomSlider
{
public:
    explicit HueSlider(QWidget* parent = nullptr);
    // Refills the strip: hue h at the given saturation and value, for h 0..359.
    void FillStrip(int saturation, int value);
    const QImage& Strip() const { return strip_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage strip_;
    int saturation_ = 255;
    int value_ = 255;
};

// A 32 x 24 colour patch: a frame (black, light grey when disabled) and the colour
// inset by two pixels; a left click (press and release on it) calls Clicked unless
// the patch is still busy with the previous one.
class ColorPatch : public QWidget
{
public:
    explicit ColorPatch(QWidget* parent = nullptr);

protected:
    virtual QColor ShownColor() const = 0;
    virtual void Clicked() = 0;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool pressed_ = false;
    bool busy_ = false;
};

// The patch of DynamicColorControl; a click opens the colour dialog (through the
// prompt interface), whose live colours and final answer come out as colorChanged.
class ColorBar : public ColorPatch
{
    Q_OBJECT

public:
    explicit ColorBar(QWidget* parent = nullptr) : ColorPatch(parent) {}
    QColor Color() const { return color_; }
    void SetColor(const QColor& color);

signals:
    void colorChanged(QColor c, bool Accepted);

public slots:
    void currentColorChanged(const QColor& _color);

protected:
    QColor ShownColor() const override { return color_; }
    void Clicked() override;

private:
    QColor color_;
};

class DynamicColorControl : public ParameterControl
{
    Q_OBJECT

public:
    DynamicColorControl(int key, const QString& label, const QString& toolTip, int labelWidth);
    QVector<int> GetKeys() const override { return {key_}; }
    HueSlider* Slider() const { return slider_; }
    ColorBar* Patch() const { return patch_; }

signals:
    void AddUndoStep();

public slots:
    void SetValueWithKey(int key, QVariant val) override;
    void colorInDialogChanged(QColor newColor, bool Accepted);
    void hueChanged(int newHue);
    void SendUndoStep();

private:
    void ShowOnSlider(const QColor& color);

    int key_;
    QLabel* label_;
    HueSlider* slider_;
    ColorBar* patch_;
};

// The six colours picked last, newest first.
class ColorHistory
{
public:
    ColorHistory();
    // Writes the entries to the settings store.
    ~ColorHistory();
    void AddColor(const KLColor& color);
    const KLColor& Entry(int i) const { return entries_[i]; }
    void Load();
    void Save() const;

    // The process's history while colour controls live (null otherwise).
    static ColorHistory* Shared();

private:
    KLColor entries_[6];
};

// The swatch of ColorControl; a click opens the host's colour picker.
class ColorControlSwatch : public ColorPatch
{
    Q_OBJECT

public:
    explicit ColorControlSwatch(QWidget* parent = nullptr) : ColorPatch(parent) {}
    const KLColor& Color() const { return color_; }
    void SetColor(const KLColor& color);

signals:
    void ColorPicked(KLColor color);

protected:
    QColor ShownColor() const override { return color_.ToQColor(); }
    void Clicked() override;

private:
    KLColor color_;
};

class ColorControl : public ParameterControl
{
    Q_OBJECT

public:
    ColorControl(int key, const QString& label, const QString& toolTip, bool offerEyedropper);
    ~ColorControl() override;

    QVector<int> GetKeys() const override { return {key_}; }
    KLColor GetColor() const;
    ColorControlSwatch* Swatch() const { return swatch_; }
    QToolButton* MenuButton() const { return button_; }
    QMenu* Menu() const { return menu_; }
    bool IsPicking() const { return picking_; }
    // A fresh colour menu (history icons current); the control keeps only this one.
    QMenu* BuildColorMenu();
    // The menu's colour icon: black frame, white ring, 10 x 10 colour.
    static QIcon ColorIcon(const KLColor& color);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void AddUndoStep();
    void colorSelected(QRgb color);

public slots:
    void SetValueWithKey(int key, QVariant val) override;
    void SwatchColorPicked(KLColor color);
    void EyeDropperColorSelected(QRgb color);
    void ForegroundSelected();
    void BackgroundSelected();
    void WhiteSelected();
    void BlackSelected();
    void ColorHistorySelected();
    void EyedropperSelected();

private:
    void Apply(const KLColor& color);
    void RefreshHistoryIcons();
    void EndPick();

    int key_;
    QLabel* label_;
    ColorControlSwatch* swatch_;
    QToolButton* button_;
    QAction* historyActions_[6] = {};
    KLColor foreground_;
    KLColor background_;
    KLColor white_;
    KLColor black_;
    QMenu* menu_ = nullptr;
    bool picking_ = false;
    bool offerEyedropper_;
    KLColor pickStart_;
};
