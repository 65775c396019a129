#pragma once
// The selectors' steps, callable on their own by tests (the export calls them through
// DispatchSelector).
#include "plugin/sdk/FilterSDK.h"

#define PLUGIN_EXPORT __attribute__((visibility("default")))

int DoFilterPrepare();
int DoFilterStart();
int DoFilterContinue();
int DoFilterFinish();
void DispatchSelector(int16 selector, FilterRecord* record, int16* result);

extern "C" {
PLUGIN_EXPORT void VelostraEntryPoint(int16 selector, FilterRecord* record, intptr_t* data, int16* result);
PLUGIN_EXPORT const PIResourceTable* VelostraPluginResources();
}
