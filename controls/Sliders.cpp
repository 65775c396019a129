/*
 * Edits one numeric parameter through a slider and a number box kept in step with each other.
 * Moving the slider runs OnSliderValueChanged, which reports the value and shows it in the box.
 * Typing only moves the slider, through partialChange; the number is reported when the box commits
 * it, while a key step is reported at once. The slider and the box update each other with signals
 * blocked, or one change would come back as a second report. SetValueWithKey shows a value from
 * outside without reporting it. AddUndoStep travels apart from the values and marks the end of a
 * gesture.
 */
#include "controls/Sliders.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <cmath>

#include "filter/ParameterDefinitions.h"

namespace {

constexpr int kDoubleSteps = 1000;

bool IsStepKey(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
}

} // namespace

// An empty list gives 0, which SliderControl takes as the request to paint the label inside the
// slider.
int WidestText(const QWidget* widget, const QStringList& texts)
{
    const QFontMetrics metrics(widget->font());
    int widest = 0;
    for (const QString& text : texts)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    return widest;
}

// ---------------------------------------------------------------- CustomSlider

CustomSlider::CustomSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    // The slider takes no focus itself; OnSliderValueChanged gives it to the number box, where the
    // keys are handled.
    setFocusPolicy(Qt::NoFocus);
    setTickPosition(QSlider::TicksAbove);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
}

void CustomSlider::SetLabelText(const QString& text)
{
    label_ = text;
    updateGeometry();
    update();
}

QSize CustomSlider::sizeHint() const
{
    QSize size = QSlider::sizeHint();
    // Room for the label above the groove: a line spacing of 16 adds 24 pixels.
    if (!label_.isEmpty())
        size.rheight() += int(1.5 * fontMetrics().lineSpacing());
    return size;
}

// Moves the handle's centre to the click. The centre can travel only from half a handle inside one
// end of the groove to half a handle inside the other: with a groove of 0..109 and a handle 10
// wide, start is 5 and span 99, so x = 5 gives the minimum and x = 104 the maximum.
void CustomSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        const QPoint p = event->position().toPoint();
        int value;
        if (orientation() == Qt::Horizontal) {
            const int half = handle.width() / 2;
            const int start = groove.left() + half;
            const int span = (groove.right() - half) - start;
            value = QStyle::sliderValueFromPosition(minimum(), maximum(), p.x() - start, span, option.upsideDown);
        }
        else {
            const int half = handle.height() / 2;
            const int start = groove.top() + half;
            const int span = (groove.bottom() - half) - start;
            value = QStyle::sliderValueFromPosition(minimum(), maximum(), p.y() - start, span, option.upsideDown);
        }
        // Set before the base class sees the press, so that it finds the handle under the pointer
        // and can begin a drag from there.
        setValue(value);
        event->accept();
    }
    QSlider::mousePressEvent(event);
}

void CustomSlider::mouseMoveEvent(QMouseEvent* event)
{
    // Holds for a range such as -100..100. A DoubleSliderControl's slider runs over 0..1000, so it
    // neither settles here nor gets the centre mark, even when its parameter's range is symmetric.
    if (minimum() == -maximum() && (event->buttons() & Qt::LeftButton)) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const int centre = (groove.left() + groove.right()) / 2;
        if (std::abs(event->position().toPoint().x() - centre) < 5) {
            setValue(0);
            event->accept();
            // Returning early keeps the base class from moving the handle on to the pointer's own
            // position.
            return;
        }
    }
    QSlider::mouseMoveEvent(event);
}

void CustomSlider::mouseReleaseEvent(QMouseEvent* event)
{
    // In a release event buttons() no longer contains the button just released, so the test passes
    // when the left button itself comes up.
    if (!(event->buttons() & Qt::LeftButton))
        emit AddUndoStep();
    QSlider::mouseReleaseEvent(event);
}

// The first click of the pair has already moved the slider and ended a step; the release after
// this event ends another, which then covers the return to the default.
void CustomSlider::mouseDoubleClickEvent(QMouseEvent*)
{
    emit doubleClicked();
}

void CustomSlider::wheelEvent(QWheelEvent* event)
{
    // An ignored wheel event passes to the parent. SliderControl ignores it too, so scrolling over
    // a row does not change its value.
    event->ignore();
}

void CustomSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintSlider(painter);
}

// Draws in layers: label, groove, centre mark, handle. Groove and handle need separate calls so
// that the mark lies over the groove but under the handle.
void CustomSlider::PaintSlider(QPainter& painter)
{
    if (!label_.isEmpty()) {
        painter.drawText(QRect(0, 0, width(), fontMetrics().lineSpacing()), Qt::AlignLeft | Qt::AlignTop, label_);
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_SliderGroove;
    option.tickPosition = QSlider::NoTicks;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
    if (minimum() == -maximum()) {
        painter.setPen(Qt::black);
        // The mark is a short line above the groove. At a height of 40 with a label it runs from y
        // = 13 to 17; at a height of 30 without one, from y = 3 to 10.
        const int x = width() / 2 - 1;
        if (!label_.isEmpty())
            painter.drawLine(x, 13, x, (height() - 10) / 4 + 10);
        else
            painter.drawLine(x, 3, x, height() / 2 - 5);
    }
    initStyleOption(&option);
    option.subControls = QStyle::SC_SliderHandle;
    option.tickPosition = QSlider::NoTicks;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}

// ---------------------------------------------------------------- SliderEditBox

SliderEditBox::SliderEditBox(QWidget* parent) : QLineEdit(parent)
{
    setStyleSheet(TransparentStyle());
}

QString SliderEditBox::TransparentStyle()
{
    return QStringLiteral("QLineEdit { border: none ;background-color: transparent}");
}

void SliderEditBox::ShowInteger(int value)
{
    // Without the blocker setText would emit textChanged, and partialChange would set the slider
    // again from the text.
    const QSignalBlocker blocker(this);
    rememberedInt_ = value;
    setText(QString::number(value));
}

void SliderEditBox::ShowNumber(double value)
{
    const QSignalBlocker blocker(this);
    // Keeps the full value although the text has two decimals: 0.126 is remembered while the box
    // shows 0.13.
    rememberedNumber_ = value;
    setText(QString::number(value, 'f', 2));
}

void SliderEditBox::focusInEvent(QFocusEvent* event)
{
    if (isEnabled())
        setStyleSheet(QString());
    // With the whole number selected, the first typed digit replaces it.
    selectAll();
    update();
    QLineEdit::focusInEvent(event);
}

void SliderEditBox::enterEvent(QEnterEvent* event)
{
    if (isEnabled())
        setStyleSheet(QString());
    update();
    QLineEdit::enterEvent(event);
}

void SliderEditBox::leaveEvent(QEvent* event)
{
    if (!hasFocus())
        setStyleSheet(TransparentStyle());
    update();
    QLineEdit::leaveEvent(event);
}

// Runs on focus out and on Return. A report goes out only when the number differs from the
// remembered one, so passing through a box whose number is unchanged reports nothing.
void SliderEditBox::Commit()
{
    if (integerMode_) {
        if (!text().isEmpty()) {
            const int value = text().toInt();
            const bool changed = value != rememberedInt_;
            // Remembered before the report, so that a control that corrects the
            // committed number (clamping it) keeps its correction.
            rememberedInt_ = value;
            if (changed)
                emit valueChanged(value);
            // Brings other spellings of zero, such as 00, to the plain form. The blocker keeps
            // this from counting as typing.
            if (value == 0) {
                const QSignalBlocker blocker(this);
                setText(QStringLiteral("0"));
            }
        }
        else {
            const QSignalBlocker blocker(this);
            setText(QString::number(rememberedInt_));
        }
    }
    else {
        bool ok = false;
        const double value = text().toDouble(&ok);
        if (ok) {
            const bool changed = value != rememberedNumber_;
            rememberedNumber_ = value;
            if (changed)
                emit valueChanged(value);
            if (value == 0.0) {
                const QSignalBlocker blocker(this);
                setText(QStringLiteral("0.00"));
            }
        }
        else {
            const QSignalBlocker blocker(this);
            setText(QString::number(rememberedNumber_, 'f', 2));
        }
    }
}

// Typed text has moved only the slider and has not been reported, so putting the old text back is
// enough.
void SliderEditBox::Revert()
{
    // Not blocked: the slider follows the text back.
    setText(integerMode_ ? QString::number(rememberedInt_) : QString::number(rememberedNumber_, 'f', 2));
}

void SliderEditBox::focusOutEvent(QFocusEvent* event)
{
    // Must come before the base class, whose focus handling may emit editingFinished. That becomes
    // AddUndoStep, and the new value has to be reported before the step is closed.
    Commit();
    deselect();
    if (!hasFocus())
        setStyleSheet(TransparentStyle());
    QLineEdit::focusOutEvent(event);
}

// Steps from the text as it stands, typed digits included. A step that would leave the range is
// refused, not shortened: with 0..100, PageUp at 95 would give 105, so the box stays at 95 and
// nothing is reported.
bool SliderEditBox::Step(int amount)
{
    QString next;
    if (integerMode_)
        next = QString::number(text().toInt() + amount);
    else
        next = QString::number(text().toDouble() + amount, 'f', 2);
    int position = 0;
    if (validator() && validator()->validate(next, position) != QValidator::Acceptable)
        return false;
    // setText moves the slider through partialChange but reports nothing; the signal below carries
    // the number to the control.
    setText(next);
    if (integerMode_)
        emit valueChanged(next.toInt());
    else
        emit valueChanged(next.toDouble());
    return true;
}

void SliderEditBox::keyPressEvent(QKeyEvent* event)
{
    if (!event->isAutoRepeat()) {
        const bool control = event->modifiers() & Qt::ControlModifier;
        // The line edit would use undo and redo for its own text. The event goes to the parent of
        // the whole row instead, and is accepted here so that it is not passed up a second time.
        if ((control && (event->key() == Qt::Key_Z || event->key() == Qt::Key_Y)) || event->key() == Qt::Key_Space) {
            QWidget* control_ = parentWidget();
            if (control_ && control_->parentWidget())
                QCoreApplication::sendEvent(control_->parentWidget(), event);
            event->accept();
            return;
        }
    }
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Up:
        Step(shift ? 10 : 1);
        return;
    case Qt::Key_Down:
        Step(shift ? -10 : -1);
        return;
    case Qt::Key_PageUp:
        Step(10);
        return;
    case Qt::Key_PageDown:
        Step(-10);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The number is in before the box reports the end of its edit; the focus
        // stays in the box, ready for the next number.
        Commit();
        QLineEdit::keyPressEvent(event);
        selectAll();
        // Left unaccepted, Return could travel on to a dialog and press its default button; Escape
        // below could close the dialog in the same way.
        event->accept();
        return;
    case Qt::Key_Escape:
        Revert();
        selectAll();
        event->accept();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void SliderEditBox::keyReleaseEvent(QKeyEvent* event)
{
    QLineEdit::keyReleaseEvent(event);
    // A held key steps many times, but its repeated releases are filtered out, so the whole run
    // ends in one undo step.
    if (!event->isAutoRepeat() && IsStepKey(event->key()))
        emit editingFinished();
}

// ---------------------------------------------------------------- MyDoubleValidator

MyDoubleValidator::MyDoubleValidator(double bottom, double top, int decimals, QObject* parent)
    : QDoubleValidator(bottom, top, decimals, parent)
{
    setNotation(QDoubleValidator::StandardNotation);
    setLocale(QLocale::c());
}

// Turns the base class's Intermediate into Invalid, so a keystroke leading to 100.5 in a range of
// 0..100 is refused at once. The empty text and a lone point must pass, or the box could not be
// cleared for a new number; Commit replaces them with the remembered value.
QValidator::State MyDoubleValidator::validate(QString& text, int& position) const
{
    if (text.isEmpty() || text == QLatin1String("."))
        return Intermediate;
    return QDoubleValidator::validate(text, position) == Acceptable ? Acceptable : Invalid;
}

// ---------------------------------------------------------------- SliderControl

SliderControl::SliderControl(int key, const QString& label, const QString& toolTip, int labelWidth)
    : key_(key), slider_(new CustomSlider(this)), layout_(new QHBoxLayout), box_(new SliderEditBox(this))
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    connect(slider_, &CustomSlider::doubleClicked, this, &SliderControl::setToDefault);
    if (labelWidth == 0)
        slider_->SetLabelText(label);
    setToolTip(toolTip);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(1);
    if (labelWidth != 0) {
        auto* text = new QLabel(label, this);
        text->setMinimumWidth(labelWidth);
        text->setMaximumWidth(labelWidth);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout_->addWidget(text);
        layout_->addSpacing(4);
    }
    layout_->addWidget(slider_);
    layout_->addSpacing(4);
    box_->setAlignment(Qt::AlignRight);
    box_->setMaximumWidth(QFontMetrics(box_->font()).horizontalAdvance(QStringLiteral(" 100.00")));
    box_->setFocusPolicy(Qt::StrongFocus);
    box_->SetIntegerMode(true);
    box_->setToolTip(toolTip);
    layout_->addWidget(box_);
    setLayout(layout_);
    // These slots are virtual, so the derived control's version runs. The derived constructors set
    // the slider's range after this, with the connection already live.
    connect(slider_, &QSlider::valueChanged, this, &SliderControl::OnSliderValueChanged);
    connect(box_, &QLineEdit::textChanged, this, &SliderControl::partialChange);
    connect(slider_, &CustomSlider::AddUndoStep, this, &SliderControl::EmitUndoStep);
}

void SliderControl::EmitUndoStep()
{
    emit AddUndoStep();
}

void SliderControl::setToDefault()
{
    const ParameterDefinitions& definitions = ParameterDefinitions::Instance();
    if (definitions.Contains(key_)) {
        // SetValueWithKey blocks the slider's signal, so the slot is called by hand; otherwise the
        // default would be shown but not reported.
        SetValueWithKey(key_, definitions.Definitions().value(key_).defaultValue);
        OnSliderValueChanged(slider_->value());
    }
    else {
        // The slider clamps 0 into its range, hence the value is read back. The direct call
        // reports even when the slider was already there and sent no signal.
        slider_->setValue(0);
        OnSliderValueChanged(slider_->value());
    }
}

void SliderControl::mouseDoubleClickEvent(QMouseEvent*)
{
    setToDefault();
}

void SliderControl::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

void SliderControl::enterEvent(QEnterEvent* event)
{
    // Hovering anywhere over the row frames the box, not only over the box itself.
    if (isEnabled() && box_->isEnabled())
        box_->setStyleSheet(QString());
    ParameterControl::enterEvent(event);
}

void SliderControl::leaveEvent(QEvent* event)
{
    if (isEnabled() && !box_->hasFocus())
        box_->setStyleSheet(SliderEditBox::TransparentStyle());
    ParameterControl::leaveEvent(event);
}

// ---------------------------------------------------------------- IntSliderControl

IntSliderControl::IntSliderControl(int key, const QString& label, const QString& toolTip, int minimum, int maximum,
                                   int labelWidth)
    : SliderControl(key, label, toolTip, labelWidth), minimum_(minimum), maximum_(maximum)
{
    box_->setValidator(new QIntValidator(minimum, maximum, box_));
    // If the range excludes the slider's initial 0, this moves the slider and OnSliderValueChanged
    // fills the box. Otherwise the box stays empty until a value is shown.
    slider_->setRange(minimum, maximum);
    connect(box_, qOverload<int>(&SliderEditBox::valueChanged), this, &IntSliderControl::onSpinBoxChanged);
    connect(box_, &QLineEdit::editingFinished, this, &SliderControl::EmitUndoStep);
}

void IntSliderControl::OnSliderValueChanged(int val)
{
    // Taking the focus first makes a box that had it commit its number and end its edit before
    // this row reports.
    box_->setFocus(Qt::TabFocusReason);
    emit ValueChanged(key_, val);
    box_->ShowInteger(val);
    box_->selectAll();
}

void IntSliderControl::onSpinBoxChanged(int val)
{
    // A typed number outside the range is committed as the nearest end of it, so the
    // parameter never holds what the slider cannot show.
    const int committed = std::clamp(val, minimum_, maximum_);
    if (committed != val)
        box_->ShowInteger(committed);
    emit ValueChanged(key_, committed);
    const QSignalBlocker blocker(slider_);
    slider_->setValue(committed);
}

void IntSliderControl::SetValueWithKey(int key, QVariant val)
{
    if (key != key_)
        return;
    const int value = val.toInt();
    {
        const QSignalBlocker blocker(slider_);
        slider_->setValue(value);
    }
    box_->ShowInteger(value);
}

void IntSliderControl::partialChange(const QString& val)
{
    const QSignalBlocker blocker(slider_);
    // Empty or unfinished text reads as 0, which the slider clamps into its range.
    slider_->setValue(val.toInt());
}

// ---------------------------------------------------------------- DoubleSliderControl

DoubleSliderControl::DoubleSliderControl(int key, const QString& label, const QString& toolTip, double minimum,
                                         double maximum, int labelWidth)
    : SliderControl(key, label, toolTip, labelWidth), minimum_(minimum), maximum_(maximum)
{
    box_->SetIntegerMode(false);
    box_->setValidator(new MyDoubleValidator(minimum, maximum, 2, box_));
    slider_->setRange(0, kDoubleSteps);
    connect(box_, qOverload<double>(&SliderEditBox::valueChanged), this, &DoubleSliderControl::OnSpinBoxValueChanged);
    connect(box_, &QLineEdit::editingFinished, this, &SliderControl::EmitUndoStep);
}

double DoubleSliderControl::ValueOfPosition(int position) const
{
    return minimum_ + (maximum_ - minimum_) * (position / double(kDoubleSteps));
}

// Truncates: 33.37 in a range of 0..100 lies at 333.7 and is shown at 333, whereas
// CommittedPosition rounds it to 334. A value outside the range is left for the slider to clamp.
int DoubleSliderControl::ShownPosition(double value) const
{
    return int(std::trunc((value - minimum_) * (kDoubleSteps / (maximum_ - minimum_))));
}

int DoubleSliderControl::CommittedPosition(double value) const
{
    const double position = std::floor((value - minimum_) / (maximum_ - minimum_) * kDoubleSteps + 0.5);
    // Clamped while still a double, because converting a number too large for int is undefined.
    return int(std::clamp(position, 0.0, double(kDoubleSteps)));
}

void DoubleSliderControl::SetValueWithKey(int key, QVariant val)
{
    if (key != key_)
        return;
    const double value = val.toDouble();
    {
        const QSignalBlocker blocker(slider_);
        slider_->setValue(ShownPosition(value));
    }
    // The box gets the value itself, not the one its slider position stands for.
    box_->ShowNumber(value);
}

void DoubleSliderControl::OnSliderValueChanged(int val)
{
    box_->setFocus(Qt::TabFocusReason);
    const double value = ValueOfPosition(val);
    emit ValueChanged(key_, value);
    box_->ShowNumber(value);
    // Takes the focus back in case a receiver of ValueChanged moved it.
    box_->setFocus(Qt::OtherFocusReason);
    box_->selectAll();
}

void DoubleSliderControl::OnSpinBoxValueChanged(double val)
{
    {
        const QSignalBlocker blocker(slider_);
        slider_->setValue(CommittedPosition(val));
    }
    // Reports the typed number, not the slider's: 33.37 goes out as it is although position 334
    // stands for 33.4.
    emit ValueChanged(key_, val);
}

void DoubleSliderControl::partialChange(const QString& val)
{
    const QSignalBlocker blocker(slider_);
    slider_->setValue(ShownPosition(val.toDouble()));
}
