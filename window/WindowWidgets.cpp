/*
 * These widgets adapt stock Qt controls by overlaying extra parts on them. The search field
 * carries a child tool button that no layout manages, so style padding keeps text away from it and
 * each resize places it again. Text changes pick the button's icon, while a click clears the
 * field. The badge is measured from its own font and drawn over the finished button, so measuring
 * and painting share one font.
 */
#include "window/WindowWidgets.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QStyle>
#include <algorithm>

LineEditWithButton::LineEditWithButton() : QLineEdit(nullptr), button_(new QToolButton(this))
{
    const QPixmap search(QStringLiteral(":/icons/search.png"));
    button_->setIcon(QIcon(search));
    button_->setIconSize(search.size());
    button_->setCursor(Qt::ArrowCursor);
    button_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
    connect(button_, &QToolButton::clicked, this, &QLineEdit::clear);
    connect(this, &QLineEdit::textChanged, this, &LineEditWithButton::updateCloseButton);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    setStyleSheet(QStringLiteral("QLineEdit { padding-right: %1px; } ").arg(button_->sizeHint().width() + frame + 1));
    const int side = button_->sizeHint().height() + 2 * frame + 2;
    setMinimumSize(std::max(minimumSizeHint().width(), side), std::max(minimumSizeHint().height(), side));
}

void LineEditWithButton::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    const QSize size = button_->sizeHint();
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    // rect().right() is width - 1: a field 200 wide with frame 2 and a button 16 wide puts it at x
    // = 181.
    button_->move(rect().right() - frame - size.width(), (rect().height() - size.height()) / 2);
}

void LineEditWithButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        QLineEdit::keyPressEvent(event);
        // QLineEdit ignores Return after handling it, so accepting must come after the base call;
        // otherwise the key would reach the parent and could press a dialog's default button.
        event->accept();
        return;
    case Qt::Key_Escape:
        clear();
        event->accept();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void LineEditWithButton::updateCloseButton(const QString& text)
{
    button_->setIcon(QIcon(QString::fromLatin1(text.isEmpty() ? ":/icons/search.png" : ":/icons/clear.png")));
}

void CustomButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit doubleClicked();
    // The base class treats the second press as an ordinary one, so clicked still follows on
    // release.
    QToolButton::mouseDoubleClickEvent(event);
}

NotifierButton::NotifierButton(float scale, QWidget* parent) : QToolButton(parent), scale_(scale) {}

QFont NotifierButton::BadgeFont() const
{
    QFont font = this->font();
    font.setPointSizeF(scale_ * 7.0);
    font.setFamily(QStringLiteral("Arial"));
    font.setWeight(QFont::Bold);
    return font;
}

QRectF NotifierButton::BadgeRect() const
{
    const QFontMetricsF metrics(BadgeFont());
    const QRectF text = metrics.boundingRect(badgeText);
    const double h = 1.2 * std::max(text.height(), metrics.height());
    // Text 10 high and 3 wide, with metrics no taller, gives h = 12 and w = max(10, 12) = 12; text
    // 20 wide gives w = 27.
    const double w = std::max(text.width() + 7.0, h);
    return QRectF((width() - 1) - w, 1.0, w, h);
}

void NotifierButton::paintEvent(QPaintEvent* event)
{
    QToolButton::paintEvent(event);
    if (badgeText.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(Qt::black, 1.0);
    pen.setCosmetic(true);
    painter.setPen(pen);
    QLinearGradient gradient(0, 0, 0, 1);
    // Gradient coordinates 0 to 1 span the badge's height, whatever its size.
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    gradient.setColorAt(0.0, QColor(255, 100, 100));
    gradient.setColorAt(1.0, QColor(255, 0, 0));
    painter.setBrush(gradient);
    painter.setFont(BadgeFont());
    QRectF badge = BadgeRect();
    painter.drawRoundedRect(badge, badge.height() / 2.5, badge.height() / 2.5, Qt::AbsoluteSize);
    painter.setPen(Qt::white);
    badge.moveTop(0.5);
    painter.drawText(badge, Qt::AlignCenter, badgeText);
}
