#pragma once
// Where the benchmarks find the large sample photographs: $VELOSTRA_SAMPLES_DIR, else
// the shared samples folder beside the repository. They are read, never committed.
#include <cstdlib>
#include <string>

inline std::string BenchSamplePath(const char* name)
{
    const char* dir = std::getenv("VELOSTRA_SAMPLES_DIR");
    const std::string folder = dir && *dir ? std::string(dir) : std::string(VELOSTRA_SOURCE_DIR "/../shared/samples");
    return folder + "/" + name;
}
