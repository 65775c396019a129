// velostra-textures FOLDER: draws the factory texture images into FOLDER. The build
// runs it so that the images, which are not stored, ship with the factory settings.
#include <QGuiApplication>
#include <cstdio>

#include "app/FactoryTextures.h"
#include "platform/FloatEnvironment.h"

int main(int argc, char** argv)
{
    EnableFlushToZero();
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: velostra-textures FOLDER\n");
        return 2;
    }
    QString failed;
    if (!WriteFactoryTextures(QString::fromLocal8Bit(argv[1]), kFactoryTextureSeed, 1.0, failed)) {
        std::fprintf(stderr, "velostra-textures: cannot write %s\n", failed.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
