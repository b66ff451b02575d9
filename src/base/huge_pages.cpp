#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace postwick {

void adviseHugePages(const void* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = 2 << 20;
  if (size < 4 * kHuge) return;
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace postwick
