#pragma once
// Fixtures for the stand-alone host and batch tests: small image files made at run
// time, a host whose message boxes and quit are recorded instead of shown, and the
// filter facade over it.
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <tuple>
#include <vector>

#include "effects/GeneralFilter.h"
#include "filter/ParameterMap.h"
#include "standalone/StandaloneHostAdapter.h"

namespace hosttest {

// Records every emission of one signal with its arguments.
template <typename... Args>
class SignalLog
{
public:
    template <typename Sender, typename Signal>
    SignalLog(Sender* sender, Signal signal)
    {
        QObject::connect(sender, signal, &receiver_, [this](Args... args) { calls.emplace_back(args...); });
    }
    int count() const { return int(calls.size()); }
    const auto& at(int i) const { return std::get<0>(calls.at(size_t(i))); }
    // Runs the event loop until a further emission arrives or the time is up.
    bool wait(int milliseconds)
    {
        const size_t before = calls.size();
        QDeadlineTimer deadline(milliseconds);
        while (calls.size() == before && !deadline.hasExpired())
            QEventLoop().processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        return calls.size() > before;
    }

    std::vector<std::tuple<Args...>> calls;

private:
    QObject receiver_;
};

// A colourful gradient of width x height written as a JPEG (8-bit) or an LZW TIFF
// (8 or 16 bit), chosen by the path's suffix.
void WriteGradientFile(const QString& path, int width, int height, int bits = 8);
// The first bytes of an image file: the header reads, the pixels do not.
void WriteTruncatedFile(const QString& path);

// What a failed load of the file reports: "Unable to load '<path>': <message>";
// empty when the file reads.
QString LoadFailureText(const QString& path);

// Reads the file and answers whether every pixel is grey (channels within tolerance
// 8-bit steps of each other), so a whole image is known to have been rendered in
// black and white. False when the file cannot be read.
bool IsGreyEverywhere(const QString& path, int tolerance = 3);

// The film filter's defaults in black and white: a render turns every pixel grey.
ParameterMap BlackAndWhiteParameters();

class RecordingHost : public StandaloneHostAdapter
{
public:
    QStringList warnings;
    int quitCalls = 0;

protected:
    void ShowWarning(const QString& text) override { warnings.append(text); }
    void QuitApplication() override { ++quitCalls; }
};

// The host and the facade over it, for as long as the fixture lives.
class HostFixture
{
public:
    HostFixture();
    ~HostFixture();
    QString Path(const QString& name) const;

    QTemporaryDir dir;
    RecordingHost host;
    IGeneralFilter* facade = nullptr;
};

} // namespace hosttest
