#include "schedule/StatusCommand.h"

StatusSurroundings statusSurroundings() {
    return {Paths::forThisUser(), Tools::forThisSystem(), SchedulerProbe::forThisSystem()};
}
