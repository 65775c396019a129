#pragma once
// The progress dialog of a stand-alone batch: the image being rendered, the whole
// batch when there is more than one image, and Cancel, which stops the batch after
// the image being rendered. A run without a window keeps it hidden.
#include <QDialog>

#include "render/ProgressAbortDelegate.h"

class QProgressBar;

class StandAloneProgressAbort : public QDialog, public ProgressAbortDelegate
{
    Q_OBJECT

public:
    explicit StandAloneProgressAbort(bool multipleImages);

    bool TestAbort() override { return aborted; }
    void SetProgress(double fraction) override;
    void SetBatchProgress(double fraction) override;

    QProgressBar* BatchProgressBar() const { return batchProgressBar; }
    QProgressBar* ImageProgressBar() const { return imageProgressBar; }

private slots:
    void onCancel();

private:
    QProgressBar* batchProgressBar = nullptr;
    QProgressBar* imageProgressBar = nullptr;
    bool aborted = false;
};
