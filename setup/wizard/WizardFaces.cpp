/*
 * Builds a widget for each kind of wizard page and keeps the two in step. User input goes from a
 * control to a setter on the page; a change in the page comes back through its onChanged callback,
 * which runs the face's Refresh. A Refresh that sets check boxes blocks their signals, so the
 * page's own values are not sent back as user input. Children are registered with anchors and
 * placed on every resize, which makes the sizes given in the constructors mere starting values.
 * The faces hold references, so the pages must outlive them.
 */
#include "setup/wizard/WizardFaces.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTextBrowser>
#include <QTextDocument>
#include <algorithm>

#include "setup/Resources.h"

namespace {

QString Str(int id)
{
    return QString::fromStdString(LoadResourceString(id));
}

// A read-only text area over the page's background.
QTextBrowser* MakeTextArea(QWidget* parent, QTextDocument* document, bool transparent)
{
    // The browser shows the page's own document without taking ownership, so text changed by the
    // page appears without a Refresh.
    auto* browser = new QTextBrowser(parent);
    browser->setDocument(document);
    // Keeps a click on a link from making the browser load the target in place of the document.
    browser->setOpenLinks(false);
    browser->setReadOnly(true);
    // Frame, viewport fill and style sheet background all have to go; any one of them left would
    // still cover what lies behind the text.
    if (transparent) {
        browser->setFrameShape(QFrame::NoFrame);
        browser->viewport()->setAutoFillBackground(false);
        browser->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
        browser->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    return browser;
}

ControlAnchor PinTopRight(int top, int right)
{
    ControlAnchor a;
    a.top = top;
    a.right = right;
    a.anchorTop = a.anchorRight = true;
    return a;
}

// No side is anchored: the control is centred across the page and keeps its distance to the bottom
// edge.
ControlAnchor PinBottomCentred(int bottom)
{
    ControlAnchor a;
    a.bottom = bottom;
    a.anchorBottom = true;
    a.centreHorizontally = true;
    return a;
}

// Shows the licence text above the tick box that accepts it.
class LicenseFace : public PageFace
{
public:
    LicenseFace(QWidget* parent, LicensePage& page) : PageFace(parent, page), page_(page)
    {
        text_ = MakeTextArea(this, &page.Document(), false);
        text_->setGeometry(7, 7, 504, 318);
        tick_ = new QCheckBox(Str(106), this);
        // The fixed size is a minimum; a longer translation or a larger font widens the box
        // instead of cutting its text.
        tick_->resize(std::max(225, tick_->sizeHint().width()), std::max(16, tick_->sizeHint().height()));
        AddAnchor(text_, PinAll(7, 7, 7, 55));
        AddAnchor(tick_, PinBottomCentred(17));
        QObject::connect(tick_, &QCheckBox::toggled, [this](bool on) { page_.SetAccepted(on); });
    }
    void Refresh() override
    {
        // setChecked would emit toggled and call SetAccepted with the value just read from the
        // page.
        const QSignalBlocker block(tick_);
        tick_->setChecked(page_.Accepted());
        PageFace::Refresh();
    }

private:
    LicensePage& page_;
    QTextBrowser* text_;
    QCheckBox* tick_;
};

// Lists the hosts with a tick box each. List rows and page rows share their index, so the list
// must keep the page's order and count.
class ChooseHostFace : public PageFace
{
public:
    ChooseHostFace(QWidget* parent, ChooseHostPage& page) : PageFace(parent, page), page_(page)
    {
        list_ = new HostListWidget(this);
        list_->setGeometry(7, 7, 458, 316);
        list_->setUniformItemSizes(true);
        for (int row = 0; row < page.RowCount(); ++row) {
            auto* item = new QListWidgetItem(QString::fromStdString(page.RowName(row)), list_);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            // Ticked before itemChanged is connected, so filling the list reports nothing to the
            // page. The next Refresh replaces these ticks with the page's own.
            item->setCheckState(Qt::Checked);
        }
        AddAnchor(list_, PinAll(7, 7, 7, 55));
        // Reports a change made on the check box itself; a click on the name takes the other way,
        // through eventFilter.
        QObject::connect(list_, &QListWidget::itemChanged, [this](QListWidgetItem* item) {
            page_.SetTicked(list_->row(item), item->checkState() == Qt::Checked);
        });
        // In a scrolling view the mouse events arrive at the viewport, so a filter on the list
        // itself would not see them.
        list_->viewport()->installEventFilter(this);
    }
    void Refresh() override
    {
        {
            // The block ends before the base Refresh and the focus change, so only the tick
            // updates are silenced.
            const QSignalBlocker block(list_);
            for (int row = 0; row < page_.RowCount(); ++row)
                list_->item(row)->setCheckState(page_.RowTicked(row) ? Qt::Checked : Qt::Unchecked);
        }
        PageFace::Refresh();
        if (page_.IsShown())
            list_->setFocus();
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            if (list_->OnItemName(pos))
                page_.ClickOnName(list_->row(list_->itemAt(pos)));
        }
        // The event is passed on even after a hit, so the list still does its own selection and
        // check box handling.
        return false;
    }

private:
    ChooseHostPage& page_;
    HostListWidget* list_;
};

// Offers a 32-bit and a 64-bit row, each with a tick box, a folder and a browse button, both made
// and refreshed by the same two helpers.
class CustomInstallFace : public PageFace
{
public:
    CustomInstallFace(QWidget* parent, CustomInstallPage& page) : PageFace(parent, page), page_(page)
    {
        MakeRow(row32_, Str(116), false, 17, 47);
        MakeRow(row64_, Str(117), true, 180, 210);
    }
    void Refresh() override
    {
        ShowRow(row32_, page_.Row32());
        ShowRow(row64_, page_.Row64());
        PageFace::Refresh();
    }

protected:
    // The base places the children first; the folder texts are then shortened again, because the
    // cut depends on the new label width.
    void resizeEvent(QResizeEvent* event) override
    {
        PageFace::resizeEvent(event);
        Refresh();
    }

private:
    struct RowFace
    {
        QCheckBox* tick = nullptr;
        QLabel* folder = nullptr;
        QPushButton* browse = nullptr;
    };
    // Fills the row's pointers and copies is64 into the handlers, so one helper serves both rows
    // and each click names its own row.
    void MakeRow(RowFace& row, const QString& text, bool is64, int tickTop, int folderTop)
    {
        row.tick = new QCheckBox(text, this);
        row.tick->setGeometry(7, tickTop, 300, std::max(20, row.tick->sizeHint().height()));
        row.folder = new QLabel(this);
        row.folder->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        row.folder->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row.folder->setWordWrap(false);
        row.folder->setGeometry(7, folderTop, 300, 28);
        row.browse = new QPushButton(Str(119), this);
        row.browse->setGeometry(0, folderTop, 80, 24);
        AddAnchor(row.tick, PinTopLeftRight(tickTop, 7, 7));
        AddAnchor(row.folder, PinTopLeftRight(folderTop, 7, 132));
        AddAnchor(row.browse, PinTopRight(folderTop + 2, 20));
        QObject::connect(row.tick, &QCheckBox::toggled, [this, is64](bool on) { page_.SetTicked(is64, on); });
        QObject::connect(row.browse, &QPushButton::clicked, [this, is64] { page_.Browse(is64); });
    }
    // The folder looks active only when its row is both enabled and ticked, while the button
    // follows the page's separate browseEnabled. The signals are blocked because setChecked would
    // report the tick back to the page.
    void ShowRow(RowFace& face, const CustomInstallPage::Row& row)
    {
        const QSignalBlocker block(face.tick);
        face.tick->setEnabled(row.enabled);
        face.tick->setChecked(row.ticked);
        face.folder->setEnabled(row.enabled && row.ticked);
        face.browse->setEnabled(row.enabled && row.browseEnabled);
        const QString path = QString::fromStdString(row.folderText);
        // Cuts the middle so that the drive or root and the last folder both stay readable. The 8
        // pixels leave room for the frame, so a 300 wide label gets 292 for text, and the tooltip
        // holds the full path.
        face.folder->setText(face.folder->fontMetrics().elidedText(path, Qt::ElideMiddle,
                                                                   std::max(0, face.folder->width() - 8)));
        face.folder->setToolTip(path);
    }
    CustomInstallPage& page_;
    RowFace row32_, row64_;
};

// Shows the current status line above a progress bar, both read afresh from the page on each
// Refresh.
class ProgressFace : public PageFace
{
public:
    ProgressFace(QWidget* parent, ProgressPage& page) : PageFace(parent, page), page_(page)
    {
        status_ = new QLabel(this);
        status_->setGeometry(7, 55, 458, 20);
        bar_ = new QProgressBar(this);
        bar_->setGeometry(7, 80, 445, 23);
        bar_->setTextVisible(false);
        AddAnchor(status_, PinTopLeftRight(55, 7, 7));
        AddAnchor(bar_, PinTopLeftRight(80, 7, 20));
    }
    void Refresh() override
    {
        const QString status = QString::fromStdString(page_.StatusText());
        // Shortened to the label's present width, with the cut in the middle so that a path keeps
        // its start and its file name.
        status_->setText(status_->fontMetrics().elidedText(status, Qt::ElideMiddle, std::max(0, status_->width())));
        // The range comes first because the bar ignores a value outside it: with a total of 214, a
        // position of 230 is shown as 214. A total of 0 gives the range 0 to 0, which Qt draws as
        // a busy bar.
        bar_->setRange(0, std::max(0, page_.Total()));
        // The total is an estimate: a position beyond it shows a full bar.
        bar_->setValue(std::clamp(page_.Position(), 0, std::max(0, page_.Total())));
        PageFace::Refresh();
    }

private:
    ProgressPage& page_;
    QLabel* status_;
    QProgressBar* bar_;
};

// Shows a picture, a text and a button that hands the registration to the page.
class RegisterFace : public PageFace
{
public:
    RegisterFace(QWidget* parent, RegisterPage& page) : PageFace(parent, page), page_(page)
    {
        auto* picture = new PngControl(this, [&page] { return page.Picture(); });
        picture->resize(200, 200);
        // The text starts at 175 and the picture is 200 high, so they overlap by 25 pixels. The
        // text is created later and so lies on top, and its transparent background lets the
        // picture show through.
        auto* text = MakeTextArea(this, &page.Document(), true);
        text->setGeometry(7, 175, 458, 125);
        auto* button = new QPushButton(Str(122), this);
        button->resize(std::max(150, button->sizeHint().width()), 24);
        AddAnchor(button, PinTopCentred(300));
        AddAnchor(text, PinTopLeftRight(175, 7, 7));
        AddAnchor(picture, PinTopCentred(0));
        QObject::connect(button, &QPushButton::clicked, [this] { page_.Register(); });
    }

private:
    RegisterPage& page_;
};

// Shows rich text whose links go to the page, with an optional picture above it.
class LinkTextFace : public PageFace
{
public:
    LinkTextFace(QWidget* parent, LinkTextPage& page, int top) : PageFace(parent, page), page_(page)
    {
        // Without picture data no control is made; the text keeps the top it was given either way.
        if (!page.Picture().isEmpty()) {
            auto* picture = new PngControl(this, [&page] { return page.Picture(); });
            picture->resize(200, 200);
            AddAnchor(picture, PinTopCentred(0));
        }
        auto* text = new QLabel(page.Html(), this);
        text->setTextFormat(Qt::RichText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // The label must not open links by itself; linkActivated passes them to the page, which
        // decides what to do.
        text->setOpenExternalLinks(false);
        text->setFocusPolicy(Qt::TabFocus);
        text->setGeometry(7, top, 458, 50);
        AddAnchor(text, PinTopLeftRight(top, 7, 7));
        QObject::connect(text, &QLabel::linkActivated, [this](const QString& link) { page_.OpenLink(link); });
    }

private:
    LinkTextPage& page_;
};

// Needs no Refresh of its own, since the browser follows the page's document and the base handles
// visibility.
class HostRunningFace : public PageFace
{
public:
    HostRunningFace(QWidget* parent, HostIsRunningPage& page) : PageFace(parent, page)
    {
        auto* text = MakeTextArea(this, &page.Document(), true);
        text->setGeometry(7, 55, 458, 225);
        AddAnchor(text, PinTopLeftRight(55, 7, 7));
    }
};

} // namespace

PngControl::PngControl(QWidget* parent, std::function<QByteArray()> load) : QWidget(parent), load_(std::move(load)) {}

void PngControl::paintEvent(QPaintEvent*)
{
    // Loads at the first paint, so a page that is never shown costs no decoding. The flag is set
    // first, so a failed load is not repeated.
    if (!loaded_) {
        loaded_ = true;
        if (load_)
            picture_.loadFromData(load_(), "PNG");
    }
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(0, 0, picture_);
}

PageFace::PageFace(QWidget* parent, WizardPage& page) : QWidget(parent), page_(page)
{
    // Hidden explicitly, because Qt would otherwise show the child together with its parent
    // window.
    hide();
    // The page has a single callback, so a second face for the same page would cut off the first.
    // The call is virtual and reaches the derived Refresh.
    page_.onChanged = [this] { Refresh(); };
}

// The one place where a face becomes visible or hidden; overrides have to call it, or their page
// would not appear.
void PageFace::Refresh()
{
    setVisible(page_.IsShown());
}

void PageFace::resizeEvent(QResizeEvent*)
{
    for (auto& [child, anchor] : anchors_)
        ApplyAnchor(anchor, child, width(), height());
}

// Tells a click on the words from one on the check box or on the empty rest of the row.
bool HostListWidget::OnItemName(const QPoint& pos) const
{
    QListWidgetItem* item = itemAt(pos);
    if (!item)
        return false;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualItemRect(item);
    option.text = item->text();
    // The style sets the text rectangle beside the check box only if the option says that there is
    // one.
    option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.checkState = item->checkState();
    QRect text = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
    // The style's rectangle can span the whole row, so it is cut to the text plus 6 pixels: a name
    // 100 wide in a 400 wide row reacts over 106.
    text.setWidth(std::min(text.width(), fontMetrics().horizontalAdvance(item->text()) + 6));
    return text.contains(pos);
}

// Chooses the face by the page's real type, first match first, so a page class derived from
// another listed here has to be tested before its base. The parent owns the new face.
PageFace* MakePageFace(QWidget* parent, WizardPage& page)
{
    if (auto* p = dynamic_cast<LicensePage*>(&page))
        return new LicenseFace(parent, *p);
    if (auto* p = dynamic_cast<ChooseHostPage*>(&page))
        return new ChooseHostFace(parent, *p);
    if (auto* p = dynamic_cast<CustomInstallPage*>(&page))
        return new CustomInstallFace(parent, *p);
    if (auto* p = dynamic_cast<ProgressPage*>(&page))
        return new ProgressFace(parent, *p);
    if (auto* p = dynamic_cast<RegisterPage*>(&page))
        return new RegisterFace(parent, *p);
    if (auto* p = dynamic_cast<HostIsRunningPage*>(&page))
        return new HostRunningFace(parent, *p);
    // On the error page the text starts at 210, below the 200 high picture area; the other link
    // pages start it at 150.
    if (auto* p = dynamic_cast<LinkTextPage*>(&page))
        return new LinkTextFace(parent, *p, p->State() == kStateError ? 210 : 150);
    // A page of another type still gets an empty face, which shows and hides like the rest.
    return new PageFace(parent, page);
}
