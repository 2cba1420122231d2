#include "platform/WrittenCache.h"

// The system manages its file cache under memory pressure by itself.
void WrittenCache::written(int, qint64) {}
