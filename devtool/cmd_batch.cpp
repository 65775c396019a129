// "batch": renders image files in place with one setting, through the stand-alone
// host and the batch render loop exactly as the application's batch does: each file
// is read, rendered and written over itself (through a temporary file), and the
// collected failures are printed at the end instead of shown in a dialog.
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <string>

#include "devtool/DevCommand.h"
#include "effects/GeneralFilter.h"
#include "filter/ParameterMap.h"
#include "filter/SettingReader.h"
#include "effects/VelostraFilter.h"
#include "standalone/RenderDelegates.h"
#include "standalone/Renderer.h"
#include "standalone/StandaloneHostAdapter.h"

namespace {

// The host of the tool: a file that cannot be read is reported on stderr, and the
// end of the image list ends nothing (the tool returns on its own).
class ConsoleHost : public StandaloneHostAdapter
{
protected:
    void ShowWarning(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    void QuitApplication() override {}
};

class ConsoleDelegate : public RenderAndSaveToDiskDelegate
{
public:
    ConsoleDelegate() : RenderAndSaveToDiskDelegate(nullptr, QString(), QString()) {}

    void BeginImage(int index, const QString& name, const ParameterMap& parameters) override
    {
        RenderAndSaveToDiskDelegate::BeginImage(index, name, parameters);
        clock_.start();
    }
    void SaveResultImage(const std::shared_ptr<KLImageBuffer>& result, KLResult code, QString& errors) override
    {
        const qint64 rendered = clock_.elapsed();
        RenderAndSaveToDiskDelegate::SaveResultImage(result, code, errors);
        std::printf("%s: result %d, %lld ms render, %lld ms total\n", qPrintable(currentFile), code.Code(),
                    static_cast<long long>(rendered), static_cast<long long>(clock_.elapsed()));
    }
    void ReportErrors(const QString& errors) override
    {
        reported = errors;
        if (!errors.isEmpty())
            std::fprintf(stderr, "%s%s", qPrintable(errors), errors.endsWith(QLatin1Char('\n')) ? "" : "\n");
    }

    QString reported;

private:
    QElapsedTimer clock_;
};

int RunBatch(const DevCommandArgs& args)
{
    QString settingPath;
    QStringList files;
    bool stream = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--stream") {
            stream = true;
        } else if (args[i] == "--setting") {
            if (i + 1 >= args.size())
                throw DevUsageError{"--setting needs a file"};
            settingPath = QString::fromStdString(args[++i]);
        } else if (!args[i].empty() && args[i][0] == '-') {
            throw DevUsageError{"unknown option " + args[i]};
        } else {
            files << QString::fromStdString(args[i]);
        }
    }
    if (settingPath.isEmpty())
        throw DevUsageError{"wants --setting file.f1s"};
    if (files.isEmpty())
        throw DevUsageError{"wants image files"};

    ConsoleHost host;
    IGeneralFilter* facade = GeneralFilter::Create(&host, 0);
    if (!facade) {
        std::fprintf(stderr, "velostra-dev batch: the filter could not be made\n");
        return 1;
    }
    ParameterMap parameters;
    facade->GetFilter()->FillDefaultParameters(parameters);
    if (!SettingReader::Read(settingPath, parameters)) {
        std::fprintf(stderr, "velostra-dev batch: cannot read setting '%s'\n", qPrintable(settingPath));
        GeneralFilter::Destroy(facade);
        return 1;
    }
    host.AddFiles(files);
    for (int id : host.GetImageIDs())
        host.SetParameters(id, parameters);

    ConsoleDelegate delegate;
    delegate.StreamSourceImages(stream);
    Renderer renderer;
    const KLResult result = renderer.RenderFiles(&delegate, host.GetImageIDs());
    std::printf("batch result %d\n", result.Code());
    GeneralFilter::Destroy(facade);
    return result.IsDone() && delegate.reported.isEmpty() ? 0 : 1;
}

DevCommandRegistrar batchCommand("batch",
                                 "batch [--stream] --setting FILE.f1s FILES...   render the files in place with the "
                                 "setting (--stream: a JPEG renders while it is decoded)",
                                 &RunBatch);

} // namespace
