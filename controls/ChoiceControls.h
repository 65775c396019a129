#pragma once
// Single-key controls that choose rather than slide: a check box, a drop-down list,
// a group of radio buttons, the random seed, and the six-range colour converter.
#include <QMap>

#include "controls/ParameterControl.h"
#include "imaging/RandomGenerator.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class IntSliderControl;

// A bool parameter. Unlike every other control, a pushed value that flips the box
// is reported back (the window ignores reports while it copies).
class CheckboxControl : public ParameterControl
{
    Q_OBJECT

public:
    CheckboxControl(int key, const QString& text, const QString& toolTip);
    QVector<int> GetKeys() const override { return {key_}; }
    QCheckBox* Box() const { return box_; }

signals:
    void AddUndoStep();

public slots:
    void OnCheckboxStateChanged(int state);
    void SetValueWithKey(int key, QVariant val) override;
    void OnClicked(bool val);

private:
    int key_;
    QCheckBox* box_;
};

// One of a fixed list of int values (often four-character codes) from a drop-down
// list. Items are added right after construction, before the control is bound.
class ListBoxControl : public ParameterControl
{
    Q_OBJECT

public:
    ListBoxControl(int key, const QString& label, const QString& toolTip);
    QVector<int> GetKeys() const override { return {key_}; }
    void AddItem(int value, const QString& text);
    QComboBox* List() const { return list_; }

signals:
    void AddUndoStep();

public slots:
    void SetValueWithKey(int key, QVariant val) override;
    void OnSelectionChanged(int newIndex);
    void OnActivated(int newIndex);

private:
    int key_;
    QComboBox* list_;
};

// Mutually exclusive radio buttons in a titled group, each standing for an int.
class RadioGroupControl : public ParameterControl
{
    Q_OBJECT

public:
    RadioGroupControl(int key, const QString& title, const QString& toolTip, int columns, int rows);
    QVector<int> GetKeys() const override { return {key_}; }
    // Fills the first free cell, rows from the top, columns from the left; nothing
    // when the button cells are full.
    void AddOption(int value, const QString& label);
    // A widget in the row below the buttons, across all columns.
    void AddWidget(QWidget* widget);
    // Preselects without reporting.
    void SetValue(int key, const QVariant& value) { SetValueWithKey(key, value); }
    QRadioButton* Button(int value) const { return options_.value(value, nullptr); }
    QGroupBox* Group() const { return group_; }

signals:
    void AddUndoStep();

public slots:
    void SetValueWithKey(int key, QVariant val) override;
    void selectionChanged(bool checked);

private:
    int key_;
    QMap<int, QRadioButton*> options_;
    int columns_;
    int rows_;
    QGroupBox* group_;
    QGridLayout* grid_;
};

// The film type control 'FiMO' ("Color" / "Black & White", the ampersand doubled so
// that it shows rather than marking a mnemonic), and the settings-type filter above
// a settings list ("All", 0, checked; then the two film types).
RadioGroupControl* CreateFilmTypeControl();
RadioGroupControl* CreateSettingsTypeFilter();

// The seed of the random effects: a button draws 0..9998, the field takes 1..9999
// when it loses the focus or on Return.
class RandomSeedControl : public ParameterControl
{
    Q_OBJECT

public:
    explicit RandomSeedControl(int key);
    QVector<int> GetKeys() const override { return {key_}; }
    QPushButton* Button() const { return button_; }
    QLineEdit* Field() const { return field_; }
    RandomGenerator& Generator() { return generator_; }

    Q_INVOKABLE bool eventFilter(QObject* obj, QEvent* ev) override;

signals:
    void AddUndoStep();

public slots:
    void SetValueWithKey(int key, QVariant val) override;
    virtual void OnValueChanged();
    void OnButtonPressed();

private:
    int key_;
    int lowest_ = 0;
    int bound_ = 9999;
    QPushButton* button_;
    QLineEdit* field_;
    RandomGenerator generator_;
};

// Six percentages (reds, yellows, greens, cyans, blues, magentas) mixed into the
// black-and-white result, as one text "r y g c b m".
class ColorConverterControl : public ParameterControl
{
    Q_OBJECT

public:
    explicit ColorConverterControl(int key);
    QVector<int> GetKeys() const override { return {key_}; }
    // Inner slider 0..5: Reds, Yellows, Greens, Cyans, Blues, Magentas.
    IntSliderControl* Slider(int index) const { return sliders_[index]; }

signals:
    void AddUndoStep();

public slots:
    void OnSliderValueChanged(int key, QVariant val);
    void UpdateSlidersFromValues();
    void SendUndoStep();
    void SendNewValues();
    void SetValueWithKey(int key, QVariant val) override;

private:
    IntSliderControl* sliders_[6];
    int values_[6] = {0, 0, 0, 0, 0, 0}; // in text order
    int key_;
};
