// flickr-harness --key K --secret S --group G --setting F.f1s [--photoset NAME]
//   [--answers ok,ok] [--grab DIR] [--size INDEX] [--timeout SECONDS]
//   [--upload-on-sign-in] FILES...
//
// Runs the real upload dialog offscreen on a stand-alone host against the service
// named by VELOSTRA_FLICKR_BASE_URL (the service's own addresses without it). It
// fetches the authorisation page as a browser would (following its redirect back to
// the dialog), answers the boxes in the order given (printing "box TITLE: TEXT ->
// ANSWER"), presses "Upload" once signed in and the photoset and group lists are in
// (with --upload-on-sign-in: as soon as it is signed in), then "Close" when done. It
// prints "signed in: NAME", "uploaded FILE: ID" per photo, "bar: TEXT",
// "errors: N" and a sign-in note ("note: TEXT"), and exits 0 only when the dialog reached its Done state.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <sys/stat.h>

#include "effects/GeneralFilter.h"
#include "filter/ParameterMap.h"
#include "filter/SettingReader.h"
#include "flickr/FlickrTokenStore.h"
#include "flickr/ToFlickrDialog.h"
#include "platform/FloatEnvironment.h"
#include "platform/prompt/Prompt.h"
#include "effects/VelostraFilter.h"
#include "standalone/StandaloneHostAdapter.h"

namespace {

// Flushed after each line because stdout is fully buffered on a pipe; a program reading the output
// would otherwise see nothing until the buffer fills or the run ends.
void Print(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Takes its text by value because replace() changes it in place. A line break becomes a backslash
// and an n, so a box with several lines still gives one line of output.
QString OneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

// Warnings go to stderr, which leaves stdout to the report lines. A request to quit does nothing,
// so main() still gets to its own reporting and clean-up.
class ConsoleHost : public StandaloneHostAdapter
{
protected:
    void ShowWarning(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    void QuitApplication() override {}
};

// Answers boxes from the list given on the command line, then with each box's
// default; prints every question.
class HarnessPrompt : public IPrompt
{
public:
    // Message() and GetText() both take from the front of this one list, so the order must cover
    // message boxes and text questions together.
    QStringList answers;
    QString pageCode; // a code the last fetched page showed, for a text question

    QMessageBox::StandardButton Message(const PromptMessage& m) override
    {
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        // The word is used up even when it turns out not to fit the box, so one wrong answer does
        // not shift the ones after it.
        QString word = answers.isEmpty() ? QString() : answers.takeFirst().toLower();
        const QList<QPair<QString, QMessageBox::StandardButton>> names{
            {QStringLiteral("ok"), QMessageBox::Ok}, {QStringLiteral("cancel"), QMessageBox::Cancel},
            {QStringLiteral("yes"), QMessageBox::Yes}, {QStringLiteral("no"), QMessageBox::No}};
        // A word counts only if the box offers that button. "yes" for a box with just Ok leaves
        // NoButton, and the fallback below decides.
        for (const auto& n : names)
            if (word == n.first && (m.buttons & n.second))
                answer = n.second;
        // Without a usable word the box's default button wins, then the first one offered in the
        // order Ok, Cancel, No, Yes. A Yes/No box without a default is therefore answered No.
        if (answer == QMessageBox::NoButton) {
            if (m.defaultButton != QMessageBox::NoButton)
                answer = m.defaultButton;
            else
                for (QMessageBox::StandardButton b : {QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::No, QMessageBox::Yes})
                    if (m.buttons & b) {
                        answer = b;
                        break;
                    }
        }
        // Stays "?" when the answer is a button outside the four names, such as a default of
        // Close.
        QString name = QStringLiteral("?");
        for (const auto& n : names)
            if (n.second == answer)
                name = n.first;
        Print(QStringLiteral("box %1: %2 -> %3").arg(m.title, OneLine(m.text), name));
        return answer;
    }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString ChooseOpenFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&, const QString&) override { return {}; }
    // An empty answer list falls back to the code read from the last page, so the paste-the-code
    // way of signing in works without --answers. Unlike in Message(), the word keeps its case,
    // since it may be the code itself. "cancel" or an empty word returns false and leaves text
    // untouched. The output shows "(code)" in place of the real one.
    bool GetText(QWidget*, const QString& title, const QString& label, QString& text) override
    {
        QString word = answers.isEmpty() ? pageCode : answers.takeFirst();
        const bool ok = word.compare(QLatin1String("cancel"), Qt::CaseInsensitive) != 0 && !word.isEmpty();
        Print(QStringLiteral("box %1: %2 -> %3").arg(title, OneLine(label), ok ? QStringLiteral("(code)") : QStringLiteral("cancel")));
        if (ok)
            text = word;
        return ok;
    }
    // Dialogs that come through the prompt are turned down without being shown. The upload dialog
    // escapes this because main() calls its exec() directly.
    int RunDialog(QDialog& dialog) override
    {
        Print(QStringLiteral("box %1: (dialog) -> cancel").arg(dialog.windowTitle()));
        return QDialog::Rejected;
    }
};

void Usage()
{
    std::fprintf(stderr, "usage: flickr-harness --key K --secret S --group G --setting F.f1s [--photoset NAME]\n"
                         "       [--answers ok,ok] [--grab DIR] [--size INDEX] [--timeout SECONDS]\n"
                         "       [--upload-on-sign-in] FILES...\n");
}

} // namespace

int main(int argc, char** argv)
{
    EnableFlushToZero();
    // Has to come before QApplication is constructed, which is when Qt picks its platform plugin.
    // A value already set in the environment is kept, so the dialog can still be watched on a real
    // screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // A default-constructed QSettings finds its store by these two names, so they must be set
    // before the first one is made.
    QCoreApplication::setOrganizationName(QStringLiteral("Korvelline"));
    QCoreApplication::setApplicationName(QStringLiteral("Velostra 4"));

    FlickrCredentials credentials;
    QString setting, photoset, grabDir;
    QStringList answers, files;
    int sizeIndex = -1;
    int timeoutSeconds = 120;
    bool uploadOnSignIn = false;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        // Moves i on to the value, so the loop does not see it again as an option or a file. An
        // option that comes last gets a null string.
        auto take = [&] { return hasValue ? args[++i] : QString(); };
        if (a == QLatin1String("--key")) credentials.apiKey = take();
        else if (a == QLatin1String("--secret")) credentials.sharedSecret = take();
        else if (a == QLatin1String("--group")) credentials.groupId = take();
        else if (a == QLatin1String("--setting")) setting = take();
        else if (a == QLatin1String("--photoset")) photoset = take();
        else if (a == QLatin1String("--answers")) answers = take().split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (a == QLatin1String("--grab")) grabDir = take();
        else if (a == QLatin1String("--size")) sizeIndex = take().toInt();
        else if (a == QLatin1String("--timeout")) timeoutSeconds = take().toInt();
        else if (a == QLatin1String("--upload-on-sign-in")) uploadOnSignIn = true;
        else if (a.startsWith(QLatin1String("--"))) {
            Usage();
            return 2;
        } else
            files.append(a);
    }
    if (setting.isEmpty() || files.isEmpty()) {
        Usage();
        return 2;
    }

    HarnessPrompt prompt;
    prompt.answers = answers;
    // Declared after prompt, so it is destroyed before the object it was given.
    ScopedPrompt scoped(prompt);

    // The browser: fetch the page, follow its redirect home, remember a code it shows.
    QNetworkAccessManager browser;
    // Redirects are followed except from https down to http.
    browser.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Holds references to browser and prompt, so it must be taken out again before they go. It
    // returns true however the fetch ended; a page without a code leaves pageCode as it was. The
    // query is left out of the printed address because it carries the request's parameters.
    ToFlickrDialog::SetBrowserHook([&](const QUrl& url) {
        Print(QStringLiteral("browser: %1").arg(url.toString(QUrl::RemoveQuery)));
        QNetworkRequest request(url);
        // Bounds the nested loop below: a server that stalls for ten seconds gets the request
        // aborted, which also emits finished.
        request.setTransferTimeout(10000);
        QNetworkReply* reply = browser.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, &prompt] {
            const QByteArray page = reply->readAll();
            // A page containing id="verifier">12-34< gives 12-34; only the first match is used.
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("id=\"verifier\">([^<]+)<")).match(QString::fromUtf8(page));
            if (m.hasMatch())
                prompt.pageCode = m.captured(1);
            reply->deleteLater();
        });
        // A page that shows a code is read before the dialog asks for it.
        QEventLoop wait;
        // Slots run in the order they were connected, so pageCode is stored before this one ends
        // the wait. Connecting after get() misses nothing, since finished comes from the event
        // loop, which is not running until exec().
        QObject::connect(reply, &QNetworkReply::finished, &wait, &QEventLoop::quit);
        wait.exec();
        return true;
    });

    ConsoleHost host;
    // The facade gets a pointer to host, so host is declared first and outlives it. It is freed by
    // hand: a return added below this point needs its own Destroy() call.
    IGeneralFilter* facade = GeneralFilter::Create(&host, 0);
    if (!facade) {
        std::fprintf(stderr, "flickr-harness: the filter could not be made\n");
        return 1;
    }
    ParameterMap parameters;
    // The defaults go in first, so the setting is read into a map that is already filled.
    facade->GetFilter()->FillDefaultParameters(parameters);
    if (!SettingReader::Read(setting, parameters)) {
        std::fprintf(stderr, "flickr-harness: cannot read setting '%s'\n", qPrintable(setting));
        GeneralFilter::Destroy(facade);
        return 1;
    }
    host.AddFiles(files);
    for (int id : host.GetImageIDs())
        host.SetParameters(id, parameters);

    bool done = false;
    // Kept outside the dialog's block so that the folder can be looked for once the dialog is
    // gone.
    QString tempFolder;
    {
        // The block ends the object's life, and with it writes the values out, before the dialog
        // is built. An option that was not given leaves the stored value alone: null marks a
        // missing --photoset and -1 a missing --size, as 0 is a valid index.
        QSettings settings;
        if (!photoset.isNull())
            settings.setValue(QStringLiteral("Flickr/Photoset"), photoset);
        if (sizeIndex >= 0)
            settings.setValue(QStringLiteral("Flickr/resizeIndex"), sizeIndex);
    }
    {
        ToFlickrDialog dialog(nullptr, host.GetImageIDs(), credentials);
        tempFolder = dialog.TemporaryFolder();
        Print(QStringLiteral("temporary folder: %1").arg(tempFolder));
        // The three names must match the object names in the dialog's form, as findChild() returns
        // null for a name it does not find.
        auto* upload = dialog.findChild<QPushButton*>(QStringLiteral("uploadButton"));
        auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("cancelButton"));
        auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("progressBar"));
        // Does nothing without --grab, and reports a picture only once it has been saved.
        auto grab = [&](const QString& name) {
            if (grabDir.isEmpty())
                return;
            QDir().mkpath(grabDir);
            const QString path = QDir(grabDir).filePath(name);
            if (dialog.grab().save(path))
                Print(QStringLiteral("grabbed %1").arg(path));
        };
        QObject::connect(&dialog, &ToFlickrDialog::signedIn, &dialog, [&](const QString& user) {
            Print(QStringLiteral("signed in: %1").arg(user));
            // Upload once the photoset and group lists are in (or at once).
            auto* poll = new QTimer(&dialog);
            // Ticks every 20 ms until no request is pending. The first tick comes after the signal
            // has been handled, so requests the dialog sends right after signing in are counted
            // too. With --upload-on-sign-in the first tick goes straight on. The picture is taken
            // before the click, while the form still shows its state before the run.
            QObject::connect(poll, &QTimer::timeout, &dialog, [&, poll] {
                if (!uploadOnSignIn && dialog.Client()->PendingCount() > 0)
                    return;
                poll->deleteLater();
                grab(QStringLiteral("signed-in.png"));
                upload->click();
            });
            poll->start(20);
        });
        QObject::connect(&dialog, &ToFlickrDialog::uploadAnswered, &dialog,
                         [](const QString& file, const QString& id, const QString& error) {
                             // The file's folder is dropped from the line, as it is the temporary
                             // one and differs between runs. An empty id marks a failure.
                             const QString name = QFileInfo(file).fileName();
                             Print(id.isEmpty() ? QStringLiteral("upload failed %1: %2").arg(name, error)
                                                : QStringLiteral("uploaded %1: %2").arg(name, id));
                         });
        QObject::connect(&dialog, &ToFlickrDialog::runDone, &dialog, [&] {
            // Deferred by a zero timer so that the dialog code emitting runDone can return to the
            // event loop before the button is pressed and the dialog closes.
            QTimer::singleShot(0, &dialog, [&] {
                done = true;
                Print(QStringLiteral("bar: %1").arg(bar->text()));
                // Counts line ends, one for each failure: "a\nb\n" gives 2.
                Print(QStringLiteral("errors: %1").arg(dialog.ErrorText().count(QLatin1Char('\n'))));
                grab(QStringLiteral("done.png"));
                cancel->click();
            });
        });
        // With the dialog as context the timer dies with it, so a run that ends in time never
        // reaches this. Going through reject() stops a run under way before closing, and done
        // stays false, which makes the exit code 1.
        QTimer::singleShot(timeoutSeconds * 1000, &dialog, [&] {
            std::fprintf(stderr, "flickr-harness: timed out\n");
            dialog.reject();
        });
        const int result = dialog.exec();
        // The runDone handler has already printed both lines for a finished run, so this covers
        // cancelled and timed-out ones. isHidden() is asked because the closed dialog makes
        // isVisible() false for all its children, whereas isHidden() still tells whether the bar
        // itself was hidden.
        if (!done) {
            Print(QStringLiteral("bar: %1").arg(bar->isHidden() ? QString() : bar->text()));
            Print(QStringLiteral("errors: %1").arg(dialog.ErrorText().count(QLatin1Char('\n'))));
        }
        if (!dialog.SignInNote().isEmpty())
            Print(QStringLiteral("note: %1").arg(dialog.SignInNote()));
        Print(QStringLiteral("dialog %1").arg(result == QDialog::Accepted ? QStringLiteral("accepted") : QStringLiteral("rejected")));
    }
    // The hook is static and outlives main()'s locals, so it is cleared while browser and prompt
    // still exist.
    ToFlickrDialog::SetBrowserHook({});
    Print(QStringLiteral("temporary folder %1").arg(QFileInfo::exists(tempFolder) ? QStringLiteral("left behind")
                                                                                   : QStringLiteral("removed")));
    const QString tokenFile = FlickrTokenStore().FilePath();
    struct stat st{};
    // No token file means no line. The mask drops the file type bits and the rest is printed in
    // octal with four digits, so a mode of 0100600 shows as 0600.
    if (::stat(QFile::encodeName(tokenFile).constData(), &st) == 0)
        Print(QStringLiteral("token file: %1 mode %2").arg(tokenFile).arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    GeneralFilter::Destroy(facade);
    return done ? 0 : 1;
}
