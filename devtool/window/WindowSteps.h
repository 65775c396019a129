#pragma once
// The step driver of velostra-window: once the filter window shows, it runs the
// steps (one a line) of the file VELOSTRA_WINDOW_STEPS names and prints what they
// ask for on standard output. A failed step prints "step N failed: REASON" and ends
// the program with exit code 5.
#include <QObject>
#include <QPointer>
#include <QStringList>

class FilterWindow;

class WindowSteps : public QObject
{
    Q_OBJECT

public:
    explicit WindowSteps(QStringList steps, QObject* parent = nullptr);

    // The steps of the file the environment names; false (with a message on
    // standard error) when it cannot be read. No variable: no steps, true.
    static bool ReadStepsFile(QStringList& steps);

    // Runs one step on the window; false with reason when it failed. done is set by
    // the steps that end the window (ok, cancel).
    static bool RunStep(FilterWindow* window, const QString& step, QString& reason, bool& done);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RunAll();

    QStringList steps_;
    QPointer<FilterWindow> window_;
    bool started_ = false;
};
