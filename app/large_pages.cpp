#include "app/large_pages.h"

#include <SDL.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace korvale {
namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
// SDL's blocks from this size on are images, worth their own mapping.
constexpr std::size_t LARGE = std::size_t{1} << 20;

// Before every block handed out: where its memory came from. 64 bytes, so
// that a mapped block (which starts on a 2 MB boundary) keeps a cache
// line's alignment and one from the C library keeps malloc's; the header
// itself asks for no more than malloc gives.
struct Header {
  void* mapping;  // the mapping's start, or null for the C library's block
  std::size_t mapped;
  std::size_t bytes;  // what was asked for
  unsigned char padding[64 - sizeof(void*) - 2 * sizeof(std::size_t)];
};
static_assert(sizeof(Header) == 64);

Header* header_of(void* block) { return static_cast<Header*>(block) - 1; }

std::uintptr_t round_up(std::uintptr_t v, std::size_t to) { return (v + to - 1) / to * to; }

// SDL's own small records (a thread's error message, its thread-local
// table) when the C library has no memory left. SDL reports a failed
// allocation as an error, and writing that error needs such a record: made
// while memory is out, SDL recurses until the stack runs out, a crash where
// the run should end with "out of memory". From this reserve those records
// are always had; its blocks are never given back, which costs nothing,
// since a run that draws on it is about to end.
constexpr std::size_t RESERVE_BYTES = std::size_t{64} << 10;
constexpr std::size_t RESERVE_BLOCK_MOST = 1024;
alignas(64) unsigned char reserve[RESERVE_BYTES];
std::atomic<std::size_t> reserve_used{0};
// What a reserved block's header holds as its mapping.
void* const RESERVED = reserve;

void* reserved_alloc(std::size_t bytes) {
  if (bytes > RESERVE_BLOCK_MOST) return nullptr;
  const std::size_t size = sizeof(Header) + round_up(bytes, sizeof(Header));
  const std::size_t at = reserve_used.fetch_add(size);
  if (at + size > RESERVE_BYTES) return nullptr;
  auto* header = reinterpret_cast<Header*>(reserve + at);
  *header = Header{RESERVED, 0, bytes, {}};
  std::memset(header + 1, 0, bytes);
  return header + 1;
}

void* small_alloc(std::size_t bytes, bool zeroed) {
  if (bytes > SIZE_MAX - sizeof(Header)) return nullptr;
  void* memory = zeroed ? std::calloc(1, sizeof(Header) + bytes) : std::malloc(sizeof(Header) + bytes);
  if (!memory) return reserved_alloc(bytes);
  auto* header = static_cast<Header*>(memory);
  *header = Header{nullptr, 0, bytes, {}};
  return header + 1;
}

void* sdl_malloc(std::size_t bytes) { return bytes >= LARGE ? large_alloc(bytes) : small_alloc(bytes, false); }

void* sdl_calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  const std::size_t bytes = count * size;
  return bytes >= LARGE ? large_alloc(bytes) : small_alloc(bytes, true);
}

void* sdl_realloc(void* block, std::size_t bytes) {
  if (!block) return sdl_malloc(bytes);
  Header* header = header_of(block);
  if (!header->mapping && bytes < LARGE) {
    void* moved = std::realloc(header, sizeof(Header) + bytes);
    if (!moved) {
      void* reserved = reserved_alloc(bytes);
      if (reserved) std::memcpy(reserved, block, std::min(bytes, header->bytes));
      if (reserved) std::free(header);
      return reserved;
    }
    static_cast<Header*>(moved)->bytes = bytes;
    return static_cast<Header*>(moved) + 1;
  }
  void* fresh = sdl_malloc(bytes);
  if (!fresh) return nullptr;
  std::memcpy(fresh, block, std::min(bytes, header->bytes));
  large_free(block);
  return fresh;
}

void sdl_free(void* block) { large_free(block); }

}  // namespace

void* large_alloc(std::size_t bytes) {
  if (bytes > SIZE_MAX - sizeof(Header) - 2 * HUGE_PAGE) return nullptr;
  // Room to start on a 2 MB boundary, and to end on one.
  const std::size_t mapped = round_up(sizeof(Header) + bytes, HUGE_PAGE) + HUGE_PAGE;
  void* mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  // Stepped to from the mapping, not cast from the address, so that the
  // compiler still knows where the pointer points.
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(mapping);
  auto* header = reinterpret_cast<Header*>(static_cast<char*>(mapping) + (round_up(at, HUGE_PAGE) - at));
  // Only a hint: without huge pages the memory is as good, in 4 kB pages.
  madvise(header, round_up(sizeof(Header) + bytes, HUGE_PAGE), MADV_HUGEPAGE);
  *header = Header{mapping, mapped, bytes, {}};
  return header + 1;
}

void large_free(void* block) {
  if (!block) return;
  Header* header = header_of(block);
  if (header->mapping == RESERVED) return;
  if (header->mapping) {
    munmap(header->mapping, header->mapped);
  } else {
    std::free(header);
  }
}

bool sdl_uses_large_pages() { return SDL_SetMemoryFunctions(sdl_malloc, sdl_calloc, sdl_realloc, sdl_free) == 0; }

}  // namespace korvale
