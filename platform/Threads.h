// How many threads one call into the library may use.
#pragma once
#include <cstdint>

namespace tabulon {

// The count in force: the last positive SetThreadCount; else the positive
// number TABULON_THREADS held when the process first asked; else the
// processors this process may run on (its affinity mask, so that a process
// pinned to one core gets 1). Never below 1.
int32_t ThreadCount();
// 0 goes back to the environment or the machine; a positive count forces
// that many (1: everything on the calling thread).
void SetThreadCount(int32_t count);

}  // namespace tabulon
