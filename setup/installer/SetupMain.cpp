// velostra-setup: the installer wizard (see setup/wizard/InstallerMain.h).
#include "setup/wizard/InstallerMain.h"

int main(int argc, char** argv)
{
    return InstallerMain(argc, argv);
}
