// Whole runs of the plug-in.
#include "tests/plugin/run_fixture.h"
