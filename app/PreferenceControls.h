#pragma once
// The two editing controls the preferences dialog needs of the parameter controls:
// a colour control (key, label, tool tip; SetValueWithKey, GetColor, ValueChanged)
// and an integer spin box. These small stand-ins speak the same interface until the
// shared controls library is on this branch; the dialog names them only through the
// two aliases at the end.
#include <QSpinBox>
#include <QVariant>
#include <QWidget>

#include "imaging/KLColor.h"

class QLabel;
class QToolButton;

class PreferenceColorControl : public QWidget
{
    Q_OBJECT

public:
    // offerEyedropper is accepted for the interface's sake; this control has no
    // eyedropper.
    PreferenceColorControl(int key, const QString& label, const QString& toolTip, bool offerEyedropper);

    KLColor GetColor() const { return color_; }
    int Key() const { return key_; }
    QToolButton* Swatch() const { return swatch_; }
    // A colour the user chose: shown, then reported through ValueChanged.
    void ChooseColor(const KLColor& color);

signals:
    void ValueChanged(int key, QVariant value);

public slots:
    // Shows the colour of a KLColor text when key is this control's key; a text that
    // does not parse shows the KLColor default.
    void SetValueWithKey(int key, QVariant value);

private:
    void Show(const KLColor& color);
    void AskForColor();

    int key_;
    KLColor color_;
    QLabel* label_ = nullptr;
    QToolButton* swatch_ = nullptr;
};

// The preferences use the spin box as a plain QSpinBox (range and value).
class PreferenceIntSpinBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit PreferenceIntSpinBox(QWidget* parent = nullptr) : QSpinBox(parent) {}
};

using PrefColorControl = PreferenceColorControl;
using PrefIntSpinBox = PreferenceIntSpinBox;
