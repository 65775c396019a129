/*
 * Two colour controls and the widgets they are built from. In both, a user action updates the
 * patch first and then leaves as ValueChanged with the colour as text, while a value pushed in
 * through SetValueWithKey only updates the display and emits nothing. AddUndoStep follows a
 * finished choice, not the live colours of the dialog or the eyedropper's preview. The
 * ColorControl objects share one colour history, which the first of them loads and the last one
 * releases, so the history may only be used while such a control lives.
 */
#include "controls/ColorControls.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QVBoxLayout>

#include "controls/ScreenSampler.h"
#include "filter/ApplicationInfo.h"
#include "filter/IGeneralFilter.h"
#include "hostlink/IHostAdapter.h"
#include "platform/prompt/Prompt.h"

bool ColorDialogOpen = false;

namespace {

// Null when there is no filter instance, so callers test the result before they use it.
IHostAdapter* Host()
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    return facade ? facade->GetHostAdapter() : nullptr;
}

// Created by the first ColorControl and reset when g_colorControls falls back to zero. This is the
// only owner, so the reset runs the destructor, which saves the entries.
std::shared_ptr<ColorHistory> g_history;
int g_colorControls = 0;

} // namespace

// ---------------------------------------------------------------- HueSlider

HueSlider::HueSlider(QWidget* parent) : CustomSlider(parent), strip_(360, 1, QImage::Format_RGB32)
{
    FillStrip(255, 255);
}

// Rewrites all 360 pixels, one column for each hue, so a column index is also a slider value.
// Needed when saturation or value changes; a change of hue alone leaves the strip valid.
void HueSlider::FillStrip(int saturation, int value)
{
    saturation_ = saturation;
    value_ = value;
    QRgb* line = reinterpret_cast<QRgb*>(strip_.scanLine(0));
    for (int h = 0; h < 360; ++h)
        line[h] = QColor::fromHsv(h, saturation, value, 255).rgb();
    update();
}

// Draws the strip first and the slider over it. The inner scope ends the first painter before the
// second begins, since a widget can have only one active painter at a time.
void HueSlider::paintEvent(QPaintEvent*)
{
    {
        QPainter painter(this);
        const int w = width();
        const int h = height();
        // The strip covers the band from about 20% to 40% of the height. With h = 20, top is 4 and
        // the band is 20 - 12 - 4 = 4 pixels high.
        const int top = int(0.2 * h);
        painter.drawImage(QRect(0, top, w, h - int(0.6 * h) - top), strip_, QRect(0, 0, 360, 1));
    }
    QPainter painter(this);
    PaintSlider(painter);
}

// ---------------------------------------------------------------- ColorPatch

ColorPatch::ColorPatch(QWidget* parent) : QWidget(parent)
{
    setFixedSize(32, 24);
}

void ColorPatch::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pressed_ = true;
}

void ColorPatch::mouseReleaseEvent(QMouseEvent* event)
{
    // Clicked may run a dialog with its own event loop, during which more mouse events can reach
    // this patch. busy_ keeps such a click from opening a second dialog on top of the first.
    if (event->button() == Qt::LeftButton && pressed_ && !busy_) {
        busy_ = true;
        Clicked();
        busy_ = false;
    }
    pressed_ = false;
}

void ColorPatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool enabled = isEnabled();
    painter.setPen(enabled ? QColor(Qt::black) : QColor(Qt::lightGray));
    // A one-pixel pen draws an outline one pixel larger than the rectangle, hence the -2: at 32 x
    // 24 the frame runs over columns 0..31 and rows 0..23. The fill below covers columns 2..29 and
    // rows 2..21.
    painter.drawRect(QRect(QPoint(0, 0), QPoint(width() - 2, height() - 2)));
    const QColor color = ShownColor();
    if (enabled && color.isValid())
        painter.fillRect(QRect(QPoint(2, 2), QPoint(width() - 3, height() - 3)), color);
}

// ---------------------------------------------------------------- ColorBar

void ColorBar::SetColor(const QColor& color)
{
    color_ = color;
    update();
}

// Runs the dialog modally. While it is open, each colour tried passes through currentColorChanged
// and is reported with Accepted false.
void ColorBar::Clicked()
{
    const QColor before = color_;
    QColorDialog dialog(color_);
    dialog.setObjectName(QStringLiteral("ColorBarDialog"));
    connect(&dialog, &QColorDialog::currentColorChanged, this, &ColorBar::currentColorChanged);
    ColorDialogOpen = true;
    const bool accepted = Prompt().RunDialog(dialog) == QDialog::Accepted;
    ColorDialogOpen = false;
    // After a cancel the colour from before the dialog is restored and reported with Accepted
    // false, so the listener takes back the live colours without recording an undo step.
    color_ = accepted ? dialog.currentColor() : before;
    emit colorChanged(color_, accepted);
    update();
}

void ColorBar::currentColorChanged(const QColor& _color)
{
    color_ = _color;
    update();
    emit colorChanged(_color, false);
}

// ---------------------------------------------------------------- DynamicColorControl

DynamicColorControl::DynamicColorControl(int key, const QString& label, const QString& toolTip, int labelWidth)
    : key_(key), label_(new QLabel(label, this)), slider_(new HueSlider(this)), patch_(new ColorBar(this))
{
    setToolTip(toolTip);
    slider_->setRange(0, 359);
    connect(slider_, &QSlider::valueChanged, this, &DynamicColorControl::hueChanged);
    connect(slider_, &CustomSlider::AddUndoStep, this, &DynamicColorControl::SendUndoStep);
    connect(patch_, &ColorBar::colorChanged, this, &DynamicColorControl::colorInDialogChanged);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(1);
    auto* row = new QHBoxLayout;
    // With a width, the label stands right-aligned in a fixed column beside the slider; with 0 it
    // gets a line of its own above it.
    if (labelWidth != 0) {
        label_->setMinimumWidth(labelWidth);
        label_->setMaximumWidth(labelWidth);
        label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(label_);
        row->addSpacing(4);
    }
    else {
        outer->addWidget(label_);
    }
    row->addWidget(slider_);
    row->addSpacing(4);
    row->addWidget(patch_);
    outer->addLayout(row);
}

// Signals are blocked because setValue would otherwise run hueChanged, which would recompute the
// colour from the hue and report it again. A grey has hue -1, which the slider's range turns into
// 0.
void DynamicColorControl::ShowOnSlider(const QColor& color)
{
    const QSignalBlocker blocker(slider_);
    slider_->setValue(color.hsvHue());
    slider_->FillStrip(color.hsvSaturation(), color.value());
}

void DynamicColorControl::SetValueWithKey(int key, QVariant val)
{
    if (key != key_)
        return;
    KLColor color;
    color.FromString(val.toString());
    const QColor shown = color.ToQColor();
    patch_->SetColor(shown);
    ShowOnSlider(shown);
}

// Takes only the hue from the slider and keeps the saturation and value of the patch. Example:
// with the patch at 255 0 0 (hue 0, both others 255), moving to 120 gives 0 255 0. The strip needs
// no refill, as its saturation and value stay the same.
void DynamicColorControl::hueChanged(int newHue)
{
    const QColor hsv = patch_->Color().toHsv();
    const QColor next = QColor::fromHsv(newHue, hsv.hsvSaturation(), hsv.value(), 255).toRgb();
    patch_->SetColor(next);
    emit ValueChanged(key_, QVariant(FromQColor(next).ToString()));
}

// The patch already holds the colour when it emits, so only the slider has to follow.
void DynamicColorControl::colorInDialogChanged(QColor newColor, bool Accepted)
{
    ShowOnSlider(newColor);
    emit ValueChanged(key_, QVariant(FromQColor(newColor).ToString()));
    if (Accepted)
        emit AddUndoStep();
}

void DynamicColorControl::SendUndoStep()
{
    emit AddUndoStep();
}

// ---------------------------------------------------------------- ColorHistory

ColorHistory::ColorHistory() = default;

ColorHistory::~ColorHistory()
{
    Save();
}

void ColorHistory::AddColor(const KLColor& color)
{
    // Goes from the end down so that each entry is copied before it is overwritten. Adding G to A
    // B C D E F gives G A B C D E; F drops out, and a colour already present is not merged.
    for (int i = 5; i > 0; --i)
        entries_[i] = entries_[i - 1];
    entries_[0] = color;
}

void ColorHistory::Load()
{
    EnsureApplicationIdentity();
    QSettings settings;
    settings.beginGroup(QStringLiteral("ColorHistory"));
    for (int i = 0; i < 6; ++i) {
        // Each entry starts again from a default KLColor, so nothing of its former content remains
        // when the text is parsed.
        entries_[i] = KLColor();
        entries_[i].FromString(settings.value(QString::number(i), QString()).toString());
    }
}

void ColorHistory::Save() const
{
    EnsureApplicationIdentity();
    QSettings settings;
    settings.beginGroup(QStringLiteral("ColorHistory"));
    for (int i = 0; i < 6; ++i)
        settings.setValue(QString::number(i), entries_[i].ToString());
}

ColorHistory* ColorHistory::Shared()
{
    return g_history.get();
}

// ---------------------------------------------------------------- ColorControlSwatch

void ColorControlSwatch::SetColor(const KLColor& color)
{
    color_ = color;
    update();
}

void ColorControlSwatch::Clicked()
{
    IHostAdapter* host = Host();
    if (!host)
        return;
    // The host works on copies, so a pick that doesn't finish leaves the swatch as it was and
    // emits nothing.
    int space = color_.space;
    short components[4] = {color_.components[0], color_.components[1], color_.components[2], color_.components[3]};
    if (host->PickColor(space, components).IsDone()) {
        color_ = KLColor(KLColorSpace(space), components[0], components[1], components[2], components[3]);
        emit ColorPicked(color_);
        update();
    }
}

// ---------------------------------------------------------------- ColorControl

ColorControl::ColorControl(int key, const QString& label, const QString& toolTip, bool offerEyedropper)
    : key_(key), label_(nullptr), swatch_(nullptr), button_(nullptr), offerEyedropper_(offerEyedropper)
{
    InitControlIcons();
    ++g_colorControls;
    // This must come before BuildColorMenu below, which reads the history entries for its icons.
    if (!g_history) {
        g_history = std::make_shared<ColorHistory>();
        g_history->Load();
        // The history is kept when the program ends, whether or not controls still
        // live then; once per process.
        static const bool hooked = [] {
            if (QCoreApplication* app = QCoreApplication::instance()) {
                QObject::connect(app, &QCoreApplication::aboutToQuit, [] {
                    if (g_history)
                        g_history->Save();
                });
                return true;
            }
            return false;
        }();
        (void)hooked;
    }
    white_ = KLColor(255, 255, 255);
    black_ = KLColor(0, 0, 0);
    // The host's two colours are read once, here, and the menu entries keep using these copies for
    // the life of the control. Without a host the members keep their default colours.
    if (IHostAdapter* host = Host()) {
        int space = 0;
        short c[4] = {foreground_.components[0], foreground_.components[1], foreground_.components[2], 0};
        host->GetForegroundColor(space, c);
        foreground_ = KLColor(KLColorSpace(space), c[0], c[1], c[2], c[3]);
        space = 0;
        short d[4] = {background_.components[0], background_.components[1], background_.components[2], 0};
        host->GetBackgroundColor(space, d);
        background_ = KLColor(KLColorSpace(space), d[0], d[1], d[2], d[3]);
    }
    setToolTip(toolTip);
    label_ = new QLabel(label, this);
    swatch_ = new ColorControlSwatch(this);
    connect(swatch_, &ColorControlSwatch::ColorPicked, this, &ColorControl::SwatchColorPicked);
    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("colorControlButton"));
    button_->setIcon(QIcon(QStringLiteral(":/icons/color_picker_menu_16_normal.png")));
    button_->setMenu(BuildColorMenu());
    button_->setPopupMode(QToolButton::InstantPopup);
    button_->setStyleSheet(QStringLiteral("QToolButton#colorControlButton {padding-left:9px;padding-right:11px;"
                                          "padding-top:3px;padding-bottom:3px;}"));
    // Lets eventFilter rebuild the menu when the button is pressed, before the button opens it.
    button_->installEventFilter(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_);
    layout->addWidget(swatch_);
    layout->addWidget(button_);
    layout->setAlignment(Qt::AlignLeft);
    connect(this, &ColorControl::colorSelected, this, &ColorControl::EyeDropperColorSelected);
}

ColorControl::~ColorControl()
{
    // A control destroyed in the middle of a pick still has to take its filter off the application
    // and give back the override cursor.
    if (picking_)
        EndPick();
    if (--g_colorControls == 0)
        g_history.reset();
    // The menu has no parent and the button doesn't take ownership of it, so it is deleted here.
    delete menu_;
}

KLColor ColorControl::GetColor() const
{
    return swatch_->Color();
}

QIcon ColorControl::ColorIcon(const KLColor& color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::black);
    QPainter painter(&pixmap);
    // Leaves a black frame one pixel wide; the colour from 3 to 12 then leaves a white ring two
    // pixels wide.
    painter.fillRect(QRect(1, 1, 14, 14), Qt::white);
    painter.fillRect(QRect(3, 3, 10, 10), color.ToQColor());
    return QIcon(pixmap);
}

// Makes the new menu current before the old one is scheduled for deletion, and points
// historyActions_ at the new actions, so RefreshHistoryIcons never touches those of the old menu.
QMenu* ColorControl::BuildColorMenu()
{
    QMenu* previous = menu_;
    menu_ = new QMenu;
    if (offerEyedropper_) {
        QAction* eyedropper =
            menu_->addAction(QIcon(QStringLiteral(":/icons/eyedropper_16_normal.png")), tr("Eyedropper"));
        connect(eyedropper, &QAction::triggered, this, &ColorControl::EyedropperSelected);
    }
    menu_->addSeparator();
    connect(menu_->addAction(ColorIcon(foreground_), tr("Foreground Color")), &QAction::triggered, this,
            &ColorControl::ForegroundSelected);
    connect(menu_->addAction(ColorIcon(background_), tr("Background Color")), &QAction::triggered, this,
            &ColorControl::BackgroundSelected);
    menu_->addSeparator();
    connect(menu_->addAction(ColorIcon(black_), tr("Black")), &QAction::triggered, this, &ColorControl::BlackSelected);
    connect(menu_->addAction(ColorIcon(white_), tr("White")), &QAction::triggered, this, &ColorControl::WhiteSelected);
    menu_->addSeparator();
    for (int i = 0; i < 6; ++i) {
        QAction* action = menu_->addAction(ColorIcon(g_history->Entry(i)), tr("History %1").arg(i));
        // The index travels with the action, which lets ColorHistorySelected serve all six
        // entries.
        action->setData(i);
        connect(action, &QAction::triggered, this, &ColorControl::ColorHistorySelected);
        historyActions_[i] = action;
    }
    if (previous) {
        // The old menu may be the one whose press is being handled: gone on the next turn.
        previous->deleteLater();
    }
    return menu_;
}

// Updates this control's menu only. Other controls show the new history when their button is
// pressed and their menu is rebuilt.
void ColorControl::RefreshHistoryIcons()
{
    for (int i = 0; i < 6; ++i) {
        if (historyActions_[i])
            historyActions_[i]->setIcon(ColorIcon(g_history->Entry(i)));
    }
}

void ColorControl::SetValueWithKey(int key, QVariant val)
{
    if (key != key_)
        return;
    KLColor color;
    color.FromString(val.toString());
    swatch_->SetColor(color);
}

// The common end of every choice: the value goes out before the undo step, so a listener has the
// new colour when it records the step. It doesn't touch the history; the swatch and eyedropper
// paths add to that themselves.
void ColorControl::Apply(const KLColor& color)
{
    swatch_->SetColor(color);
    emit ValueChanged(key_, QVariant(color.ToString()));
    emit AddUndoStep();
}

void ColorControl::SwatchColorPicked(KLColor color)
{
    Apply(color);
    g_history->AddColor(color);
    RefreshHistoryIcons();
}

void ColorControl::EyeDropperColorSelected(QRgb color)
{
    Apply(KLColor(static_cast<unsigned char>(qRed(color)), static_cast<unsigned char>(qGreen(color)),
                  static_cast<unsigned char>(qBlue(color))));
}

void ColorControl::ForegroundSelected()
{
    Apply(foreground_);
}

void ColorControl::BackgroundSelected()
{
    Apply(background_);
}

void ColorControl::WhiteSelected()
{
    Apply(white_);
}

void ColorControl::BlackSelected()
{
    Apply(black_);
}

void ColorControl::ColorHistorySelected()
{
    // Null when the slot wasn't triggered by an action's signal; there is then no index to read.
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const int i = action->data().toInt();
    if (i >= 0 && i < 6)
        Apply(g_history->Entry(i));
}

// Remembers the present colour for a failed sample, then filters the events of the whole
// application, since during the pick the pointer is usually over other widgets. EndPick must undo
// both the filter and the cursor exactly once.
void ColorControl::EyedropperSelected()
{
    pickStart_ = swatch_->Color();
    picking_ = true;
    qApp->installEventFilter(this);
    QApplication::setOverrideCursor(QCursor(QPixmap(QStringLiteral(":/icons/eyedropper_16_normal.png")), 0, 15));
}

void ColorControl::EndPick()
{
    qApp->removeEventFilter(this);
    picking_ = false;
    // Override cursors form a stack, so this pops the one pushed by EyedropperSelected.
    QApplication::restoreOverrideCursor();
}

// Serves two installations: on the button for the control's whole life, and on the application
// during a pick. The button's press is therefore handled before picking_ is tested.
bool ColorControl::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (qobject_cast<QToolButton*>(watched) && type == QEvent::MouseButtonPress) {
        // Rebuilt at each press so that colours added by other controls appear. Returning false
        // lets the button go on and open the new menu.
        if (watched == button_)
            button_->setMenu(BuildColorMenu());
        return false;
    }
    if (!picking_)
        return false;
    switch (type) {
    case QEvent::MouseButtonRelease: {
        // The pick ends before the colour is announced, so listeners run with the normal cursor
        // and without the filter. The emit reaches EyeDropperColorSelected, which applies the
        // colour; only then does it enter the history.
        const std::optional<QRgb> rgb = SampleScreen(QCursor::pos());
        EndPick();
        if (rgb) {
            emit colorSelected(*rgb);
            g_history->AddColor(FromQColor(QColor::fromRgb(*rgb)));
            RefreshHistoryIcons();
        }
        else {
            // No colour to be had: the swatch shows the colour it had before the pick.
            swatch_->SetColor(pickStart_);
        }
        return true;
    }
    case QEvent::MouseMove:
        // Preview only: the swatch follows the pointer, but no value is reported until the
        // release. A failed sample keeps the last colour shown.
        if (const std::optional<QRgb> rgb = SampleScreen(QCursor::pos())) {
            swatch_->SetColor(FromQColor(QColor::fromRgb(*rgb)));
        }
        return true;
    // Swallowed so that the widget under the pointer doesn't react to the click that picks the
    // colour.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        return false;
    }
}
