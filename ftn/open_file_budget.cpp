#include "ftn/open_file_budget.h"

#include "platform/platform.h"

namespace ftn {

OpenFileBudget PlanOpenFiles(int mostWorkers)
{
    OpenFileBudget plan;
    const int inUse = dos::OpenFilesInUse();
    plan.budget = dos::OpenFilesAllowed() - inUse - 6;
    const int spare = (plan.budget - (2 * mostWorkers + 2)) / 2;
    plan.maxReady = spare < 1 ? 1 : spare > 1024 ? 1024 : static_cast<size_t>(spare);
    dos::ReserveOpenFiles(inUse + 6 + 2 * static_cast<int>(plan.maxReady) + 2 * mostWorkers + 2);
    return plan;
}

size_t MostSections(const OpenFileBudget& plan, int workers)
{
    const int building = plan.budget - 2 * static_cast<int>(plan.maxReady);
    const int wanted = workers > 0 ? 2 * workers + 2 : 1;
    return 2 * plan.maxReady + static_cast<size_t>(building < 1 ? 1 : building < wanted ? building : wanted);
}

}  // namespace ftn
