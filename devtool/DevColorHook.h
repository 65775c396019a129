#pragma once
// The stand-alone application's colour path for the developer tool: the stand-alone
// host's own colour rules installed as the process-wide colour hook, where the
// application's filter facade installs its host's conversions. Colour parameters
// (warming and cooling, filter colours, inks, dyes) then render exactly as they do in
// the stand-alone application.
#include "hostlink/LocalColorConversion.h"
#include "imaging/KLColor.h"

inline bool ConvertColorAsStandaloneHost(int sourceSpace, const short in[4], int targetSpace, short out[4])
{
    ConvertColorLocally(sourceSpace, in, targetSpace, out);
    return true;
}

// Installs the hook for its lifetime and puts the previous one back.
class ScopedStandaloneColorHook
{
public:
    ScopedStandaloneColorHook() : previous_(GetColorConversionHook())
    {
        SetColorConversionHook(&ConvertColorAsStandaloneHost);
    }
    ~ScopedStandaloneColorHook() { SetColorConversionHook(previous_); }
    ScopedStandaloneColorHook(const ScopedStandaloneColorHook&) = delete;
    ScopedStandaloneColorHook& operator=(const ScopedStandaloneColorHook&) = delete;

private:
    KLColorConversionHook previous_;
};
