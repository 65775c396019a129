#pragma once
// What a whole-image render asks of the party that started it: whether to stop, and
// where to show how far it has come. The render polls both every 33 ms from the GUI
// thread; an exception thrown by either counts as an abort.

class ProgressAbortDelegate
{
public:
    virtual ~ProgressAbortDelegate() = default;
    // True once the user or the host has asked to stop.
    virtual bool TestAbort() = 0;
    // Fraction of the current image done, 0 to 1.
    virtual void SetProgress(double fraction) = 0;
    // Fraction of a batch of images done, 0 to 1; a single render ignores it.
    virtual void SetBatchProgress(double fraction) { (void)fraction; }
};
