#pragma once
// Slider rows: a label, a slider and a small number box editing one numeric
// parameter. IntSliderControl's slider runs over the parameter's range;
// DoubleSliderControl's over 0..1000 steps of it. Dragging reports every position,
// the box reports when it commits (focus out with a changed number, arrow or page
// keys), releasing the slider or finishing the box ends the gesture.
#include <QDoubleValidator>
#include <QLineEdit>
#include <QSlider>

#include "controls/ParameterControl.h"

class QHBoxLayout;

// A slider that jumps to the click, settles at 0 within 5 pixels of the centre of a
// symmetric range (and marks that centre), ends each drag with AddUndoStep and
// leaves the wheel to the panel.
class CustomSlider : public QSlider
{
    Q_OBJECT

public:
    explicit CustomSlider(QWidget* parent = nullptr);

    // Painted at the top left when the row has no label of its own.
    void SetLabelText(const QString& text);
    QString LabelText() const { return label_; }
    QSize sizeHint() const override;

signals:
    void AddUndoStep();
    void doubleClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Groove and handle in the current style, as the painting and the jump use them.
    void PaintSlider(QPainter& painter);

private:
    QString label_;
};

// The borderless number box of a slider row: framed while hovered or focused,
// arrow and page keys step the number within the validator's range, Return commits
// the typed number and Escape drops it (both keep the focus in the box), undo, redo
// and space go to the window.
class SliderEditBox : public QLineEdit
{
    Q_OBJECT

public:
    explicit SliderEditBox(QWidget* parent = nullptr);

    void SetIntegerMode(bool on) { integerMode_ = on; }
    bool IntegerMode() const { return integerMode_; }
    // What the box shows on its control's behalf, without reporting.
    void ShowInteger(int value);
    void ShowNumber(double value);
    int RememberedInteger() const { return rememberedInt_; }
    double RememberedNumber() const { return rememberedNumber_; }

    static QString TransparentStyle();

signals:
    void valueChanged(int value);
    void valueChanged(double value);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool Step(int amount);
    // The typed number becomes the box's value (reported when it changed); a box
    // left empty or unreadable shows its value again.
    void Commit();
    // Back to the value, dropping what was typed.
    void Revert();

    bool integerMode_ = true;
    int rememberedInt_ = 0;
    double rememberedNumber_ = 0.0;
};

// Admits only complete numbers within range with at most the validator's decimals
// (and the empty text or a lone "." while typing).
class MyDoubleValidator : public QDoubleValidator
{
    Q_OBJECT

public:
    MyDoubleValidator(double bottom, double top, int decimals, QObject* parent);
    State validate(QString& text, int& position) const override;
};

class SliderControl : public ParameterControl
{
    Q_OBJECT

public:
    // labelWidth 0 paints the label inside the slider.
    SliderControl(int key, const QString& label, const QString& toolTip, int labelWidth);

    QVector<int> GetKeys() const override { return {key_}; }
    CustomSlider* Slider() const { return slider_; }
    SliderEditBox* Box() const { return box_; }
    int Key() const { return key_; }

signals:
    void AddUndoStep();

public slots:
    virtual void partialChange(const QString& val) = 0;
    virtual void OnSliderValueChanged(int val) = 0;
    void EmitUndoStep();
    // Shows the declared default and reports it (position 0 for an undeclared key).
    void setToDefault();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

    int key_;
    CustomSlider* slider_;
    QHBoxLayout* layout_;
    SliderEditBox* box_;
};

class IntSliderControl : public SliderControl
{
    Q_OBJECT

public:
    IntSliderControl(int key, const QString& label, const QString& toolTip, int minimum, int maximum,
                     int labelWidth);

    int Minimum() const { return minimum_; }
    int Maximum() const { return maximum_; }

public slots:
    void OnSliderValueChanged(int val) override;
    void onSpinBoxChanged(int val);
    void SetValueWithKey(int key, QVariant val) override;
    void partialChange(const QString& val) override;

private:
    int minimum_;
    int maximum_;
};

class DoubleSliderControl : public SliderControl
{
    Q_OBJECT

public:
    // minimum < maximum
    DoubleSliderControl(int key, const QString& label, const QString& toolTip, double minimum, double maximum,
                        int labelWidth);

    // The slider's mapping: a position's value, the truncated position of a shown
    // value and the rounded position of a committed one.
    double ValueOfPosition(int position) const;
    int ShownPosition(double value) const;
    int CommittedPosition(double value) const;

public slots:
    void SetValueWithKey(int key, QVariant val) override;
    void OnSliderValueChanged(int val) override;
    void OnSpinBoxValueChanged(double val);
    void partialChange(const QString& val) override;

private:
    double minimum_;
    double maximum_;
};

// The widest of the texts in the widget's font: the common label width of a group.
int WidestText(const QWidget* widget, const QStringList& texts);
