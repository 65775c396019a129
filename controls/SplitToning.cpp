/*
 * Keeps the position, strength and colour text of two inks and redraws a preview strip when one of
 * them changes. Mouse events on the handles are caught by eventFilter, which moves the position at
 * once but reports it through a short timer, while the sliders and colour fields report through
 * resendValueChanged. Values from outside enter by SetValueWithKey. Each of these routes ends in
 * UpdateGradient, which renders into a pixel buffer that the bar's image shares.
 */
#include "controls/SplitToning.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "controls/ColorControls.h"
#include "controls/Sliders.h"
#include "effects/ToningRamp.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "imaging/KLColor.h"

namespace {

constexpr int kBandLeft = 10;
constexpr int kBandTop = 30;
constexpr int kBandMargin = 20; // left 10 + right 10
// A band of fewer pixels has no ramp to show (a ramp needs black and white ends).
constexpr int kNarrowestBand = 2;

QRegion MaskOf(const QString& path)
{
    // The region is made from the picture's alpha channel, so the transparent parts of a handle
    // neither paint nor take clicks.
    const QImage mask(path);
    return QRegion(QBitmap::fromImage(mask.createAlphaMask()));
}

} // namespace

// ---------------------------------------------------------------- SplitToningBar

SplitToningBar::SplitToningBar(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(55);
    setMaximumHeight(60);
    setToolTip(tr("The color tone of the image in relation to the image brightness.") + QLatin1Char('\n') +
               tr("Click a color stop to change the color and amount at that position;") + QLatin1Char('\n') +
               tr("move the position to put the color tone in the shadows (left) or highlights (right)."));
}

void SplitToningBar::SetImage(const QImage& image)
{
    image_ = image;
    update();
}

void SplitToningBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The one-row image is stretched over this rectangle. At a width of 200 it starts at x = 10
    // and is 180 wide, so its last column is 189, the same as width - 11 in the outline below.
    const QRect band(kBandLeft, kBandTop, width() - kBandMargin, height() - 40);
    if (!image_.isNull() && band.width() > 0)
        painter.drawImage(band, image_);
    painter.setPen(Qt::black);
    painter.drawRect(QRect(QPoint(kBandLeft, kBandTop), QPoint(width() - 11, height() - 11)));
}

// ---------------------------------------------------------------- Handles

Handles::Handles(QWidget* parent) : QWidget(parent)
{
    InitControlIcons();
    const QSize size = QImage(QStringLiteral(":/icons/ink.png")).size();
    setFixedSize(size.isValid() ? size : QSize(21, 21));
    setToolTip(tr("Click on one of the two ink cartridges to change color and strength. Click and drag to change "
                  "position."));
    SetSelected(false);
}

void Handles::SetSelected(bool selected)
{
    selected_ = selected;
    const QString mask = selected ? QStringLiteral(":/icons/ink_selected-mask.png") : QStringLiteral(":/icons/ink-mask.png");
    // Mask and picture change together, because the selected cartridge has a shape file of its
    // own.
    setMask(MaskOf(mask));
    image_ = QImage(selected ? QStringLiteral(":/icons/ink_selected.png") : QStringLiteral(":/icons/ink.png"));
    update();
}

void Handles::SetInkColor(const QColor& color)
{
    ink_ = color;
    update();
}

void Handles::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The colour goes down first and shows where the picture is transparent. Until SetInkColor has
    // supplied a valid colour the ink is black.
    painter.fillRect(rect(), ink_.isValid() ? ink_ : QColor(Qt::black));
    painter.drawImage(0, 0, image_);
}

// ---------------------------------------------------------------- SplitToning

SplitToning::SplitToning()
    : keys_{Key::BW1s, Key::BW1c, Key::BW1p, Key::BW2s, Key::BW2c, Key::BW2p},
      bar_(new SplitToningBar(this)),
      colour1_(QStringLiteral("RGB: 0 0 0")),
      colour2_(QStringLiteral("RGB: 0 0 0"))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(bar_);
    // The handles are children of the bar, so their places are in bar coordinates and they are
    // drawn above the band.
    handle1_ = new Handles(bar_);
    handle2_ = new Handles(bar_);
    handle1_->installEventFilter(this);
    handle2_->installEventFilter(this);
    const int labelWidth = WidestText(this, {tr("Color 1"), tr("Color 2"), tr("Strength")});
    strength1Slider_ = new IntSliderControl(Key::BW1s, tr("Strength"), tr("Amount of the first color to use"), 0, 100,
                                            labelWidth);
    colour1Control_ = new DynamicColorControl(Key::BW1c, tr("Color 1"), tr("The first color tone"), labelWidth);
    strength2Slider_ = new IntSliderControl(Key::BW2s, tr("Strength"), tr("Amount of the second color to use"), 0, 100,
                                            labelWidth);
    colour2Control_ = new DynamicColorControl(Key::BW2c, tr("Color 2"), tr("The second color tone"), labelWidth);
    colour2Control_->hide();
    strength2Slider_->hide();
    handle2_->SetSelected(false);
    handle1_->SetSelected(true);
    for (ParameterControl* sub : {static_cast<ParameterControl*>(strength1Slider_),
                                  static_cast<ParameterControl*>(colour1Control_),
                                  static_cast<ParameterControl*>(strength2Slider_),
                                  static_cast<ParameterControl*>(colour2Control_)}) {
        connect(sub, &ParameterControl::ValueChanged, this, &SplitToning::resendValueChanged);
        // The string form looks the signal up by name in the object's real class at run time, so
        // one loop over base pointers serves both kinds of control.
        connect(sub, SIGNAL(AddUndoStep()), this, SLOT(SendUndoStep()));
    }
    layout->addWidget(colour1Control_);
    layout->addWidget(strength1Slider_);
    layout->addWidget(colour2Control_);
    layout->addWidget(strength2Slider_);
    layout->setContentsMargins(0, 0, 0, 0);
    // Position reports follow the mouse moves that made them, on the next turn after 1
    // ms; moves in between report once, with the position current then.
    for (QTimer* timer : {&report1_, &report2_}) {
        timer->setSingleShot(true);
        timer->setInterval(1);
    }
    connect(&report1_, &QTimer::timeout, this, &SplitToning::emitInk1Pos);
    connect(&report2_, &QTimer::timeout, this, &SplitToning::emitInk2Pos);
}

int SplitToning::BandWidth() const
{
    return bar_->width() - kBandMargin;
}

int SplitToning::PositionAt(int barX) const
{
    const int n = BandWidth();
    if (n < kNarrowestBand)
        return -1;
    // With a band of 180 pixels, bar x 100 gives 90 * 100 / 180 = 50. An x left of the band gives
    // a negative number and becomes 0, so a drag past the end stays at the end and cannot be taken
    // for the -1 above.
    return std::clamp(int((barX - kBandLeft) * 100.0 / n), 0, 100);
}

void SplitToning::PlaceHandles()
{
    const int n = BandWidth();
    const int y = kBandTop - handle1_->height();
    const int positions[2] = {position1_, position2_};
    Handles* handles[2] = {handle1_, handle2_};
    for (int i = 0; i < 2; ++i) {
        // The reverse of PositionAt, with the handle centred on the result: position 50 on a band
        // of 180 gives 90 + 10 = 100, and a handle 21 wide starts at 100 - 10 = 90.
        const int x = int(positions[i] * n / 100.0 + kBandLeft) - handles[i]->width() / 2;
        handles[i]->move(x, y);
    }
}

void SplitToning::showEvent(QShowEvent* event)
{
    ParameterControl::showEvent(event);
    // Handle places are pixels worked out from the bar's width, so they are taken again when the
    // control appears.
    PlaceHandles();
}

void SplitToning::UpdateGradient()
{
    const int n = BandWidth();
    if (n < kNarrowestBand) {
        bar_->SetImage(QImage());
        return;
    }
    if (n != gradientWidth_ || !gradient_) {
        gradient_ = std::make_shared<std::vector<unsigned char>>(size_t(3 * n));
        gradientWidth_ = n;
        // The image wraps the buffer without copying it, so Render changes what the bar shows and
        // the buffer must live as long as the image. A new buffer therefore needs a new image
        // before the next paint. The row length is given because rows are packed: 181 pixels take
        // 543 bytes, not the 544 that QImage would assume from its four-byte alignment.
        bar_->SetImage(QImage(gradient_->data(), n, 1, 3 * n, QImage::Format_RGB888));
    }
    IGeneralFilter* facade = GetGeneralFilterInstance();
    const int mode = facade ? facade->GetParameters().value(Key::FiMO).toInt() : 0;
    ramp_.Render(mode == Code::v4cf, position1_, position2_, strength1_, strength2_, colour1_, colour2_, n,
                 gradient_->data());
    bar_->update();
}

void SplitToning::SelectInk(int ink)
{
    colour1Control_->setVisible(ink == 1);
    strength1Slider_->setVisible(ink == 1);
    colour2Control_->setVisible(ink == 2);
    strength2Slider_->setVisible(ink == 2);
    handle1_->SetSelected(ink == 1);
    handle2_->SetSelected(ink == 2);
}

void SplitToning::ReportPendingPositions()
{
    // A position that the timer has already reported has its flag cleared and is not sent again.
    if (pending1_)
        emitInk1Pos();
    if (pending2_)
        emitInk2Pos();
}

bool SplitToning::eventFilter(QObject* watched, QEvent* event)
{
    // The handles have no mouse code of their own. Returning true below keeps the mouse events
    // from them; returning false lets the rest, such as painting, go through.
    if (watched != handle1_ && watched != handle2_)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const int ink = watched == handle1_ ? 1 : 2;
        SelectInk(ink);
        (ink == 1 ? dragging1_ : dragging2_) = true;
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint local = mouse->position().toPoint();
        bool moved = false;
        if (dragging1_) {
            // The event's point is relative to the handle, which itself moves during the drag, so
            // it is mapped to the bar before it can be read as a position.
            const int p = PositionAt(handle1_->mapTo(bar_, local).x());
            if (p >= 0) {
                position1_ = p;
                pending1_ = true;
                // A running timer is left alone. Restarting it at each move would put the report
                // off for as long as the mouse keeps moving.
                if (!report1_.isActive())
                    report1_.start();
                moved = true;
            }
        }
        if (dragging2_) {
            const int p = PositionAt(handle2_->mapTo(bar_, local).x());
            if (p >= 0) {
                position2_ = p;
                pending2_ = true;
                if (!report2_.isActive())
                    report2_.start();
                moved = true;
            }
        }
        if (moved) {
            PlaceHandles();
            UpdateGradient();
        }
        return true;
    }
    case QEvent::MouseButtonRelease:
        dragging1_ = dragging2_ = false;
        // The gesture's last position reaches the model before its undo step.
        ReportPendingPositions();
        emit AddUndoStep();
        return true;
    default:
        return false;
    }
}

void SplitToning::emitInk1Pos()
{
    // Called by the timer or early by ReportPendingPositions. Clearing the flag and stopping the
    // timer first keeps an early report from being followed by a second one.
    pending1_ = false;
    report1_.stop();
    emit ValueChanged(Key::BW1p, QVariant(position1_));
    update();
}

void SplitToning::emitInk2Pos()
{
    pending2_ = false;
    report2_.stop();
    emit ValueChanged(Key::BW2p, QVariant(position2_));
    update();
}

void SplitToning::SetInkColorText(int ink, const QString& text)
{
    (ink == 1 ? colour1_ : colour2_) = text;
    // The text itself is kept for the renderer; the parsed colour serves only to tint the handle.
    KLColor color;
    color.FromString(text);
    Handle(ink)->SetInkColor(color.ToQColor());
}

void SplitToning::SetValueWithKey(int key, QVariant val)
{
    if (!keys_.contains(key))
        return;
    strength1Slider_->SetValueWithKey(key, val);
    strength2Slider_->SetValueWithKey(key, val);
    colour1Control_->SetValueWithKey(key, val);
    colour2Control_->SetValueWithKey(key, val);
    // The positions have no sub-control, so they are stored here. The number is taken as it comes,
    // without the clamping that PositionAt applies to the mouse.
    if (key == Key::BW1p || key == Key::BW2p) {
        (key == Key::BW1p ? position1_ : position2_) = val.toInt();
        PlaceHandles();
    }
    StoreInkValue(key, val);
    UpdateGradient();
}

void SplitToning::StoreInkValue(int key, const QVariant& val)
{
    switch (key) {
    case Key::BW1s:
        strength1_ = val.toInt();
        break;
    case Key::BW2s:
        strength2_ = val.toInt();
        break;
    case Key::BW1c:
        SetInkColorText(1, val.toString());
        break;
    case Key::BW2c:
        SetInkColorText(2, val.toString());
        break;
    // Position keys end here without effect, since SetValueWithKey has already stored them.
    default:
        break;
    }
}

void SplitToning::resendValueChanged(int key, QVariant val)
{
    // Sent before the value is stored, so a listener that asks Strength or ColorText during the
    // signal still gets the old value unless it has set the new one itself.
    emit ValueChanged(key, val);
    StoreInkValue(key, val);
    UpdateGradient();
}

void SplitToning::SendUndoStep()
{
    emit AddUndoStep();
}
