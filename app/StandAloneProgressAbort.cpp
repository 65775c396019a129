/*
 * Shows the progress of a batch in one or two bars and remembers a request to cancel. Cancelling
 * stops nothing by itself: it sets a flag that the rendering side has to poll through TestAbort.
 */
#include "app/StandAloneProgressAbort.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

int Percent(double fraction)
{
    // A fraction of 0.999 shows as 99, so 100 appears only once the work is complete.
    return static_cast<int>(fraction * 100.0); // toward zero
}

} // namespace

StandAloneProgressAbort::StandAloneProgressAbort(bool multipleImages)
    : QDialog(nullptr, Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setMinimumSize(250, 50);
    auto* layout = new QVBoxLayout(this);
    imageProgressBar = new QProgressBar(this);
    layout->addWidget(imageProgressBar);
    if (multipleImages) {
        batchProgressBar = new QProgressBar(this);
        layout->addWidget(batchProgressBar);
    }
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    row->addWidget(cancel);
    row->addStretch(1);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &StandAloneProgressAbort::onCancel);
    // Escape rejects a dialog without the button being clicked, so it has to count as a cancel
    // too.
    connect(this, &QDialog::rejected, this, &StandAloneProgressAbort::onCancel);
}

void StandAloneProgressAbort::SetProgress(double fraction)
{
    imageProgressBar->setValue(Percent(fraction));
}

void StandAloneProgressAbort::SetBatchProgress(double fraction)
{
    if (batchProgressBar)
        batchProgressBar->setValue(Percent(fraction));
}

void StandAloneProgressAbort::onCancel()
{
    aborted = true;
}
