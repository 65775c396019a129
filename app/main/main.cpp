// The process entry of the application.
#include "app/AppMain.h"

int main(int argc, char** argv)
{
    return RunVelostra(argc, argv);
}
