/*
 * Builds a dialog from a column of labels and closes it with accept() on a left click. The
 * constructor reads the credits, composes the version lines and lays out the labels; the text
 * getters later return what the labels hold. A label keeps the mouse events it gets, so each one
 * is connected to accept() and the dialog's own handlers serve the space around them.
 */
#include "app/AboutBox.h"

#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>
#include <QtGlobal>

#ifndef VELOSTRA_PRODUCT_VERSION
#define VELOSTRA_PRODUCT_VERSION ""
#endif

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("AboutBox", text);
}

// The opened flag tells a file that cannot be read from an empty one, as both give an empty
// string.
QString ReadLatin1(const QString& path, bool& opened)
{
    QFile file(path);
    opened = file.open(QIODevice::ReadOnly | QIODevice::Text);
    if (!opened)
        return QString();
    QByteArray bytes = file.readAll();
    // The bytes A, B, 0, C are cut at index 2 and give AB; with no zero byte indexOf answers -1
    // and everything is kept.
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromLatin1(bytes);
}

} // namespace

AboutBoxLabel::AboutBoxLabel() = default;

AboutBoxLabel::AboutBoxLabel(const QString& text) : QLabel(text) {}

// The base class is not called and the event stays accepted, so Qt does not pass the press on to
// the dialog.
void AboutBoxLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pressed_ = true;
}

void AboutBoxLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        emit clicked();
    }
}

QString ReadAboutBoxCredits()
{
    bool opened = false;
    // Opening the file is what counts: an empty one still hides the built-in credits.
    const QString own = ReadLatin1(QStringLiteral("AppData:AboutBox/Credits.txt"), opened);
    if (opened)
        return own;
    return ReadLatin1(QStringLiteral(":/credits.txt"), opened);
}

QString AboutBox::ProductVersion()
{
    // Trimming comes first, so a version made of blanks counts as none.
    const QString version = QStringLiteral(VELOSTRA_PRODUCT_VERSION).trimmed();
    return version.isEmpty() ? QStringLiteral("?.?.?") : version;
}

AboutBox::AboutBox(QWidget* parent)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint | Qt::Dialog)
{
    setStyleSheet(QStringLiteral("QLabel { padding: 0 0 0 0; }"));
    setObjectName(QStringLiteral("AboutBox"));

    auto* layout = new QVBoxLayout;
    layout->setSpacing(2);

    productLogo_ = new AboutBoxLabel;
    productLogo_->setAlignment(Qt::AlignHCenter);
    productLogo_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    productLogo_->setPixmap(QPixmap(QStringLiteral(":/product_logo.png")));
    connect(productLogo_, &AboutBoxLabel::clicked, this, &QDialog::accept);
    layout->addWidget(productLogo_, 0, Qt::AlignHCenter);
    layout->addSpacing(20);

    // The word size and kind of this very build.
    const QString wordSize = QT_POINTER_SIZE == 8 ? Tr(" x64") : Tr(" x86");
#ifdef NDEBUG
    const QString kind = Tr(" Release");
#else
    const QString kind = Tr(" Debug");
#endif
    // The bold tag opens in the first piece and closes in the last, so a translation must keep it.
    // With no version, a 64-bit debug build shows ?.?.? x64 Debug.
    version_ = new AboutBoxLabel(Tr("Product Version: <b>") + ProductVersion() + wordSize + kind + QStringLiteral("</b>"));
    connect(version_, &AboutBoxLabel::clicked, this, &QDialog::accept);
    layout->addWidget(version_);

    // qVersion() answers for the library loaded at run time, not for the headers compiled against.
    qtVersion_ = new AboutBoxLabel(Tr("Qt Version: <b>%1</b>").arg(QString::fromLatin1(qVersion())));
    connect(qtVersion_, &AboutBoxLabel::clicked, this, &QDialog::accept);
    layout->addWidget(qtVersion_);

    credits_ = new AboutBoxLabel(ReadAboutBoxCredits());
    credits_->setAlignment(Qt::AlignHCenter);
    connect(credits_, &AboutBoxLabel::clicked, this, &QDialog::accept);
    layout->addWidget(credits_);

    companyLogo_ = new AboutBoxLabel;
    companyLogo_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    companyLogo_->setPixmap(QPixmap(QStringLiteral(":/company_logo.png")));
    connect(companyLogo_, &AboutBoxLabel::clicked, this, &QDialog::accept);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(2);
    bottom->addWidget(companyLogo_);
    layout->addLayout(bottom);

    // The dialog takes the layout's size hint as its fixed size, so longer credits make a larger
    // box.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setSizeGripEnabled(false);
    // The labels have no parent until this call makes them children of the dialog, which then
    // deletes them.
    setLayout(layout);
}

QString AboutBox::VersionText() const
{
    return version_->text();
}

QString AboutBox::QtVersionText() const
{
    return qtVersion_->text();
}

QString AboutBox::CreditsText() const
{
    return credits_->text();
}

void AboutBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pressed_ = true;
}

void AboutBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && pressed_) {
        accept();
        pressed_ = false;
    }
}
