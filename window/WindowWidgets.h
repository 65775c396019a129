#pragma once
// Small widgets of the window: the search field with its clear button, a tool
// button that reports double clicks, and the news button with its count badge.
#include <QLineEdit>
#include <QToolButton>

class LineEditWithButton : public QLineEdit
{
    Q_OBJECT

public:
    LineEditWithButton();
    QToolButton* Button() const { return button_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Return keeps the search (the list filters as it is typed) and Escape clears it;
    // the focus stays in the field.
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void updateCloseButton(const QString& text);

private:
    QToolButton* button_;
};

class CustomButton : public QToolButton
{
    Q_OBJECT

public:
    explicit CustomButton(QWidget* parent = nullptr) : QToolButton(parent) {}

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// Paints the badge text (empty: no badge) at its top right, never narrower than
// high.
class NotifierButton : public QToolButton
{
public:
    NotifierButton(float scale, QWidget* parent);
    QString badgeText;
    // The badge's rectangle for the current text and width.
    QRectF BadgeRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont BadgeFont() const;
    float scale_;
};
