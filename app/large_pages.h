// Memory for the saver's large images in 2 MB pages. The first touch of
// every fresh 4 kB page costs a fault, and faults are what most of the
// start-up time went to: the painting, the canvas and the layers are tens
// of megabytes. In 2 MB pages, where the kernel offers them for the
// asking (transparent huge pages, "always" or "madvise"), the same memory
// takes 512 times fewer faults. The pixels are the same either way.
#pragma once

#include <cstddef>
#include <memory>

namespace korvale {

// `bytes` of zeroed memory, 64-byte aligned, in 2 MB pages where the
// kernel gives them; nullptr when there is no memory.
void* large_alloc(std::size_t bytes);
void large_free(void* block);

struct LargeFree {
  void operator()(void* block) const { large_free(block); }
};
using LargeBlock = std::unique_ptr<unsigned char, LargeFree>;

// Hands SDL an allocator that takes its blocks of 1 MB and more (images)
// from large_alloc and the rest from the C library. Must be called before
// SDL allocates anything: SDL frees every block with the allocator it
// has then. False, with nothing changed, when SDL refuses.
bool sdl_uses_large_pages();

}  // namespace korvale
