#pragma once
// The velostra program's run: answers --help and --version, starts the application
// object, calls started (when given) once it exists and before its event loop, and
// answers the exit code.
#include <QApplication>
#include <functional>

int RunVelostra(int argc, char** argv, const std::function<void(QApplication&)>& started = {});
