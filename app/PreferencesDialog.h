#pragma once
// The "Preferences" dialog: edits the user preferences of the settings store (the
// keys of filter/Preferences.h) and starts the import of the previous version's
// user settings. The store is read once when the dialog is built and written only by
// OK (and by the import, which writes its own results at once).
#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include "controls/ColorControls.h"
#include "controls/SpinBoxes.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QSettings;
class QSlider;
class QStackedLayout;
class QVBoxLayout;

class PreferencesDialog : public QDialog
{
    Q_OBJECT

public:
    // The colour controls' keys.
    enum ColorKey { CheckerboardColor1Key = 1, CheckerboardColor2Key = 2, CustomMatteColorKey = 3 };

    explicit PreferencesDialog(QWidget* parent = nullptr);
    ~PreferencesDialog() override;

    // Fills every control from the store; the constructor calls it.
    void LoadPreferences();

    // Runs the import for one filter mode: appends the mode's section to report and
    // answers whether at least one setting file was written.
    bool ImportPreviousVersionSettings(const QString& filterModeName, QString& report);
    // The report of the last doUpdate (empty when it had nothing to say).
    const QString& LastImportReport() const { return lastImportReport_; }

    // What OK writes, in its order: the store path ("[group/]key") and the value the
    // controls show.
    QList<QPair<QString, QVariant>> EditedValues() const;

    // For the developer tool, the tests and the screenshots.
    QCheckBox* ProgressivePreviewCheckBox() const { return progressive_; }
    QCheckBox* NewLayerCheckBox() const { return newLayer_; }
    QCheckBox* NetworkCheckBox() const { return network_; }
    QSlider* SpeedSlider() const { return speed_; }
    QSlider* JpegSlider() const { return jpeg_; }
    QSpinBox* GridSizeSpinBox() const { return gridSize_; }
    ColorControl* CheckerboardColor1() const { return color1_; }
    ColorControl* CheckerboardColor2() const { return color2_; }
    ColorControl* MatteColor() const { return matteColor_; }
    QComboBox* StyleComboBox() const { return style_; }
    QGroupBox* CheckerboardGroup() const { return checkerboard_; }
    QGroupBox* MatteColorGroup() const { return matte_; }
    // The JPEG row is only there in the stand-alone host.
    bool HasJpegRow() const { return jpegRowShown_; }

signals:
    void newUserSettingsAdded();
    void setBackgroundColor(int key, QVariant value);

public slots:
    void doUpdate();
    void OnOk();
    void FillBackgroundStyleImages();
    void UpdateUI();
    void ResetCheckerboardToDefaults();

protected:
    // Hooks of derived dialogs; they run while the "FilterDialog" group is open.
    virtual void SaveAdditionalPreferences(QSettings& settings);
    virtual void LoadAdditionalPreferences(QSettings& settings);

private:
    void UpdatePageState();

    QCheckBox* progressive_ = nullptr;
    QCheckBox* newLayer_ = nullptr;
    QCheckBox* network_ = nullptr;
    QSlider* speed_ = nullptr;
    QSlider* jpeg_ = nullptr;
    IntSpinBox* gridSize_ = nullptr;
    ColorControl* color1_ = nullptr;
    ColorControl* color2_ = nullptr;
    ColorControl* matteColor_ = nullptr;
    QComboBox* style_ = nullptr;
    QLabel* importStatus_ = nullptr;
    QGroupBox* checkerboard_ = nullptr;
    QGroupBox* matte_ = nullptr;
    QGroupBox* transparency_ = nullptr;
    QVBoxLayout* leftColumn_ = nullptr;
    QStackedLayout* pages_ = nullptr;

    bool jpegRowShown_ = false;
    QString lastImportReport_;
};

// The filter's name (the "FilterDialog" sub-group and the settings sub-folder).
QString PreferencesFilterName();
