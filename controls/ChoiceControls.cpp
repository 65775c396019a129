/*
 * Turns edits in standard Qt input widgets into keyed values for the filter. Each control holds
 * one parameter key: an edit leaves through ValueChanged with that key, and a value from outside
 * enters through SetValueWithKey, which ignores other keys. AddUndoStep is a separate signal for
 * edits made by hand, and it follows ValueChanged, so a receiver that records its state on it can
 * already hold the new value. Apart from the seed field, which compares a typed seed with the
 * filter's current parameters, the controls work from their own widgets and members alone.
 */
#include "controls/ChoiceControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "controls/Sliders.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"

// ---------------------------------------------------------------- CheckboxControl

CheckboxControl::CheckboxControl(int key, const QString& text, const QString& toolTip)
    : key_(key), box_(new QCheckBox(text, this))
{
    setToolTip(toolTip);
    // stateChanged fires for a change by hand or by code, but clicked fires only for a user's
    // click, after the state has changed. Hence the value is sent from the first and the undo step
    // from the second.
    connect(box_, &QCheckBox::stateChanged, this, &CheckboxControl::OnCheckboxStateChanged);
    connect(box_, &QCheckBox::clicked, this, &CheckboxControl::OnClicked);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box_);
}

void CheckboxControl::OnCheckboxStateChanged(int state)
{
    emit ValueChanged(key_, QVariant(state != 0));
}

// Signals are not blocked here: if the state really changes, ValueChanged is emitted back with the
// same key. Setting the state it already has emits nothing, which ends any echo.
void CheckboxControl::SetValueWithKey(int key, QVariant val)
{
    if (key == key_)
        box_->setChecked(val.toBool());
}

void CheckboxControl::OnClicked(bool)
{
    emit AddUndoStep();
}

// ---------------------------------------------------------------- ListBoxControl

ListBoxControl::ListBoxControl(int key, const QString& label, const QString& toolTip)
    : key_(key), list_(new QComboBox(this))
{
    list_->setToolTip(toolTip);
    // currentIndexChanged also fires for changes made by code, while activated needs a choice by
    // the user, so only the latter adds an undo step.
    connect(list_, &QComboBox::currentIndexChanged, this, &ListBoxControl::OnSelectionChanged);
    connect(list_, &QComboBox::activated, this, &ListBoxControl::OnActivated);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(label, this);
    text->setToolTip(toolTip);
    layout->addWidget(text, 1);
    layout->addWidget(list_, 3);
}

void ListBoxControl::AddItem(int value, const QString& text)
{
    // The first item added to an empty combo box becomes current, so this call can already emit
    // ValueChanged with that item's value.
    list_->addItem(text, QVariant(value));
}

void ListBoxControl::SetValueWithKey(int key, QVariant val)
{
    if (key != key_)
        return;
    // Keeps a value set from outside from coming back as ValueChanged; the blocker lasts until the
    // method returns.
    const QSignalBlocker blocker(list_);
    const int index = list_->findData(val, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        list_->setCurrentIndex(index);
        return;
    }
    // Older settings stored the item's position counted from 1.
    const int number = val.toInt();
    if (number < list_->count())
        list_->setCurrentIndex(number - 1);
    else if (list_->count() > 0)
        list_->setCurrentIndex(0);
}

void ListBoxControl::OnSelectionChanged(int newIndex)
{
    // An index of -1 means that nothing is selected. The first item is then chosen with signals
    // blocked, so this slot isn't entered a second time, and its value is sent once below.
    if (newIndex == -1) {
        const QSignalBlocker blocker(list_);
        list_->setCurrentIndex(0);
        newIndex = 0;
    }
    emit ValueChanged(key_, QVariant(list_->itemData(newIndex).toInt()));
}

void ListBoxControl::OnActivated(int)
{
    emit AddUndoStep();
}

// ---------------------------------------------------------------- RadioGroupControl

RadioGroupControl::RadioGroupControl(int key, const QString& title, const QString& toolTip, int columns, int rows)
    : key_(key), columns_(columns), rows_(rows), group_(new QGroupBox(title, this)), grid_(new QGridLayout(group_))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group_);
    group_->setToolTip(toolTip);
    grid_->setContentsMargins(8, 0, 8, 8);
}

// Fills the grid row by row and takes the first free cell. With 3 columns and 1 row, three options
// land in columns 0, 1 and 2; a fourth finds no cell and is dropped silently, so columns times
// rows must cover the options.
void RadioGroupControl::AddOption(int value, const QString& label)
{
    for (int row = 0; row < rows_; ++row) {
        for (int column = 0; column < columns_; ++column) {
            if (grid_->itemAtPosition(row, column))
                continue;
            auto* button = new QRadioButton(label, group_);
            button->setMinimumHeight(25);
            options_.insert(value, button);
            grid_->addWidget(button, row, column, Qt::AlignLeft | Qt::AlignVCenter);
            connect(button, &QRadioButton::toggled, this, &RadioGroupControl::selectionChanged);
            return;
        }
    }
}

void RadioGroupControl::AddWidget(QWidget* widget)
{
    // Row rows_ lies just below the option rows and is never scanned by AddOption, so the widget
    // takes no option's place.
    grid_->addWidget(widget, rows_, 0, 1, columns_);
}

void RadioGroupControl::SetValueWithKey(int key, QVariant val)
{
    if (key != key_)
        return;
    QRadioButton* button = options_.value(val.toInt(), nullptr);
    if (!button)
        return;
    // Only the newly checked button is silenced. The one it replaces still emits toggled(false),
    // which selectionChanged ignores, so no value or undo step is sent.
    button->blockSignals(true);
    button->setChecked(true);
    button->blockSignals(false);
}

void RadioGroupControl::selectionChanged(bool checked)
{
    // One click toggles two buttons, the old one off and the new one on. Reacting to the second
    // alone gives one value and one undo step per choice.
    if (!checked)
        return;
    for (auto it = options_.constBegin(); it != options_.constEnd(); ++it) {
        if (it.value()->isChecked()) {
            emit ValueChanged(key_, QVariant(it.key()));
            emit AddUndoStep();
            return;
        }
    }
}

RadioGroupControl* CreateFilmTypeControl()
{
    auto* film = new RadioGroupControl(Key::FiMO, QObject::tr("Film Type"), QObject::tr("Color or Black & White Film"),
                                       2, 1);
    film->AddOption(Code::v4cf, QObject::tr("Color"));
    // The doubled ampersand shows as a single one; alone it would mark a keyboard shortcut.
    film->AddOption(Code::v4bw, QObject::tr("Black && White"));
    return film;
}

RadioGroupControl* CreateSettingsTypeFilter()
{
    // This has the same key as the film type control, so the key in ValueChanged doesn't tell
    // which of the two sent it. Value 0 is the extra choice for all types.
    auto* filter = new RadioGroupControl(Key::FiMO, QObject::tr("Settings"),
                                         QObject::tr("Display only settings of this type"), 3, 1);
    filter->AddOption(0, QObject::tr("All"));
    filter->AddOption(Code::v4cf, QObject::tr("Color"));
    filter->AddOption(Code::v4bw, QObject::tr("Black && White"));
    filter->SetValue(Key::FiMO, 0);
    return filter;
}

// ---------------------------------------------------------------- RandomSeedControl

RandomSeedControl::RandomSeedControl(int key)
    : key_(key), button_(new QPushButton(tr("Random Seed"), this)), field_(new QLineEdit(this))
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    setToolTip(tr("Controls the random aspect of the filter"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button_);
    layout->addWidget(field_);
    layout->addStretch();
    field_->setValidator(new QIntValidator(1, 9999, field_));
    field_->setMaxLength(4);
    field_->setMaximumWidth(field_->fontMetrics().horizontalAdvance(QStringLiteral("99999")) + 12);
    // The filter lets this control see the field's focus loss and keys before the field does; no
    // signal of the field itself is connected.
    field_->installEventFilter(this);
    connect(button_, &QPushButton::clicked, this, &RandomSeedControl::OnButtonPressed);
}

bool RandomSeedControl::eventFilter(QObject* obj, QEvent* ev)
{
    if (obj != field_)
        return false;
    // Leaving the field commits the typed seed. The event is not consumed, so the field still does
    // its own focus handling.
    if (ev->type() == QEvent::FocusOut)
        OnValueChanged();
    if (ev->type() != QEvent::KeyPress)
        return false;
    // Return commits the typed seed and Escape shows the seed in use again; the focus
    // stays in the field either way.
    const int key = static_cast<QKeyEvent*>(ev)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        OnValueChanged();
        field_->selectAll();
        // Consuming the key stops it from reaching a surrounding dialog, where Return could press
        // the default button and Escape could close the window.
        return true;
    }
    if (key == Qt::Key_Escape) {
        IGeneralFilter* facade = GetGeneralFilterInstance();
        if (facade && facade->GetParameters().contains(key_))
            field_->setText(QString::number(facade->GetParameters().value(key_).toInt()));
        field_->selectAll();
        return true;
    }
    return false;
}

void RandomSeedControl::SetValueWithKey(int key, QVariant val)
{
    if (key == key_)
        field_->setText(QString::number(val.toInt()));
}

void RandomSeedControl::OnValueChanged()
{
    const int seed = field_->text().toInt();
    if (seed < 1) {
        field_->setText(QStringLiteral("1"));
        return;
    }
    if (seed > 9999) {
        field_->setText(QStringLiteral("9999"));
        return;
    }
    IGeneralFilter* facade = GetGeneralFilterInstance();
    const int current = facade ? facade->GetParameters().value(key_).toInt() : 0;
    // Leaving the field without a change must not add an undo step. Without a filter instance the
    // current seed counts as 0, so any seed from 1 to 9999 is sent.
    if (seed == current)
        return;
    emit ValueChanged(key_, QVariant(seed));
    emit AddUndoStep();
}

void RandomSeedControl::OnButtonPressed()
{
    const int seed = generator_.NextInRange(lowest_, bound_);
    // Setting the text doesn't run OnValueChanged, so the value and the undo step are emitted here
    // directly.
    field_->setText(QString::number(seed));
    emit ValueChanged(key_, QVariant(seed));
    emit AddUndoStep();
}

// ---------------------------------------------------------------- ColorConverterControl

ColorConverterControl::ColorConverterControl(int key) : key_(key)
{
    const QString labels[6] = {tr("Reds"), tr("Yellows"), tr("Greens"), tr("Cyans"), tr("Blues"), tr("Magentas")};
    const QString tips[6] = {tr("Percent of the red channel to mix into the result"),
                             tr("Percent of the yellow channel to mix into the result"),
                             tr("Percent of the green channel to mix into the result"),
                             tr("Percent of the cyan channel to mix into the result"),
                             tr("Percent of the blue channel to mix into the result"),
                             tr("Percent of the magenta channel to mix into the result")};
    // All six sliders get the width of the widest label, so that their tracks line up.
    const int labelWidth = WidestText(this, QStringList(std::begin(labels), std::end(labels)));
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < 6; ++i) {
        // Each slider's key is its index from 0 to 5, not a filter parameter; it is the position
        // in values_ and in the text sent under key_.
        sliders_[i] = new IntSliderControl(i, labels[i], tips[i], -100, 100, labelWidth);
        connect(sliders_[i], &ParameterControl::ValueChanged, this, &ColorConverterControl::OnSliderValueChanged);
        connect(sliders_[i], &SliderControl::AddUndoStep, this, &ColorConverterControl::SendUndoStep);
        layout->addWidget(sliders_[i]);
    }
}

void ColorConverterControl::OnSliderValueChanged(int key, QVariant val)
{
    // The unsigned cast checks both ends at once: -1 becomes a huge number and fails the test,
    // just as 6 does.
    if (unsigned(key) < 6u)
        values_[key] = val.toInt();
    SendNewValues();
}

// Sends all six numbers as one text even if a single slider moved, in slider order: 10, 0, -20, 0,
// 0, 5 becomes "10 0 -20 0 0 5".
void ColorConverterControl::SendNewValues()
{
    QStringList parts;
    for (int v : values_)
        parts << QString::number(v);
    emit ValueChanged(key_, QVariant(parts.join(QLatin1Char(' '))));
}

void ColorConverterControl::SendUndoStep()
{
    emit AddUndoStep();
}

void ColorConverterControl::SetValueWithKey(int key, QVariant val)
{
    if (key != key_)
        return;
    const QStringList parts = val.toString().split(QLatin1Char(' '));
    // A text without exactly six parts leaves values and sliders as they were. Empty parts count,
    // so a doubled space between numbers makes seven and is refused. A part that is no whole
    // number reads as 0.
    if (parts.size() != 6)
        return;
    for (int i = 0; i < 6; ++i)
        values_[i] = parts[i].toInt();
    // The sliders are set only after all six values are stored, so a slider that reports back
    // meanwhile can't send a mix of old and new numbers.
    UpdateSlidersFromValues();
}

void ColorConverterControl::UpdateSlidersFromValues()
{
    for (int i = 0; i < 6; ++i)
        sliders_[i]->SetValueWithKey(i, QVariant(values_[i]));
}
