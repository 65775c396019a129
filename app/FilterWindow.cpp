/*
 * Builds the main filter window, which lists the host's images and reports the user's choice.
 * InitializeUI must run after construction, since it creates the widgets and connects the host
 * signals that keep the list current. Each refresh asks the filter singleton for its host adapter
 * again and gives images without parameters the current ones. OK, Cancel and the timed test close
 * all meet in OnOK or OnCancel, which record the outcome in cancelled and then close the window,
 * so closeEvent announces the end through mainWindowClosed.
 */
#include "app/FilterWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/Assertions.h"
#include "app/BaseGraphicsApplication.h"
#include "filter/FourCharCode.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/KLResult.h"

namespace {

IHostAdapter* Host()
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    return facade ? facade->GetHostAdapter() : nullptr;
}

} // namespace

// Falls back to the plain name when there is no filter instance.
QString NeutralSettingName()
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    const bool blackAndWhite = facade && facade->GetParameters().value(Key::FiMO).toInt() == Code::v4bw;
    return blackAndWhite ? QObject::tr("Neutral (B&W)") : QObject::tr("Neutral");
}

FilterWindow::FilterWindow(QWidget* parent) : QMainWindow(parent)
{
    // The cast gives null when the running application object is of another class, so the static
    // default flags are used then.
    auto* app = qobject_cast<BaseGraphicsApplication*>(QCoreApplication::instance());
    setWindowFlags(app ? app->GetMainWindowFlags() : BaseGraphicsApplication::DefaultMainWindowFlags());
    setWindowIcon(BaseGraphicsApplication::GetApplicationIcon());
    // The plug-in host finds the window by this name to bring it forward.
    setObjectName(QStringLiteral("FilterWindow"));
}

FilterWindow::~FilterWindow() = default;

void FilterWindow::InitializeUI()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    status_ = new QLabel(central);
    layout->addWidget(status_);
    imageList_ = new QListWidget(central);
    layout->addWidget(imageList_, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* ok = new QPushButton(tr("OK"), central);
    auto* cancel = new QPushButton(tr("Cancel"), central);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    setCentralWidget(central);
    connect(ok, &QPushButton::clicked, this, &FilterWindow::OnOK);
    connect(cancel, &QPushButton::clicked, this, &FilterWindow::OnCancel);

    IGeneralFilter* facade = GetGeneralFilterInstance();
    setWindowTitle(facade ? facade->GetFilterTitle() : BaseGraphicsApplication::GetProductName());
    resize(640, 420);
    if (IHostAdapter* host = Host()) {
        connect(host, &IHostAdapter::FilesAdded, this, &FilterWindow::RefreshImageList);
        connect(host, &IHostAdapter::FilesRemoved, this, &FilterWindow::RefreshImageList);
    }
    // The zero delay puts off the first fill until control is back in the event loop.
    QTimer::singleShot(0, this, &FilterWindow::RefreshImageList);
    ScheduleTestClose();
}

void FilterWindow::ScheduleTestClose()
{
    // Runs without a user (tests, the developer tool's plug-in runs) close the window
    // by themselves: VELOSTRA_TEST_CLOSE_WINDOW=ok:MS or cancel:MS.
    const QString hook = qEnvironmentVariable("VELOSTRA_TEST_CLOSE_WINDOW");
    const qsizetype colon = hook.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return;
    // "ok:500" has its colon at 2, giving how "ok" and ms 500; "ok:" fails the number conversion
    // and leaves the window open.
    const QString how = hook.left(colon);
    bool ok = false;
    const int ms = hook.mid(colon + 1).toInt(&ok);
    if (!ok || ms < 0 || (how != QLatin1String("ok") && how != QLatin1String("cancel")))
        return;
    if (how == QLatin1String("ok"))
        QTimer::singleShot(ms, this, &FilterWindow::OnOK);
    else
        QTimer::singleShot(ms, this, &FilterWindow::OnCancel);
}

void FilterWindow::RefreshImageList()
{
    // This runs as a slot, and Qt does not support exceptions leaving a slot, so they end here as
    // a message.
    try {
        IHostAdapter* host = Host();
        IGeneralFilter* facade = GetGeneralFilterInstance();
        // status_ is created before imageList_, so this check covers both labels and list.
        if (!host || !imageList_)
            return;
        ParameterMap current;
        if (facade) {
            KLResult ignored;
            facade->GetParametersToSave(ignored, current);
        }
        imageList_->clear();
        const QList<int> ids = host->GetImageIDs();
        for (int id : ids) {
            // Images that already have parameters keep them, so repeated refreshes do not
            // overwrite their settings.
            if (facade && host->GetParameters(id).isEmpty())
                host->SetParameters(id, current);
            imageList_->addItem(host->GetImageName(id));
        }
        status_->setText(ids.isEmpty() ? tr("No images.") : tr("%n image(s) to render with OK.", nullptr, int(ids.size())));
    } catch (const std::exception& e) {
        ShowCriticalMessage(tr("The operation failed.") + QLatin1Char('\n') + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowCriticalMessage(tr("The operation failed."));
    }
}

void FilterWindow::OnOK()
{
    // Set before close(), because closeEvent emits mainWindowClosed during that call and receivers
    // may read the result.
    cancelled = 0;
    close();
}

void FilterWindow::OnCancel()
{
    cancelled = 1;
    close();
}

void FilterWindow::closeEvent(QCloseEvent* event)
{
    emit mainWindowClosed();
    event->accept();
}

VelostraDialog::VelostraDialog(QWidget* parent) : FilterWindow(parent) {}
