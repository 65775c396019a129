/*
 * Builds the preferences dialog, fills its controls from QSettings and writes them back when the
 * user confirms. The constructor creates the controls, connects them and then calls
 * LoadPreferences, so the connections are in place when the stored colours arrive by signal.
 * UpdateUI is the common end of loading, resetting and editing: it redraws the style icons from
 * the current colours and shows the page that belongs to the selected style. OnOk takes its values
 * from EditedValues, whose paths have to name the same places that LoadPreferences reads.
 */
#include "app/PreferencesDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "filter/IGeneralFilter.h"
#include "filter/Preferences.h"
#include "filter/SettingFileName.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/KLColor.h"

namespace {

// The defaults of the keys the dialog edits.
constexpr int kDefaultFavorSpeed = 50;
// A default here applies while its key is absent from the store. The checkerboard size and its two
// colours also serve the reset button, so a reset shows what an empty store would.
constexpr int kDefaultJpegLevel = 80;
constexpr int kDefaultPreviewMatte = 0;
constexpr int kDefaultCheckerboardSize = 8;
// Colour defaults are texts because colours are stored as the result of KLColor::ToString; they
// travel the same way to the controls as a stored value does.
const char kDefaultMatteColor[] = "RGB: 0 255 255 ";
const char kDefaultCheckerboardColor1[] = "RGB: 204 204 204 ";
const char kDefaultCheckerboardColor2[] = "RGB: 255 255 255 ";

QString Key(const char* key)
{
    return QLatin1String(key);
}

// Null when there is no filter instance, so callers have to test the result before asking the host
// anything.
IHostAdapter* Host()
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    return facade ? facade->GetHostAdapter() : nullptr;
}

QSlider* MakeSlider(QWidget* parent, int tickInterval, const QString& toolTip)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, 100);
    slider->setTickInterval(tickInterval);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setToolTip(toolTip);
    return slider;
}

QLabel* MakeLabel(const QString& text, QWidget* parent, const QString& toolTip = QString())
{
    auto* label = new QLabel(text, parent);
    if (!toolTip.isEmpty())
        label->setToolTip(toolTip);
    return label;
}

QRgb RgbOf(const KLColor& color)
{
    int r = 0, g = 0, b = 0;
    color.GetRgb(r, g, b);
    return qRgb(r, g, b);
}

} // namespace

QString PreferencesFilterName()
{
    return SettingsFilterName();
}

PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent)
{
    IHostAdapter* host = Host();
    // Without a host adapter both answers are false: the new-layer box is disabled and the JPEG
    // row is left out.
    const bool canOutputToNewLayer = host && host->CanOutputToNewLayer();
    jpegRowShown_ = host && host->IsStandalone();

    progressive_ = new QCheckBox(tr("Use progressive preview"), this);
    progressive_->setToolTip(tr("Uncheck this box if you want to disable the progressive refinement in the preview"));
    network_ = new QCheckBox(tr("Allow network connection"), this);
    network_->setToolTip(tr("This program can use an internet connection to check\n for product updates and special offers"));
    newLayer_ = new QCheckBox(tr("Output in New Layer"), this);
    newLayer_->setToolTip(tr("Disables the feature that renders the output of the filter to a new layer"));
    // Disabling affects only the user's access. The box is still loaded and still written by OK,
    // so the stored choice survives a session in a host that cannot output to a new layer.
    newLayer_->setEnabled(canOutputToNewLayer);

    speed_ = MakeSlider(this, 25, tr("Favor Memory or Speed"));
    const QString jpegTip = tr("JPEG Compression Level: left for high compression, right for high quality ");
    jpeg_ = MakeSlider(this, 10, jpegTip);

    gridSize_ = new IntSpinBox(this); // with its IntLineEdit editor
    gridSize_->setFocusPolicy(Qt::StrongFocus);
    gridSize_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The range also limits what is loaded: a stored size of 50 shows as 30, and OK then writes
    // 30.
    gridSize_->setRange(2, 30);

    color1_ = new ColorControl(CheckerboardColor1Key, tr("Color 1"), tr("Color 1"), false);
    color2_ = new ColorControl(CheckerboardColor2Key, tr("Color 2"), tr("Color 2"), false);
    matteColor_ = new ColorControl(CustomMatteColorKey, tr("Color"), tr("Custom Matte Color"), false);
    for (ColorControl* control : {color1_, color2_, matteColor_}) {
        if (QLayout* own = control->layout())
            own->setContentsMargins(3, 1, 3, 1);
    }

    // The order of these entries is the stored value of the style and also selects the page and
    // the icon, so a new entry in the middle would change the meaning of settings already saved.
    style_ = new QComboBox(this);
    for (const char* item : {"None", "Black Matte", "Gray Matte", "White Matte", "Custom Matte"})
        style_->addItem(tr(item));
    const QString styleTip = tr("Changes the way the background is drawn on images with transparency");
    style_->setToolTip(styleTip);
    style_->setIconSize(QSize(16, 16));

    importStatus_ = new QLabel(this);

    // Left column.
    leftColumn_ = new QVBoxLayout;

    auto* performance = new QGroupBox(tr("Performance"), this);
    auto* performanceLayout = new QVBoxLayout(performance);
    auto* speedRow = new QHBoxLayout;
    speedRow->addWidget(MakeLabel(tr("Memory"), performance));
    speedRow->addWidget(speed_);
    speedRow->addWidget(MakeLabel(tr("Speed"), performance));
    performanceLayout->addLayout(speedRow);
    performanceLayout->addWidget(progressive_);
    leftColumn_->addWidget(performance);

    transparency_ = new QGroupBox(tr("Transparency Settings"), this);
    auto* transparencyLayout = new QVBoxLayout(transparency_);
    auto* styleRow = new QHBoxLayout;
    styleRow->addWidget(MakeLabel(tr("Style: "), transparency_, styleTip));
    styleRow->addWidget(style_);
    styleRow->addStretch(1);
    transparencyLayout->addLayout(styleRow);

    // Created without a parent, like the matte group below; both get one when the stacked layout
    // that holds them is added to the transparency group's layout.
    checkerboard_ = new QGroupBox(tr("Checkerboard"));
    auto* grid = new QGridLayout(checkerboard_);
    grid->addWidget(color1_, 0, 0);
    grid->addWidget(color2_, 1, 0);
    grid->setColumnMinimumWidth(1, 30);
    auto* sizeRow = new QHBoxLayout;
    const QString sizeTip = tr("Size of squares in checkerboard pattern");
    sizeRow->addWidget(MakeLabel(tr("Grid Size (pixels)"), checkerboard_, sizeTip));
    gridSize_->setToolTip(sizeTip);
    sizeRow->addWidget(gridSize_);
    sizeRow->addStretch(1);
    grid->addLayout(sizeRow, 0, 2);
    auto* reset = new QPushButton(tr("Reset to Default"), checkerboard_);
    reset->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    reset->setToolTip(tr("Reset the checkerboard parameters to the factory default"));
    grid->addWidget(reset, 1, 2);
    connect(reset, &QPushButton::clicked, this, &PreferencesDialog::ResetCheckerboardToDefaults);

    matte_ = new QGroupBox(tr("Matte Color"));
    auto* matteLayout = new QVBoxLayout(matte_);
    matteLayout->addWidget(matteColor_);
    matteLayout->addStretch(1);

    // One page for each style entry, at the same index: 0 is the checkerboard, 1 to 3 are blank
    // pages for the fixed mattes, and 4 is the custom matte colour. The blank pages keep the
    // indexes aligned, so the combo box can drive the stack directly.
    pages_ = new QStackedLayout;
    pages_->addWidget(checkerboard_);
    for (int i = 1; i <= 3; ++i)
        pages_->addWidget(new QWidget);
    pages_->addWidget(matte_);
    transparencyLayout->addLayout(pages_);
    connect(style_, &QComboBox::currentIndexChanged, pages_, &QStackedLayout::setCurrentIndex);
    leftColumn_->addWidget(transparency_);

    auto* misc = new QGroupBox(tr("Miscellaneous"), this);
    auto* miscLayout = new QVBoxLayout(misc);
    miscLayout->addWidget(newLayer_);
    miscLayout->addWidget(network_);
    if (jpegRowShown_) {
        auto* jpegRow = new QHBoxLayout;
        jpegRow->addWidget(MakeLabel(tr("JPEG Quality: Low"), misc, jpegTip));
        jpegRow->addWidget(jpeg_);
        jpegRow->addWidget(MakeLabel(tr("High"), misc, jpegTip));
        miscLayout->addLayout(jpegRow);
    } else {
        jpeg_->hide(); // kept for OK, which writes the loaded level back
    }
    auto* importRow = new QHBoxLayout;
    auto* import = new QPushButton(tr("Import"), misc);
    import->setToolTip(tr("Import user settings from the previous version"));
    connect(import, &QPushButton::clicked, this, &PreferencesDialog::doUpdate);
    importRow->addWidget(import);
    importRow->addWidget(importStatus_);
    importRow->addStretch(1);
    miscLayout->addLayout(importRow);
    leftColumn_->addWidget(misc);

    // Right column.
    auto* rightColumn = new QVBoxLayout;
    auto* ok = new QPushButton(tr("OK"), this);
    ok->setDefault(true);
    ok->setToolTip(tr("Close the dialog and apply changes"));
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setToolTip(tr("Close the dialog and discard changes"));
    rightColumn->addWidget(ok);
    rightColumn->addWidget(cancel);
    rightColumn->addStretch(1);
    connect(ok, &QPushButton::clicked, this, &PreferencesDialog::OnOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* top = new QHBoxLayout(this);
    top->addLayout(leftColumn_);
    top->addLayout(rightColumn);

    // All three controls listen to the same signal and are told apart by key. These connections
    // have to exist before LoadPreferences runs, because it delivers the stored colours through
    // the signal alone.
    for (ColorControl* control : {color1_, color2_, matteColor_}) {
        connect(this, &PreferencesDialog::setBackgroundColor, control, &ColorControl::SetValueWithKey);
        connect(control, &ParameterControl::ValueChanged, this, &PreferencesDialog::UpdateUI);
    }
    // A change of style refreshes the icons and the pages; the index the signal carries is
    // dropped, since UpdateUI reads the combo box itself.
    connect(style_, &QComboBox::currentIndexChanged, this, &PreferencesDialog::UpdateUI);

    LoadPreferences();
    // Ties the dialog to the size its layout asks for, so the user cannot resize it.
    top->setSizeConstraint(QLayout::SetFixedSize);
    setWindowTitle(tr("Preferences"));
}

PreferencesDialog::~PreferencesDialog() = default;

// The groups opened here mirror the paths in EditedValues. A key moved in one place has to move in
// the other too, or OK would save a value that the next start does not find.
void PreferencesDialog::LoadPreferences()
{
    QSettings settings;
    // The sliders and the spin box clamp what is stored to their ranges.
    speed_->setValue(settings.value(Key(Pref::FavorSpeedFactor), kDefaultFavorSpeed).toInt());
    jpeg_->setValue(settings.value(Key(Pref::JPEGCompressionLevel), kDefaultJpegLevel).toInt());

    settings.beginGroup(Key(Pref::RSSFeedGroup));
    network_->setChecked(settings.value(Key(Pref::AllowNetworkConnection), true).toBool());
    settings.endGroup();

    settings.beginGroup(Key(Pref::FilterDialogGroup));
    // Progressive preview is kept per filter, one level deeper than the other dialog keys. The
    // inner group is closed again before those are read.
    settings.beginGroup(PreferencesFilterName());
    progressive_->setChecked(settings.value(Key(Pref::UseProgressivePreview), true).toBool());
    importStatus_->setText(tr("Import user settings from the previous version."));
    settings.endGroup();

    emit setBackgroundColor(CustomMatteColorKey, settings.value(Key(Pref::CustomMatteColor), QLatin1String(kDefaultMatteColor)));
    emit setBackgroundColor(CheckerboardColor1Key,
                            settings.value(Key(Pref::PreviewCheckerboardColor1), QLatin1String(kDefaultCheckerboardColor1)));
    emit setBackgroundColor(CheckerboardColor2Key,
                            settings.value(Key(Pref::PreviewCheckerboardColor2), QLatin1String(kDefaultCheckerboardColor2)));
    {
        // An index outside the list selects nothing; the page state then picks "None".
        const int matte = settings.value(Key(Pref::PreviewMatte), kDefaultPreviewMatte).toInt();
        // Holds back both connections of the combo box, so neither the page stack nor UpdateUI
        // reacts while loading is still under way. The call at the end of this method catches up
        // once. As an example of the range test, a stored 7 with five entries becomes -1.
        const QSignalBlocker block(style_);
        style_->setCurrentIndex(matte >= 0 && matte < style_->count() ? matte : -1);
    }
    gridSize_->setValue(settings.value(Key(Pref::PreviewCheckerboardSize), kDefaultCheckerboardSize).toInt());
    newLayer_->setChecked(settings.value(Key(Pref::OutputOnNewLayer), true).toBool());
    LoadAdditionalPreferences(settings);
    settings.endGroup();

    // Needed even when nothing differs from the defaults, since this draws the icons for the first
    // time and replaces a style index of -1 by 0.
    UpdateUI();
}

// Paths are complete from the root of the store, so the caller must not have a group open when it
// writes them. The values come from the controls and not from the store, which means that anything
// clamped or replaced while loading is returned in its corrected form.
QList<QPair<QString, QVariant>> PreferencesDialog::EditedValues() const
{
    const QString rss = Key(Pref::RSSFeedGroup) + QLatin1Char('/');
    const QString dialog = Key(Pref::FilterDialogGroup) + QLatin1Char('/');
    return {
        {Key(Pref::FavorSpeedFactor), speed_->value()},
        {Key(Pref::JPEGCompressionLevel), jpeg_->value()},
        {rss + Key(Pref::AllowNetworkConnection), network_->isChecked()},
        {dialog + PreferencesFilterName() + QLatin1Char('/') + Key(Pref::UseProgressivePreview), progressive_->isChecked()},
        {dialog + Key(Pref::CustomMatteColor), matteColor_->GetColor().ToString()},
        {dialog + Key(Pref::PreviewCheckerboardColor1), color1_->GetColor().ToString()},
        {dialog + Key(Pref::PreviewCheckerboardColor2), color2_->GetColor().ToString()},
        {dialog + Key(Pref::PreviewMatte), style_->currentIndex()},
        {dialog + Key(Pref::PreviewCheckerboardSize), gridSize_->value()},
        {dialog + Key(Pref::OutputOnNewLayer), newLayer_->isChecked()},
    };
}

void PreferencesDialog::OnOk()
{
    QSettings settings;
    for (const auto& [path, value] : EditedValues())
        settings.setValue(path, value);
    // Opened only now, because the loop above writes full paths and an open group would be put in
    // front of each of them. The hook gets the group open and can use short keys, as its loading
    // counterpart does.
    settings.beginGroup(Key(Pref::FilterDialogGroup));
    SaveAdditionalPreferences(settings);
    settings.endGroup();
    // Comes last, so whoever waits for the dialog to be accepted finds the new values already set.
    accept();
}

void PreferencesDialog::FillBackgroundStyleImages()
{
    // Draws a 16 by 16 icon from the outside in: a black frame, a white ring inside it, and a 12
    // by 12 interior from pixel 2 to 13. With squares given, two 6 by 6 blocks at (2, 2) and (8,
    // 8) cover the upper left and lower right quarters, and the interior colour stays visible in
    // the other two.
    auto icon = [](QRgb interior, const QRgb* squares) {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.fillRect(QRect(1, 1, 14, 14), Qt::white);
        painter.fillRect(QRect(2, 2, 12, 12), QColor::fromRgb(interior));
        if (squares) {
            painter.fillRect(QRect(2, 2, 6, 6), QColor::fromRgb(*squares));
            painter.fillRect(QRect(8, 8, 6, 6), QColor::fromRgb(*squares));
        }
        // The painter has to let go of the image before it is converted.
        painter.end();
        return QIcon(QPixmap::fromImage(image));
    };
    const QRgb second = RgbOf(color2_->GetColor());
    // Entries 0 and 4 depend on colours the user can edit, which is why a colour change leads back
    // here through UpdateUI. The three between them are fixed.
    style_->setItemIcon(0, icon(RgbOf(color1_->GetColor()), &second));
    style_->setItemIcon(1, icon(qRgb(0, 0, 0), nullptr));
    style_->setItemIcon(2, icon(QColor(Qt::gray).rgb(), nullptr));
    style_->setItemIcon(3, icon(qRgb(255, 255, 255), nullptr));
    style_->setItemIcon(4, icon(RgbOf(matteColor_->GetColor()), nullptr));
}

// Safe to call repeatedly: it derives everything from the present state of the controls and stores
// nothing.
void PreferencesDialog::UpdateUI()
{
    FillBackgroundStyleImages();
    UpdatePageState();
}

// Leaves a valid style selected in every case, so EditedValues does not write -1 after the dialog
// has been loaded.
void PreferencesDialog::UpdatePageState()
{
    if (style_->currentIndex() < 0) {
        // Without the blocker, setting the index would call UpdateUI again from inside its own
        // work.
        const QSignalBlocker block(style_);
        style_->setCurrentIndex(0);
    }
    const int index = style_->currentIndex();
    // The stacked pages follow the combo; keep them in step when its signals were
    // blocked.
    pages_->setCurrentIndex(index);
    // For styles 1 to 3 both groups end up disabled and hidden. Disabling the unused group also
    // keeps its controls out of reach of the keyboard.
    checkerboard_->setEnabled(index == 0);
    checkerboard_->setVisible(index == 0);
    matte_->setEnabled(index == 4);
    matte_->setVisible(index == 4);
}

// Changes the controls only; the store keeps the old values until OK, so Cancel still undoes a
// reset. The style and the matte colour are left as they are.
void PreferencesDialog::ResetCheckerboardToDefaults()
{
    emit setBackgroundColor(CheckerboardColor1Key, QLatin1String(kDefaultCheckerboardColor1));
    emit setBackgroundColor(CheckerboardColor2Key, QLatin1String(kDefaultCheckerboardColor2));
    gridSize_->setValue(kDefaultCheckerboardSize);
    // Called directly so that the checkerboard icon follows the new colours whether or not the
    // controls report a value set by signal.
    UpdateUI();
}

// Runs after the dialog's own values have been set, so an override that uses one of the same keys
// has the last word.
void PreferencesDialog::SaveAdditionalPreferences(QSettings& settings)
{
    (void)settings;
}

void PreferencesDialog::LoadAdditionalPreferences(QSettings& settings)
{
    (void)settings;
}
