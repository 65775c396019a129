#pragma once
// The about box: product logo, product version with the build's word size and kind,
// the Qt version the program runs with, the credits text and the company logo. It
// has no title bar; a left click anywhere on it closes it.
#include <QDialog>
#include <QLabel>

class QMouseEvent;

// A label that reports a completed left click (press and release on the label).
class AboutBoxLabel : public QLabel
{
    Q_OBJECT

public:
    AboutBoxLabel();
    explicit AboutBoxLabel(const QString& text);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

class AboutBox : public QDialog
{
    Q_OBJECT

public:
    explicit AboutBox(QWidget* parent = nullptr);

    // "Product Version: <b>4.0.0 x64 Release</b>" and "Qt Version: <b>6.4.2</b>".
    QString VersionText() const;
    QString QtVersionText() const;
    QString CreditsText() const;

    // The version the build carries, "?.?.?" when it carries none.
    static QString ProductVersion();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    AboutBoxLabel* productLogo_ = nullptr;
    AboutBoxLabel* companyLogo_ = nullptr;
    bool pressed_ = false;
    AboutBoxLabel* version_ = nullptr;
    AboutBoxLabel* qtVersion_ = nullptr;
    AboutBoxLabel* credits_ = nullptr;
};

// The credits: "AppData:AboutBox/Credits.txt", else the compiled-in ":/credits.txt",
// else empty; the bytes as Latin-1 up to the first zero byte.
QString ReadAboutBoxCredits();
