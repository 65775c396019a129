/*
 * Shows one colour as a framed swatch beside a label and lets the user change it through a colour
 * dialog. Both ways in, a value from outside and a choice by the user, end in Show, which keeps
 * the stored colour and the drawn icon in step. Only the user's choice is reported onward.
 */
#include "app/PreferenceControls.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include "platform/prompt/Prompt.h"

PreferenceColorControl::PreferenceColorControl(int key, const QString& label, const QString& toolTip,
                                               bool offerEyedropper)
    : key_(key)
{
    (void)offerEyedropper;
    setToolTip(toolTip);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 1, 3, 1);
    swatch_ = new QToolButton(this);
    swatch_->setObjectName(QStringLiteral("ColorSwatch"));
    swatch_->setToolTip(toolTip);
    swatch_->setIconSize(QSize(36, 18));
    swatch_->setAutoRaise(false);
    label_ = new QLabel(label, this);
    label_->setToolTip(toolTip);
    layout->addWidget(swatch_);
    layout->addWidget(label_);
    layout->addStretch(1);
    connect(swatch_, &QToolButton::clicked, this, &PreferenceColorControl::AskForColor);
    Show(color_);
}

void PreferenceColorControl::SetValueWithKey(int key, QVariant value)
{
    // One signal can feed several controls; each takes the value meant for its key.
    if (key != key_)
        return;
    KLColor color;
    color.FromString(value.toString());
    // Emits nothing, so loading a value does not come back as an edit.
    Show(color);
}

void PreferenceColorControl::ChooseColor(const KLColor& color)
{
    Show(color);
    emit ValueChanged(key_, color_.ToString());
}

void PreferenceColorControl::Show(const KLColor& color)
{
    color_ = color;
    QPixmap pixmap(swatch_->iconSize());
    pixmap.fill(Qt::black);
    {
        // A 36 by 18 icon gets a 34 by 16 inner area at (1, 1), which leaves a black frame one
        // pixel wide.
        QPixmap inner(pixmap.width() - 2, pixmap.height() - 2);
        inner.fill(color_.ToQColor());
        QPainter painter(&pixmap);
        painter.drawPixmap(1, 1, inner);
    }
    swatch_->setIcon(QIcon(pixmap));
}

void PreferenceColorControl::AskForColor()
{
    QColorDialog dialog(color_.ToQColor(), window());
    dialog.setObjectName(QStringLiteral("PreferenceColorDialog"));
    if (Prompt().RunDialog(dialog) != QDialog::Accepted)
        return;
    const QColor chosen = dialog.selectedColor().isValid() ? dialog.selectedColor() : dialog.currentColor();
    ChooseColor(KLColor(chosen));
}
