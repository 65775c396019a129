#pragma once
// The tables behind the factory library (FactoryLibrary.h): the presets of every
// control group and the film looks composed of them. Kept apart from the writer so
// that the tables read as a catalogue.
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

#include "filter/FourCharCode.h"
#include "filter/ParameterMap.h"

class ToneCurveSet;

struct FactoryPreset
{
    QString name; // as shown; the file name is its file-safe form
    ParameterMap values;
};

struct FactoryGroup
{
    QString folder;
    FourCharCode presetKey;
    QList<FourCharCode> keys;
    QList<FactoryPreset> presets; // the first holds the group's defaults
};

struct FactoryLook
{
    QString category;
    QString name;
    QString description;
    bool blackAndWhite;
    QList<QPair<FourCharCode, QString>> presets; // group preset key, preset name
    // Values of keys that belong to no preset group (dye strips, colour system, seed).
    ParameterMap extra = {};
};

// The groups as written, before each preset is completed with the group's defaults.
QList<FactoryGroup> FactoryGroupTable();
QList<FactoryLook> FactoryLookTable();

// Curve texts of the four channels, built through the tone-curve model.
ParameterMap FactoryCurves(const std::function<void(ToneCurveSet&)>& edit);

// The 'LLly' text of a list of texture layers, bottom first.
struct FactoryLayer
{
    QString texture; // a file name inside the factory "Textures" folder
    int blendMode;
    float opacity = 1.0f;
    bool tileable = false;
    int resizeMode = 0;
    bool beforeGrain = false;
};
QString FactoryLayerText(const QList<FactoryLayer>& layers);
