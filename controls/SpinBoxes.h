#pragma once
// Spin boxes of the controls and dialogs: Shift multiplies steps by ten, the end of
// each key or mouse gesture emits editingFinished, the wheel scrolls the panel and
// undo and redo typed into the field reach the window.
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>

// Ctrl+Z and Ctrl+Y go to the spin box's parent instead of the field's own undo.
class DoubleLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class IntLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The behaviour both spin boxes share, over the toolkit's spin box Base.
template <class Base>
class GestureSpinBox : public Base
{
public:
    using Base::Base;

    void stepBy(int steps) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

class DoubleSpinBox : public GestureSpinBox<QDoubleSpinBox>
{
    Q_OBJECT

public:
    explicit DoubleSpinBox(QWidget* parent = nullptr);

protected:
    void focusOutEvent(QFocusEvent* event) override;
};

// Leaving the box commits a typed number clamped into the range (an incomplete
// entry such as 1 in 2..30 becomes 2).
class IntSpinBox : public GestureSpinBox<QSpinBox>
{
    Q_OBJECT

public:
    explicit IntSpinBox(QWidget* parent = nullptr);

protected:
    void focusOutEvent(QFocusEvent* event) override;
};
