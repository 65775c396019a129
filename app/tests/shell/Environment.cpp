/*
 * Registers the shell tests' shared environment during static initialisation, before main runs.
 */
#include "app/tests/shell/ShellTestSupport.h"

static ::testing::Environment* const g_shellEnvironment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);
