/*
 * Gives the globals shared across a run their storage.
 */
#include "plugin/run_state.h"
#include "plugin/section_writers.h"

RunState g_run;
// Unlike g_run, RunPlugin does not reset this.
SectionWriters g_writers;
