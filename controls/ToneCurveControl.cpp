/*
 * Edits tone curves for up to four channels, all held in curves_, which the canvas, the sliders
 * and the eyedroppers change and the number fields reach through the canvas. The sliders hold no
 * state that counts: UpdateSlidersFromValues derives them from the curve of the current channel.
 * An edit goes into curves_ first, then out as text through ValueChanged, and AddUndoStep follows,
 * so a listener has the new curve before it records the step. Values from outside enter by
 * SetValueWithKey, and whole sets go to and from XML files by Save and Load.
 */
#include "controls/ToneCurveControl.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>

#include "controls/CurveCanvas.h"
#include "controls/ScreenSampler.h"
#include "controls/Sliders.h"
#include "controls/SpinBoxes.h"
#include "filter/FileSave.h"
#include "filter/ParameterKeys.h"
#include "imaging/KLColor.h"
#include "platform/prompt/Prompt.h"

namespace {

// Indexed by the row in the channel list, so the order must match the items added there. The texts
// are only drawn here; they do not bind any keys.
const char* const kShortcuts[kToneCurveChannels] = {"Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5"};

int SliderPosition(float value)
{
    // Rounds to the nearest step, halves upward: 0.125 gives 13 and -0.125 gives -12. A plain cast
    // would drop a step when a float falls just short of a whole number.
    return int(std::floor(100.0f * value + 0.5f));
}

} // namespace

// ---------------------------------------------------------------- ChannelItemDelegate

void ChannelItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QItemDelegate::paint(painter, option, index);
    const int row = index.row();
    const QString shortcut =
        row >= 0 && row < kToneCurveChannels ? QCoreApplication::translate("ToneCurveControl", kShortcuts[row]) : QString();
    // The painter is shared with the other rows, so the pen is put back afterwards.
    painter->save();
    painter->setPen(option.state & QStyle::State_Selected ? option.palette.highlightedText().color()
                                                          : option.palette.text().color());
    painter->drawText(option.rect.adjusted(0, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter, shortcut);
    painter->restore();
}

// ---------------------------------------------------------------- ColorPickButton

ColorPickButton::ColorPickButton(QWidget* parent, int level) : QToolButton(parent), level_(level)
{
    connect(this, &QToolButton::clicked, this, &ColorPickButton::GetColor);
}

ColorPickButton::~ColorPickButton()
{
    // The override cursor belongs to the whole application and would outlive a button destroyed in
    // the middle of a pick.
    if (picking_)
        QApplication::restoreOverrideCursor();
}

QString ColorPickButton::IconPath(int level)
{
    switch (level) {
    case -1:
        return QStringLiteral(":/icons/eyedropper_black_16_normal.png");
    case 0:
        return QStringLiteral(":/icons/eyedropper_gray_16_normal.png");
    default:
        return QStringLiteral(":/icons/eyedropper_white_16_normal.png");
    }
}

void ColorPickButton::GetColor()
{
    emit ChangeShowOriginal(true);
    picking_ = true;
    // Installed on the application, the filter sees the next click wherever it lands in the
    // program. The clicked signal comes during the button's own release, so the release that ends
    // the pick belongs to a later click.
    qApp->installEventFilter(this);
    // The hot spot is the lower left corner of a 16-pixel icon.
    QApplication::setOverrideCursor(QCursor(QPixmap(IconPath(level_)), 0, 15));
}

bool ColorPickButton::eventFilter(QObject* watched, QEvent* event)
{
    if (!picking_)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The pick ends here whatever lies under the pointer: filter, flag, cursor and original
        // view are all undone first. A release outside the preview thus cancels it without a
        // colour, as does a sample that yields none.
        qApp->removeEventFilter(this);
        picking_ = false;
        QApplication::restoreOverrideCursor();
        emit ChangeShowOriginal(false);
        if (IsGraphicsViewport(WidgetUnderPointer(watched, mouse))) {
            if (const std::optional<QRgb> rgb = SampleScreen(mouse->globalPosition().toPoint()))
                emit colorSelected(level_, *rgb);
        }
        return true;
    }
    // Swallowed during a pick, so that the widget under the pointer does not react to the click
    // that chooses the colour.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- ToneCurveControl

ToneCurveControl::ToneCurveControl(QWidget* parent, bool grayOnly)
    : ParameterControl(parent), keys_{Key::CErg, Key::CEre, Key::CEgr, Key::CEbl}, grayOnly_(grayOnly)
{
    InitControlIcons();
    curves_.Reset(-1);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addSpacing(17);
    auto* channelLabel = new QLabel(tr("Channel:"), this);
    channelLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(channelLabel);
    chooser_ = new QComboBox(this);
    if (grayOnly) {
        chooser_->addItem(tr("Gray"));
    }
    else {
        chooser_->setItemDelegate(new ChannelItemDelegate(chooser_));
        chooser_->addItems({tr("RGB"), tr("Red"), tr("Green"), tr("Blue")});
    }
    const QString channelTip = tr("Channel the tone controls will affect");
    chooser_->setToolTip(channelTip);
    channelLabel->setToolTip(channelTip);
    chooser_->setMinimumWidth(90);
    // Connected only after the items are in. Adding the first one changes the current index, and
    // the slot would then use canvas_ and sliders_ before they exist.
    connect(chooser_, &QComboBox::currentIndexChanged, this, &ToneCurveControl::currentChannelChanged);
    top->addSpacing(4);
    top->addWidget(chooser_);
    top->addStretch();

    canvas_ = new CurveCanvas(this, plotSize_, grayOnly);
    // The canvas works on this object's own set through the pointer, so after a change made here a
    // repaint is enough, and sendNewCurve can read what the canvas edited.
    canvas_->SetCurveSet(&curves_);
    canvas_->setVisible(true);
    canvas_->setFixedSize(plotSize_ + 4, plotSize_ + 4);
    connect(canvas_, &CurveCanvas::curveChanged, this, &ToneCurveControl::sendNewCurve);
    connect(canvas_, &CurveCanvas::AddUndoStep, this, &ToneCurveControl::SendUndoStep);
    connect(canvas_, &CurveCanvas::mouseMoved, this, &ToneCurveControl::OnmouseMoved);

    outputBar_ = new CanvasBar(this);
    outputBar_->setToolTip(tr("Displays the output brightness range; click to flip the orientation"));
    outputBar_->setMinimumSize(7, canvas_->height());
    outputBar_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    inputBar_ = new CanvasBar(this);
    inputBar_->setToolTip(tr("Displays the input brightness range; click to flip the orientation"));
    inputBar_->setMinimumSize(canvas_->width(), 7);
    inputBar_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    for (CanvasBar* bar : {outputBar_, inputBar_}) {
        // A click on either bar repaints both bars and the canvas, so that all three show the flip
        // together.
        connect(bar, &CanvasBar::clicked, this, [this] {
            outputBar_->update();
            inputBar_->update();
            canvas_->update();
        });
    }

    auto* grid = new QGridLayout;
    grid->setSpacing(1);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(outputBar_, 0, 0, Qt::AlignRight);
    grid->addWidget(canvas_, 0, 1);
    grid->addWidget(inputBar_, 1, 1);
    auto* fields = new QHBoxLayout;
    fields->setContentsMargins(0, 3, 0, 0);
    auto* inputLabel = new QLabel(tr("Input:"), this);
    auto* outputLabel = new QLabel(tr("Output:"), this);
    input_ = new DoubleSpinBox(this);
    output_ = new DoubleSpinBox(this);
    const QString inputTip = tr("The input value for the selected control point on the curve");
    const QString outputTip = tr("The output value for the selected control point on the curve");
    for (DoubleSpinBox* field : {input_, output_}) {
        field->setRange(-1, 100);
        // The special text stands in for the minimum, so -1 shows as blank and serves as "no point
        // selected" beside the real values 0 to 100.
        field->setSpecialValueText(QStringLiteral("   "));
        field->setValue(-1);
        field->setEnabled(false);
        // These fields signal the end of a key or mouse gesture, so holding an arrow key gives one
        // undo step instead of one for each value.
        connect(field, &QAbstractSpinBox::editingFinished, this, &ToneCurveControl::SendUndoStep);
    }
    input_->setToolTip(inputTip);
    inputLabel->setToolTip(inputTip);
    output_->setToolTip(outputTip);
    outputLabel->setToolTip(outputTip);
    // Made after the -1 was set above, so the canvas is not told of the blank value as if it had
    // been typed.
    connect(input_, &QDoubleSpinBox::valueChanged, canvas_, &CurveCanvas::changeInput);
    connect(output_, &QDoubleSpinBox::valueChanged, canvas_, &CurveCanvas::changeOutput);
    fields->addWidget(inputLabel);
    fields->addWidget(input_);
    fields->addSpacing(20);
    fields->addWidget(outputLabel);
    fields->addWidget(output_);
    fields->addStretch();
    grid->addLayout(fields, 2, 1);

    const QString dropperTips[3] = {
        tr("Click to select a point in the preview window that will become pure black"),
        tr("Click to select a point in the preview window that will become neutral gray"),
        tr("Click to select a point in the preview window that will become pure white")};
    // Level -1 is black, 0 gray and 1 white; adding 1 gives the array index, so droppers_[1] below
    // is the gray one.
    for (int level = -1; level <= 1; ++level) {
        auto* dropper = new ColorPickButton(this, level);
        dropper->setToolTip(dropperTips[level + 1]);
        dropper->setIcon(QIcon(ColorPickButton::IconPath(level)));
        dropper->setAutoRaise(true);
        connect(dropper, &ColorPickButton::colorSelected, this, &ToneCurveControl::setColor);
        connect(dropper, &ColorPickButton::ChangeShowOriginal, this, &ToneCurveControl::onChangeShowOriginal);
        droppers_[level + 1] = dropper;
        top->addWidget(dropper);
    }
    if (grayOnly)
        droppers_[1]->setEnabled(false);
    top->addSpacing(15);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(top);
    outer->addLayout(grid);
    outer->setAlignment(grid, Qt::AlignHCenter);
    const QString labels[4] = {tr("Contrast"), tr("Shadows"), tr("Midtones"), tr("Highlights")};
    const QString tips[4] = {
        tr("Increases or decreases the contrast of the image at the expense of detail in highlights and shadows"),
        tr("Brightens or darkens only the shadows"), tr("Brightens or darkens strongest in the midtones"),
        tr("Brightens or darkens only the highlights")};
    const int labelWidth = WidestText(this, QStringList(std::begin(labels), std::end(labels)));
    for (int i = 0; i < 4; ++i) {
        // The loop index doubles as the slider's key, and sliderChanged chooses the curve setting
        // by it. Labels, tips and that switch must keep the same order. These keys are private to
        // this control and are not the parameter keys in keys_.
        sliders_[i] = new IntSliderControl(i, labels[i], tips[i], -100, 100, labelWidth);
        connect(sliders_[i], &ParameterControl::ValueChanged, this, &ToneCurveControl::sliderChanged);
        connect(sliders_[i], &SliderControl::AddUndoStep, this, &ToneCurveControl::SendUndoStep);
        outer->addWidget(sliders_[i]);
    }
    UpdateSlidersFromValues();
}

QString ToneCurveControl::ChannelText(int channel) const
{
    ToneCurveData data;
    curves_.GetData(data);
    return data.ToText(channel);
}

void ToneCurveControl::currentChannelChanged(int index)
{
    // A chooser left without a selection is sent back to its first entry, and that change calls
    // this slot again with 0, which does the work below.
    if (index == -1) {
        chooser_->setCurrentIndex(0);
        return;
    }
    channel_ = index;
    canvas_->SetChannel(index);
    UpdateSlidersFromValues();
}

void ToneCurveControl::SetChannel(int channel)
{
    // With grayOnly the chooser has a single entry, so the slots for red, green and blue have no
    // effect.
    if (channel >= chooser_->count())
        return;
    // A changed index runs currentChannelChanged, which switches the canvas and the sliders.
    chooser_->setCurrentIndex(channel);
    channel_ = channel;
}

void ToneCurveControl::setRGBChannel()
{
    SetChannel(0);
}

void ToneCurveControl::setRedChannel()
{
    SetChannel(1);
}

void ToneCurveControl::setGreenChannel()
{
    SetChannel(2);
}

void ToneCurveControl::setBlueChannel()
{
    SetChannel(3);
}

void ToneCurveControl::SetValueWithKey(int key, QVariant val)
{
    // The place of a key in keys_ is its channel number: CErg is 0 and CEbl is 3. A key that is
    // not in the list gives -1 and is ignored.
    const int c = int(keys_.indexOf(key));
    if (c < 0)
        return;
    // A text without this channel's tag (an empty value) reads as the identity.
    ToneCurveData data;
    data.FromText(c, val.toString());
    curves_.Reset(c);
    curves_.SetData(data, c);
    canvas_->update();
    // The sliders show only the current channel, so a value for another one leaves them alone.
    if (c == channel_)
        UpdateSlidersFromValues();
}

void ToneCurveControl::sendNewCurve()
{
    emit ValueChanged(keys_[channel_], QVariant(ChannelText(channel_)));
    UpdateSlidersFromValues();
}

void ToneCurveControl::sliderChanged(int key, QVariant val)
{
    // Slider steps are hundredths: 25 becomes 0.25, and the range -100..100 becomes -1..1.
    const float v = float(val.toInt()) / 100.0f;
    switch (key) {
    case 0:
        curves_.SetContrast(channel_, v);
        break;
    case 1:
        curves_.SetShadows(channel_, v);
        break;
    case 2:
        curves_.SetMidtones(channel_, v);
        break;
    case 3:
        curves_.SetHighlights(channel_, v);
        break;
    default:
        return;
    }
    canvas_->update();
    // Besides sending the text, this reads all four sliders back from the curve, so they show what
    // the curve now holds, including effects of one setting on another.
    sendNewCurve();
}

void ToneCurveControl::UpdateSlidersFromValues()
{
    sliders_[0]->SetValueWithKey(0, SliderPosition(curves_.GetContrast(channel_)));
    sliders_[1]->SetValueWithKey(1, SliderPosition(curves_.GetShadows(channel_)));
    sliders_[2]->SetValueWithKey(2, SliderPosition(curves_.GetMidtones(channel_)));
    sliders_[3]->SetValueWithKey(3, SliderPosition(curves_.GetHighlights(channel_)));
    // -1 is a marker and not a computed value, so the exact comparison holds. With a point
    // selected the fields are left as they are.
    if (curves_.GetSelectedPoint(channel_) == -1.0f) {
        for (DoubleSpinBox* field : {input_, output_}) {
            // Without the blocker, setValue(-1) would reach the canvas through changeInput or
            // changeOutput as though it were a point's new value.
            const QSignalBlocker blocker(field);
            field->setValue(-1);
            field->setEnabled(false);
        }
    }
}

void ToneCurveControl::OnmouseMoved(float x, float y, bool selected, bool readonly)
{
    // Shown, not typed: the point keeps its place rather than snapping to the
    // fields' two decimals.
    const QSignalBlocker blockInput(input_);
    const QSignalBlocker blockOutput(output_);
    // Curve coordinates are fractions and the fields show percent: 0.25 appears as 25.
    input_->setValue(selected ? 100.0 * x : -1.0);
    output_->setValue(selected ? 100.0 * y : -1.0);
    input_->setEnabled(!readonly);
    output_->setEnabled(!readonly);
}

void ToneCurveControl::SendUndoStep()
{
    emit AddUndoStep();
}

void ToneCurveControl::ReportAllChannels()
{
    // All channels are copied before the first signal. A listener that answers by setting a value
    // here changes curves_, but not the texts still to be sent.
    ToneCurveData data;
    curves_.GetData(data);
    for (int c = 0; c < kToneCurveChannels; ++c)
        emit ValueChanged(keys_[c], QVariant(data.ToText(c)));
}

void ToneCurveControl::setColor(int level, QRgb color)
{
    const KLColor picked(static_cast<unsigned char>(qRed(color)), static_cast<unsigned char>(qGreen(color)),
                         static_cast<unsigned char>(qBlue(color)));
    // The sign of the level picks the end of the range. Only the black and white points take the
    // gray flag; the gray eyedropper is disabled in that mode.
    if (level < 0)
        curves_.SetBlackPointFromColor(picked, grayOnly_);
    else if (level == 0)
        curves_.SetGrayPointFromColor(picked);
    else
        curves_.SetWhitePointFromColor(picked, grayOnly_);
    // The pick is not limited to the channel being shown, so every channel is sent. This comes
    // before AddUndoStep so that the step finds the new curves.
    ReportAllChannels();
    canvas_->update();
    emit AddUndoStep();
}

void ToneCurveControl::Reset()
{
    curves_.Reset(-1);
    ReportAllChannels();
    canvas_->update();
    UpdateSlidersFromValues();
    emit AddUndoStep();
}

void ToneCurveControl::onChangeShowOriginal(bool val)
{
    emit ChangeShowOriginal(val);
}

// ---------------------------------------------------------------- ".f1c" files

QString ToneCurveControl::CurveFileText() const
{
    ToneCurveData data;
    curves_.GetData(data);
    QString text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("tone_curve"));
    // All channels are written, even when only gray is edited, because ReadCurveFileText refuses a
    // file in which one is absent.
    for (int c = 0; c < kToneCurveChannels; ++c) {
        xml.writeStartElement(QStringLiteral("channel"));
        xml.writeAttribute(QStringLiteral("index"), QString::number(c));
        xml.writeCharacters(data.ToText(c));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return text;
}

bool ToneCurveControl::ReadCurveFileText(const QString& text, ToneCurveData& data) const
{
    QXmlStreamReader xml(text);
    // Either root name is accepted, but exactly one such element may occur. On failure data may
    // already hold some channels, so the caller must discard it.
    int roots = 0;
    bool seen[kToneCurveChannels] = {};
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name == QLatin1String("characteristic_curve") || name == QLatin1String("tone_curve")) {
            ++roots;
            continue;
        }
        if (name != QLatin1String("channel"))
            continue;
        const QString index = xml.attributes().value(QLatin1String("index")).toString();
        for (int c = 0; c < kToneCurveChannels; ++c) {
            // Compared as text, so "1" matches and "01" does not. A channel with an unknown index
            // is passed over without an error, and the check at the end still asks for every known
            // one.
            if (index == QString::number(c)) {
                if (seen[c])
                    return false; // a repeated channel: which one is meant?
                seen[c] = true;
                // Moves from the start tag to its content. An element without content yields an
                // empty text here.
                xml.readNext();
                data.FromText(c, xml.text().toString());
                break;
            }
        }
    }
    // The loop also ends at the first XML error, so a broken or cut-off file is told apart from a
    // complete one only here.
    if (xml.hasError() || roots != 1)
        return false;
    for (bool s : seen) {
        if (!s)
            return false;
    }
    return true;
}

void ToneCurveControl::Save()
{
    // The text is made before the dialog opens, so the file holds the curves as they were when
    // saving was chosen.
    const QString document = CurveFileText();
    QString path = Prompt().ChooseSaveFile(nullptr, tr("Save As"), tr("curve.f1c"),
                                           tr("Curve ") + QStringLiteral("(*.f1c)"), QStringLiteral("f1c"));
    // An empty path means that the dialog was cancelled, which is not reported as an error.
    if (path.isEmpty())
        return;
    // A bare name gets the ending added: "curve" becomes "curve.f1c".
    if (!path.endsWith(QLatin1String(".f1c")))
        path += QLatin1String(".f1c");
    QString whyNot;
    if (!ReplaceFileContents(path, document.toUtf8(), &whyNot))
        PromptCritical(this, FilterName(), WithReason(tr("The file could not be written"), whyNot));
}

void ToneCurveControl::Load()
{
    const QString path = Prompt().ChooseOpenFile(nullptr, tr("Open"), QString(), tr("Curve ") + QStringLiteral("(*.f1c)"));
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        PromptCritical(this, FilterName(), tr("The file could not be opened"));
        return;
    }
    // The file is read into a local copy, and curves_ is touched only after the whole text has
    // passed, so a bad file leaves the current curves as they were.
    ToneCurveData data;
    if (!ReadCurveFileText(QString::fromUtf8(file.readAll()), data)) {
        PromptCritical(this, FilterName(), tr("Error while parsing XML"));
        return;
    }
    curves_.Reset(-1);
    curves_.SetData(data, -1);
    canvas_->update();
    UpdateSlidersFromValues();
    // A loaded file replaces every channel, so all are sent, and the single undo step after them
    // covers the whole load.
    ReportAllChannels();
    emit AddUndoStep();
}
