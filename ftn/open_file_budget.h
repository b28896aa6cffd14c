// The open-file budget of a run: every section begun holds an open file
// until it is named, so the open files the process may still take bound the
// sections a batch may hold and the sections being built.
#pragma once

#include <cstddef>

namespace ftn {

struct OpenFileBudget {
    int budget = 0;        // open files the sections may take
    size_t maxReady = 1;   // complete sections waiting for their names, at most
};

// Shares out the open files the run may still take: the complete sections
// waiting to be named together (two batches: one being forced to the disk,
// one filling) get what is left beside `mostWorkers` workers' (the same with
// or without workers, so that the sections are named in the same batches),
// up to 1024 a batch: one sync then pays for many. The table of open files
// is grown to hold them all (before any thread starts).
OpenFileBudget PlanOpenFiles(int mostWorkers);

// Sections begun and not named, at most: the two batches, and for the
// sections being built what is left beside them, at most twice the workers
// that started and a few (one without workers).
size_t MostSections(const OpenFileBudget& budget, int workers);

}  // namespace ftn
