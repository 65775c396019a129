#include "filter/FileSave.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/imagecodec/SafeFileReplace.h"

namespace {

std::atomic<int> g_injectedError{0};

QString FailureText(const imagecodec::FileReplaceError& error, const QString& path)
{
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    switch (error.errorNumber()) {
    case ENOSPC:
    case EDQUOT:
        return QCoreApplication::translate("FileSave", "The disk is full.");
    case EROFS:
        return QCoreApplication::translate("FileSave", "The folder %1 is read-only.").arg(folder);
    case EACCES:
    case EPERM:
        // Refused once the new file was complete: the old file was the one that may
        // not be replaced.
        if (error.stage() == imagecodec::ReplaceStage::Rename && QFileInfo::exists(path))
            return QCoreApplication::translate("FileSave", "The file %1 is read-only.")
                .arg(QDir::toNativeSeparators(path));
        return QCoreApplication::translate("FileSave", "The folder %1 is read-only.").arg(folder);
    default:
        return QString::fromLocal8Bit(std::strerror(error.errorNumber())) + QLatin1Char('.');
    }
}

} // namespace

void detail::FailFileSavesWith(int errorNumber)
{
    g_injectedError.store(errorNumber);
}

bool ReplaceFileContents(const QString& path, const QByteArray& bytes, QString* whyNot)
{
    // Short, so any name the folder takes can be saved; hidden and without a
    // setting's extension, so no folder scan lists it in the moment it has a name.
    auto temporaryName = [](int) {
        return ".velostra-save-" + std::to_string(QRandomGenerator::global()->bounded(100000, 1000000));
    };
    try {
        imagecodec::ReplaceFileWith(QFile::encodeName(path).toStdString(), temporaryName,
                                    [&](imagecodec::ReplacementWriter& out) {
                                        if (const int injected = g_injectedError.load())
                                            throw imagecodec::FileReplaceError(imagecodec::ReplaceStage::Write, injected,
                                                                               std::string(), "injected failure");
                                        out.Append(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                   size_t(bytes.size()));
                                    });
        return true;
    } catch (const imagecodec::FileReplaceError& error) {
        if (whyNot)
            *whyNot = FailureText(error, path);
        return false;
    }
}
