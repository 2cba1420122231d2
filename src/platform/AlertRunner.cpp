#include "platform/AlertRunner.h"

AlertRunner::~AlertRunner() = default;
