// Memory for the big, long-lived blocks of a loaded workbook. Blocks of 1 MiB
// and more are mapped on their own with transparent huge pages requested:
// filling a large sheet then takes a few hundred page faults instead of tens
// of thousands, which on virtual machines is most of a load's time. Smaller
// blocks come from the ordinary heap.
#pragma once
#include <memory_resource>

namespace tabulon {

// Process-wide and stateless; safe to share between workbooks.
std::pmr::memory_resource* LargeMemory();

}  // namespace tabulon
