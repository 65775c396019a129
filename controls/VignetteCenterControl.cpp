/*
 * Lets the user place a centre by pointing at the preview, and reports it as a text of two image
 * fractions. A click on the button starts a pick; from then on the button filters the
 * application's mouse events and turns moves and the release into signals. The control answers
 * them with value reports, and adds an undo step when the pick ends in a choice. The value from
 * before the pick has to be saved ahead of the first report, because it is read from the filter's
 * live parameters, which such reports may change.
 */
#include "controls/VignetteCenterControl.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include "controls/ControlWindow.h"
#include "controls/ScreenSampler.h"
#include "filter/IGeneralFilter.h"

namespace {

QString Fraction(double v)
{
    // Six significant digits without trailing zeros: 100 / 300 gives "0.333333", 150 / 300 gives
    // "0.5". The decimal point does not depend on the locale, so toFloat() reads the text back.
    return QString::number(v, 'g', 6);
}

} // namespace

// ---------------------------------------------------------------- CenterPickButton

CenterPickButton::CenterPickButton(QWidget* parent) : QToolButton(parent)
{
    InitControlIcons();
    setStyleSheet(QStringLiteral("QToolButton{ border: 0px;}"));
    setAutoRaise(true);
    setIconSize(QSize(17, 17));
    ShowIdleIcons();
    connect(this, &QToolButton::clicked, this, &CenterPickButton::GetPosition);
}

CenterPickButton::~CenterPickButton()
{
    // Override cursors stack up application-wide, so a cross pushed by a pick still under way
    // would outlive the button unless it is popped here.
    if (picking_)
        QApplication::restoreOverrideCursor();
}

void CenterPickButton::ShowIdleIcons()
{
    QIcon icon(QStringLiteral(":/icons/vignette_center.png"));
    icon.addFile(QStringLiteral(":/icons/vignette_hover.png"), QSize(), QIcon::Active);
    setIcon(icon);
}

void CenterPickButton::GetPosition()
{
    emit ChangeShowOriginal(true);
    picking_ = true;
    setIcon(QIcon(QStringLiteral(":/icons/vignette_reset.png")));
    QApplication::setOverrideCursor(Qt::CrossCursor);
    // Saving comes before the reset: the reset reports "0.5 0.5", and a later save could pick up
    // that value instead of the old centre.
    emit SaveLastValue();
    emit resetToDefaultPosition(false);
    qApp->installEventFilter(this);
}

bool CenterPickButton::eventFilter(QObject* watched, QEvent* event)
{
    if (!picking_)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Swallowed, so that a button under the pointer is not clicked by the gesture that ends the
    // pick.
    case QEvent::MouseButtonDblClick:
        return true;
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (WidgetUnderPointer(watched, mouse) == this)
            emit resetToDefaultPosition(false);
        else
            emit positionSelected(mouse->globalPosition().toPoint(), false);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The pick's state is cleared before the signals go out, so a receiver that asks
        // IsPicking() or runs events of its own no longer meets the filter.
        qApp->removeEventFilter(this);
        picking_ = false;
        ShowIdleIcons();
        QApplication::restoreOverrideCursor();
        emit ChangeShowOriginal(false);
        QWidget* target = WidgetUnderPointer(watched, mouse);
        if (target == this)
            emit resetToDefaultPosition(true);
        else if (IsGraphicsViewport(target))
            emit positionSelected(mouse->globalPosition().toPoint(), true);
        else
            emit RestoreLastValue(); // released away from the picture: nothing chosen
        return true;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------- VignetteCenterControl

VignetteCenterControl::VignetteCenterControl(int key, IControlWindow* window, const QString& label,
                                             const QString& toolTip, int labelWidth)
    : window_(window), key_(key), button_(new CenterPickButton(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignHCenter);
    auto* text = new QLabel(label, this);
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    text->setToolTip(toolTip);
    if (labelWidth != 0)
        text->setFixedWidth(labelWidth);
    button_->setToolTip(toolTip);
    layout->addWidget(text);
    layout->addWidget(button_);
    connect(button_, &CenterPickButton::positionSelected, this, &VignetteCenterControl::setPosition);
    connect(button_, &CenterPickButton::resetToDefaultPosition, this, &VignetteCenterControl::setDefaultPosition);
    connect(button_, &CenterPickButton::SaveLastValue, this, &VignetteCenterControl::saveLastValue);
    connect(button_, &CenterPickButton::RestoreLastValue, this, &VignetteCenterControl::restoreLastValue);
}

void VignetteCenterControl::SetValueWithKey(int key, QVariant val)
{
    if (key != key_)
        return;
    const QStringList parts = val.toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Any other number of parts falls back to the middle, while a part that is no number reads as
    // 0: "x 0.4" gives 0 and 0.4.
    if (parts.size() == 2) {
        centerX_ = parts[0].toFloat();
        centerY_ = parts[1].toFloat();
    }
    else {
        centerX_ = centerY_ = 0.5f;
    }
}

QString VignetteCenterControl::ValueAt(QPoint globalPosition) const
{
    QGraphicsView* view = window_ ? window_->GetPreviewView() : nullptr;
    QGraphicsScene* scene = window_ ? window_->GetPreviewScene() : nullptr;
    if (!view || !scene)
        return QString();
    const QRectF r = scene->sceneRect();
    if (r.width() <= 0 || r.height() <= 0)
        return QString();
    const QPointF p = view->mapToScene(view->viewport()->mapFromGlobal(globalPosition));
    // A third of the image is added on each side: for 300 x 200 the area runs from -100 to 400 and
    // from about -66.7 to 266.7, so y = 280 is refused.
    const QRectF grown(r.x() - r.width() / 3, r.y() - r.height() / 3, 5 * r.width() / 3, 5 * r.height() / 3);
    if (p.x() < grown.left() || p.x() > grown.right() || p.y() < grown.top() || p.y() > grown.bottom())
        return QString();
    return Fraction(p.x() / r.width()) + QLatin1Char(' ') + Fraction(p.y() / r.height());
}

void VignetteCenterControl::setPosition(QPoint pos, bool set_value)
{
    const QString value = ValueAt(pos);
    if (value.isNull())
        return;
    emit ValueChanged(key_, QVariant(value));
    if (set_value)
        emit AddUndoStep();
}

void VignetteCenterControl::setDefaultPosition(bool set_value)
{
    emit ValueChanged(key_, QVariant(QStringLiteral("0.5 0.5")));
    if (set_value)
        emit AddUndoStep();
}

void VignetteCenterControl::saveLastValue()
{
    // Read from the filter rather than from centerX_ and centerY_, which change on a push alone;
    // with no filter the text is empty and restoreLastValue() then reports nothing.
    IGeneralFilter* facade = GetGeneralFilterInstance();
    saved_ = facade ? facade->GetParameters().value(key_).toString() : QString();
}

void VignetteCenterControl::restoreLastValue()
{
    if (!saved_.isEmpty())
        emit ValueChanged(key_, QVariant(saved_));
}

void VignetteCenterControl::onChangeShowOriginal(bool val)
{
    emit ChangeShowOriginal(val);
}
