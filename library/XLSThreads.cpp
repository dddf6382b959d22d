// How many threads a call may use.
#include "library/XLSExport.h"
#include "platform/Threads.h"

using namespace tabulon;

int32_t XLSSetThreadCount(int32_t count) {
  if (count < 0) return 0;
  SetThreadCount(count);
  return 1;
}

int32_t XLSGetThreadCount(void) { return ThreadCount(); }
