/*
 * Turns keyboard, mouse and wheel input on the two number boxes into edits that end at a clear
 * moment. A key press meets ShiftStep first, then the toolkit's box, and what that box hands to
 * its text field meets ForwardUndoRedo. Steps pass through GestureSpinBox::stepBy, where
 * ShiftedSteps settles their size.
 */
#include "controls/SpinBoxes.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

// Undo and redo typed into a spin box's field: handed to the spin box's parent.
bool ForwardUndoRedo(QLineEdit* field, QKeyEvent* event)
{
    if (event->isAutoRepeat() || !(event->modifiers() & Qt::ControlModifier) ||
        (event->key() != Qt::Key_Z && event->key() != Qt::Key_Y))
        return false;
    QWidget* box = field->parentWidget();
    if (box && box->parentWidget())
        QCoreApplication::sendEvent(box->parentWidget(), event);
    event->accept();
    return true;
}

bool IsStepKey(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
}

// Shift+Up and Shift+Down step ten at once; answers whether the key was taken.
template <class Box>
bool ShiftStep(Box* box, QKeyEvent* event)
{
    if (!(event->modifiers() & Qt::ShiftModifier))
        return false;
    if (event->key() == Qt::Key_Up)
        box->stepBy(10);
    else if (event->key() == Qt::Key_Down)
        box->stepBy(-10);
    else
        return false;
    return true;
}

int ShiftedSteps(int steps)
{
    // Only single steps grow, so the factors do not multiply: Shift+Up arrives here as 10 and
    // stays 10, while a Shift click on an arrow arrives as 1 and becomes 10.
    return (steps == 1 || steps == -1) && (QApplication::keyboardModifiers() & Qt::ShiftModifier) ? 10 * steps : steps;
}

} // namespace

void DoubleLineEdit::keyPressEvent(QKeyEvent* event)
{
    if (!ForwardUndoRedo(this, event))
        QLineEdit::keyPressEvent(event);
}

void IntLineEdit::keyPressEvent(QKeyEvent* event)
{
    if (!ForwardUndoRedo(this, event))
        QLineEdit::keyPressEvent(event);
}

template <class Base>
void GestureSpinBox<Base>::stepBy(int steps)
{
    Base::stepBy(ShiftedSteps(steps));
}

template <class Base>
void GestureSpinBox<Base>::keyPressEvent(QKeyEvent* event)
{
    if (!ShiftStep(this, event))
        Base::keyPressEvent(event);
}

template <class Base>
void GestureSpinBox<Base>::keyReleaseEvent(QKeyEvent* event)
{
    Base::keyReleaseEvent(event);
    // A held key sends repeated releases too; skipping them leaves one signal, when the key is let
    // go.
    if (!event->isAutoRepeat() && IsStepKey(event->key()))
        emit this->editingFinished();
}

template <class Base>
void GestureSpinBox<Base>::mouseReleaseEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        emit this->editingFinished();
    Base::mouseReleaseEvent(event);
}

template <class Base>
void GestureSpinBox<Base>::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

// The template bodies live in this source file, so other sources link against these
// instantiations; another Base needs its own line here.
template class GestureSpinBox<QDoubleSpinBox>;
template class GestureSpinBox<QSpinBox>;

DoubleSpinBox::DoubleSpinBox(QWidget* parent) : GestureSpinBox<QDoubleSpinBox>(parent)
{
    // The box becomes the field's parent and owner; ForwardUndoRedo relies on that to find the
    // box.
    setLineEdit(new DoubleLineEdit);
    setFocusPolicy(Qt::StrongFocus);
}

void DoubleSpinBox::focusOutEvent(QFocusEvent* event)
{
    lineEdit()->deselect();
    QDoubleSpinBox::focusOutEvent(event);
}

IntSpinBox::IntSpinBox(QWidget* parent) : GestureSpinBox<QSpinBox>(parent)
{
    setLineEdit(new IntLineEdit);
    setFocusPolicy(Qt::StrongFocus);
}

void IntSpinBox::focusOutEvent(QFocusEvent* event)
{
    QString text = lineEdit()->text();
    text.remove(prefix()).remove(suffix());
    // Text that is no number reads as 0 and is clamped too: 0 in 2..30 gives 2. This runs before
    // the base handler, which would otherwise correct the text its own way.
    const int typed = text.trimmed().toInt();
    if (typed != value())
        setValue(std::clamp(typed, minimum(), maximum()));
    lineEdit()->deselect();
    QSpinBox::focusOutEvent(event);
}
