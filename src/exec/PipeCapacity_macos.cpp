#include "exec/PipeCapacity.h"

// The system sizes its pipes by itself and grows them for a busy writer.
void widenPipe(int) {}
