#pragma once
// The protocol every parameter control speaks with the filter window.
//
//   window -> control   SetValueWithKey(key, value) for every key of the current
//                       parameters; a control picks out its own keys, shows the value
//                       and reports nothing (CheckboxControl alone reports a changed
//                       state back, which the window ignores while it copies).
//   control -> window   ValueChanged(key, value) for every edit, then one
//                       AddUndoStep() when the gesture ends (mouse released, item
//                       chosen, box committed, dialog accepted).
//
// AddUndoStep() is declared by each concrete control class and connected by name.
// Keys are four-character codes (filter/FourCharCode.h).
#include <QColor>
#include <QGraphicsItem>
#include <QVariant>
#include <QVector>
#include <QWidget>

#include "imaging/KLColor.h"

class ParameterControl : public QWidget
{
    Q_OBJECT

public:
    explicit ParameterControl(QWidget* parent = nullptr) : QWidget(parent) {}
    ~ParameterControl() override;

    // The keys the control edits, in a fixed order (one for single-key controls).
    virtual QVector<int> GetKeys() const = 0;

signals:
    void ValueChanged(int key, QVariant val);

public slots:
    // Shows a pushed value when key is one of GetKeys(); any other key is ignored.
    // The value is converted leniently (toInt, toDouble, toBool, toString).
    virtual void SetValueWithKey(int key, QVariant val) = 0;
};

// A control that can also stand in the preview scene as a graphics item; the window
// shows such items only while its in-preview tool is active.
class InPreviewParameterControl : public ParameterControl, public QGraphicsItem
{
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)

public:
    explicit InPreviewParameterControl(QWidget* parent = nullptr) : ParameterControl(parent) {}
    QRectF boundingRect() const override { return QRectF(); }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}
};

// Colour conversions of the colour controls: through the host's conversion into
// RGB bytes (alpha 255), and from a toolkit colour into an RGB KLColor.
QColor ToQColor(const KLColor& color);
KLColor FromQColor(const QColor& color);

// Loads the controls' icons into the resource system (once; every control that shows
// an icon calls it).
void InitControlIcons();

// The filter's name, the title of the controls' message boxes.
QString FilterName();
