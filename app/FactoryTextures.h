#pragma once
// The texture images of the factory library ("Textures" beside the settings): film
// frames of several formats, dust, scratches, hair and fibres, papers and canvas,
// light leaks and burns. All are drawn by the program from a seed, so the build makes
// them (velostra-dev textures FOLDER) and nothing is copied from elsewhere. Frames
// and edges are grey for Multiply or RGBA for Normal, specks and scratches light on
// black for Screen (or Inverse Multiply, which turns them dark), papers mid-grey for
// Overlay and Soft Light, light leaks RGB on black for Screen.
#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>

inline constexpr uint32_t kFactoryTextureSeed = 1904;

// The file names, in catalogue order.
QStringList FactoryTextureNames();

// One texture. scale 1 gives the shipped size (long side 3000 px or more); a smaller
// scale draws the same picture smaller (for tests). The same name, seed and scale
// always give the same pixels. A null image for an unknown name.
QImage GenerateFactoryTexture(const QString& name, uint32_t seed, double scale = 1.0);

// Draws every texture on the thread pool and writes it as PNG into folder (made when
// missing). False, with the failing file in error, when one cannot be written.
bool WriteFactoryTextures(const QString& folder, uint32_t seed, double scale, QString& error);
