#pragma once
// The factory settings the application ships: the neutral settings of both films,
// the presets of every control group (among them the ones the parameter defaults
// name, such as Focus "*Off"), and a starter library of colour and black-and-white
// film looks, each composed of group presets. The files in data/factory are what
// WriteFactoryLibrary writes ("velostra-dev factory-settings" makes them anew; a
// test keeps the two the same).
#include <QList>
#include <QString>

#include "filter/ParameterMap.h"

struct FactoryFile
{
    QString relativePath; // below the factory settings folder, e.g. "Focus/-8-Off.f1s"
    QString filterName;   // the file's "filter": the filter's name, or the group folder
    ParameterMap parameters;
};

// Every file of the library, settings first, then the presets group by group.
QList<FactoryFile> FactoryLibraryFiles();

// Writes the library below folder (the level that holds "Velostra" and the group
// folders), making the sub-folders. False, with the failing path in error, when a
// file cannot be written.
bool WriteFactoryLibrary(const QString& folder, QString& error);

// What is wrong with the tables: a look naming a preset its group lacks, a look
// setting a key of a preset group outside that group's preset, a group of fewer than
// eight presets, two settings of one file name. Empty for a sound library.
QStringList FactoryLibraryProblems();

// The looks of the library as "-s:" names them (factory|<category>|<name>).
QStringList FactoryLookNames();
