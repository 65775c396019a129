// The parameter controls on real settings:
//   controls shot FILE.png [--setting FILE.f1s]   one of each control, bound and pushed
//   controls curve-save FILE.f1c [--setting FILE.f1s]
//   controls curve-load FILE.f1c                   prints each report, or "error: ..."
// Without --setting the factory setting "Neutral" is pushed.
#include <QApplication>
#include <QFileInfo>
#include <QPixmap>
#include <cstdio>

#include "app/FactoryLibrary.h"
#include "controls/ControlGallery.h"
#include "controls/ControlWindow.h"
#include "controls/ParameterControl.h"
#include "controls/ToneCurveControl.h"
#include "devtool/DevArgs.h"
#include "devtool/DevCommand.h"
#include "filter/FourCharCode.h"
#include "effects/GeneralFilter.h"
#include "filter/SettingReader.h"
#include "hostlink/TestHostAdapter.h"
#include "imaging/KLResult.h"
#include "platform/prompt/Prompt.h"

namespace {

// Text goes out as UTF-8 whatever the locale, so the output can be compared between machines.
void Print(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

// Gives the keys as four-character texts with single spaces between them; a control without keys
// gives an empty string.
QString KeysText(const QVector<int>& keys)
{
    QStringList out;
    for (int key : keys)
        out << FourCharCodeToText(key);
    return out.join(QLatin1Char(' '));
}

// The facade over an in-memory host of the preview's size, with the setting current.
struct Session
{
    explicit Session(const std::string& settingPath)
    {
        facade = GeneralFilter::Create(&host, 0);
        // The map starts from the facade's current values, so keys that the setting does not hold
        // keep those values instead of going missing.
        ParameterMap map = facade->GetParameters();
        if (!settingPath.empty()) {
            if (!SettingReader::Read(QString::fromStdString(settingPath), map))
                throw DevUsageError{"cannot read the setting " + settingPath};
        }
        else {
            bool found = false;
            for (const FactoryFile& file : FactoryLibraryFiles()) {
                if (file.relativePath == QLatin1String("Velostra/Neutral.f1s")) {
                    // Inserted one by one over the map rather than assigned to it, for the same
                    // reason: a factory file need not name each key.
                    for (auto it = file.parameters.constBegin(); it != file.parameters.constEnd(); ++it)
                        map.insert(it.key(), it.value());
                    found = true;
                }
            }
            if (!found)
                throw DevUsageError{"the factory library has no \"Neutral\""};
        }
        KLResult result;
        facade->ApplySetting(result, map);
    }
    // The destructor's body runs before the members are destroyed, so the facade is gone while the
    // host it was created on still exists.
    ~Session() { GeneralFilter::Destroy(facade); }

    TestHostAdapter host;
    IGeneralFilter* facade = nullptr;
};

// Parses from index first on; callers pass 1 to step over the subcommand. Returns an empty string
// when no --setting was given, and the last one when it was given twice. The caller checks how
// many positional arguments were collected.
std::string SettingOption(const DevCommandArgs& args, size_t first, std::vector<std::string>& positional)
{
    std::string setting;
    for (size_t i = first; i < args.size(); ++i) {
        if (args[i] == "--setting")
            setting = DevOptionValue(args, i);
        else if (!args[i].empty() && args[i][0] == '-')
            throw DevUsageError{"unknown option " + args[i]};
        else
            positional.push_back(args[i]);
    }
    return setting;
}

// Runs an operation whose file dialog is answered with path; prints each message
// box as "error: TEXT" and answers 1 when there was one.
template <class Operation>
int AnsweringWith(const std::string& path, Operation operation)
{
    ScriptedPrompt prompt;
    // The answer is queued before the operation runs, because Save and Load ask for their file
    // while they run. The path is made absolute, so it does not depend on the folder a dialog
    // would start in.
    prompt.paths.push_back(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
    ScopedPrompt scoped(prompt);
    operation();
    // section(": ", 1) drops the text up to the first ": " and keeps later ones: "Curve: cannot
    // read a: b" prints as "error: cannot read a: b". The boxes are printed after the operation
    // has ended, so they follow whatever it printed itself.
    for (const QString& message : prompt.MessageTexts())
        Print(QStringLiteral("error: ") + message.section(QStringLiteral(": "), 1));
    return prompt.MessageTexts().isEmpty() ? 0 : 1;
}

int RunShot(const DevCommandArgs& args)
{
    std::vector<std::string> positional;
    const std::string setting = SettingOption(args, 1, positional);
    if (positional.size() != 1)
        throw DevUsageError{"controls shot wants the PNG file"};
    Session session(setting);
    int written = 0;
    {
        StandInControlWindow window(QSize(600, 400));
        ControlGallery gallery(&window);
        for (ParameterControl* control : gallery.Controls()) {
            // Each control is connected before the parameters are copied below, since the window
            // hands the values to the controls it knows.
            window.ConnectControl(control);
            Print(QString::fromLatin1(control->metaObject()->className()) + QLatin1Char(' ') +
                  KeysText(control->GetKeys()));
        }
        gallery.show();
        window.CopyCurrentParametersToControls();
        // The size is taken after the values are in, as a value may change the room a control
        // needs. Processing the events then lets pending layout and paint work finish before the
        // gallery is grabbed.
        gallery.adjustSize();
        QApplication::processEvents();
        const QString path = QString::fromStdString(positional[0]);
        if (!gallery.grab().save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", positional[0].c_str());
            return 1;
        }
        written = 1;
    }
    return written ? 0 : 1;
}

// The setting's curves travel through three objects: the session makes the setting current, the
// window copies it into the control, and Save writes what the control then holds to the scripted
// path.
int RunCurveSave(const DevCommandArgs& args)
{
    std::vector<std::string> positional;
    const std::string setting = SettingOption(args, 1, positional);
    if (positional.size() != 1)
        throw DevUsageError{"controls curve-save wants the .f1c file"};
    Session session(setting);
    StandInControlWindow window;
    ToneCurveControl curves(nullptr, false);
    window.ConnectControl(&curves);
    window.CopyCurrentParametersToControls();
    return AnsweringWith(positional[0], [&] { curves.Save(); });
}

int RunCurveLoad(const DevCommandArgs& args)
{
    std::vector<std::string> positional;
    SettingOption(args, 1, positional);
    if (positional.size() != 1)
        throw DevUsageError{"controls curve-load wants the .f1c file"};
    Session session(std::string{});
    ToneCurveControl curves(nullptr, false);
    // Connected before Load runs, so each signal sent during loading is printed at once and in the
    // order it comes. The lambda captures nothing and needs no lifetime care.
    QObject::connect(&curves, &ParameterControl::ValueChanged, [](int key, const QVariant& value) {
        Print(QStringLiteral("ValueChanged ") + FourCharCodeToText(key) + QLatin1Char(' ') + value.toString());
    });
    QObject::connect(&curves, &ToneCurveControl::AddUndoStep, [] { Print(QStringLiteral("AddUndoStep")); });
    return AnsweringWith(positional[0], [&] { curves.Load(); });
}

// The subcommand stays in args[0]; the functions called here get the whole list and start reading
// at index 1.
int RunControls(const DevCommandArgs& args)
{
    if (args.empty())
        throw DevUsageError{"controls shot|curve-save|curve-load ..."};
    if (args[0] == "shot")
        return RunShot(args);
    if (args[0] == "curve-save")
        return RunCurveSave(args);
    if (args[0] == "curve-load")
        return RunCurveLoad(args);
    throw DevUsageError{"unknown controls command " + args[0]};
}

// A static object whose constructor enters the command in the registry before main looks it up.
DevCommandRegistrar reg("controls",
                        "controls shot FILE.png [--setting FILE.f1s] | curve-save FILE.f1c [--setting FILE.f1s] | "
                        "curve-load FILE.f1c   the parameter controls on a setting",
                        &RunControls);

} // namespace
