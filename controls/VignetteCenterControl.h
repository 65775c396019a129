#pragma once
// The vignette centre 'VGce': "x y", fractions of the image size from its top-left
// corner. A click on the pick button starts a pick; the centre follows the pointer
// over the preview and the release there fixes it (one undo step). Releasing on the
// button puts it back in the middle; releasing anywhere else restores the centre
// from before the pick.
#include <QToolButton>

#include "controls/ParameterControl.h"

class IControlWindow;

class CenterPickButton : public QToolButton
{
    Q_OBJECT

public:
    explicit CenterPickButton(QWidget* parent = nullptr);
    // A pick still under way ends without a centre.
    ~CenterPickButton() override;
    bool IsPicking() const { return picking_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void positionSelected(QPoint pos, bool set_value);
    void resetToDefaultPosition(bool set_value);
    void ChangeShowOriginal(bool val);
    void SaveLastValue();
    void RestoreLastValue();

private slots:
    void GetPosition();

private:
    void ShowIdleIcons();

    bool picking_ = false;
};

class VignetteCenterControl : public ParameterControl
{
    Q_OBJECT

public:
    VignetteCenterControl(int key, IControlWindow* window, const QString& label, const QString& toolTip,
                          int labelWidth);

    QVector<int> GetKeys() const override { return {key_}; }
    CenterPickButton* Button() const { return button_; }
    float CenterX() const { return centerX_; }
    float CenterY() const { return centerY_; }
    // The value a global screen position gives, or a null text when it lies
    // farther than a third of the image outside it (or there is no preview).
    QString ValueAt(QPoint globalPosition) const;

signals:
    void AddUndoStep();
    void ChangeShowOriginal(bool val);

public slots:
    void SetValueWithKey(int key, QVariant val) override;
    void saveLastValue();
    void restoreLastValue();
    void setDefaultPosition(bool set_value);
    void setPosition(QPoint pos, bool set_value);
    void onChangeShowOriginal(bool val);

private:
    IControlWindow* window_;
    int key_;
    float centerX_ = 0.5f;
    float centerY_ = 0.5f;
    CenterPickButton* button_;
    QString saved_;
};
