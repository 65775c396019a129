#include "filter/FileSave.h"

#include <QRandomGenerator>
#include <atomic>
#include <string>

#include "platform/ErrorText.h"
#include "platform/FileNames.h"
#include "platform/SafeFileReplace.h"

namespace {

std::atomic<int> g_injectedError{0};

} // namespace

void detail::FailFileSavesWith(int errorNumber)
{
    g_injectedError.store(errorNumber);
}

QString WithReason(const QString& message, const QString& whyNot)
{
    return whyNot.isEmpty() ? message : message + QLatin1Char('\n') + whyNot;
}

bool ReplaceFileContents(const QString& path, const QByteArray& bytes, QString* whyNot)
{
    // Short, so any name the folder takes can be saved; hidden and without a
    // setting's extension, so no folder scan lists it in the moment it has a name.
    auto temporaryName = [](int) {
        return ".velostra-save-" + std::to_string(QRandomGenerator::global()->bounded(100000, 1000000));
    };
    try {
        safefile::ReplaceFileWith(EncodeFileName(path).toStdString(), temporaryName,
                                  [&](safefile::ReplacementWriter& out) {
                                      if (const int injected = g_injectedError.load())
                                          throw safefile::FileReplaceError(safefile::ReplaceStage::Write, injected,
                                                                           std::string(), "injected failure");
                                      out.Append(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                 size_t(bytes.size()));
                                  });
        return true;
    } catch (const safefile::FileReplaceError& error) {
        if (whyNot) {
            // What a user can act on, else the system's own words.
            *whyNot = safefile::FailureText(error, path);
            if (whyNot->isEmpty())
                *whyNot = QString::fromLocal8Bit(SystemErrorText(error.errorNumber()).c_str()) + QLatin1Char('.');
        }
        return false;
    }
}
