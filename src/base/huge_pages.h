// Transparent huge pages for large buffers that are about to be filled.
#pragma once

#include <cstddef>

namespace postwick {

// Asks the kernel to back the 2 MiB-aligned part of [data, data + size) with
// huge pages. Filling tens of MiB of fresh memory in 4 KiB pages costs a page
// fault each, which can outweigh the work itself. Only advice: the kernel may
// ignore it, and buffers below 8 MiB are left alone.
void adviseHugePages(const void* data, std::size_t size);

}  // namespace postwick
