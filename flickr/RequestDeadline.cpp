/*
 * The timer's timeout and the owner's calls share Check(), which measures by the clock; a timeout
 * that comes early by that clock arms the timer again.
 */
#include "flickr/RequestDeadline.h"

#include <algorithm>
#include <chrono>
#include <climits>

qint64 RequestDeadline::SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

RequestDeadline::RequestDeadline(qint64 length, Clock clock, QObject* parent)
    : QObject(parent), clock_(clock ? std::move(clock) : Clock(&RequestDeadline::SteadyNow)), start_(clock_()),
      length_(std::max<qint64>(length, 0))
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (!Check())
            Arm();
    });
    Arm();
}

void RequestDeadline::Arm()
{
    // What is left by the clock (a whole length again when a clock of the caller's
    // own stands still).
    const qint64 left = length_ - (clock_() - start_);
    // At least 1 ms even with nothing left; a remainder above INT_MAX is waited out in several
    // rounds.
    timer_.start(int(std::clamp<qint64>(left, 1, INT_MAX)));
}

bool RequestDeadline::Check()
{
    if (passed_)
        return true;
    if (clock_() - start_ < length_)
        return false;
    // Set before the signal, so a slot calling Check() emits no second one.
    passed_ = true;
    timer_.stop();
    emit expired();
    return true;
}
