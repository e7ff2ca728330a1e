#pragma once
// Inside the hub server: what nghttp2 holds for one session, as the allocator counts its blocks, through the
// allocator the session is made with.
#include <malloc.h>
#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <cstdlib>

#include "hub/holds.hpp"

namespace server {

struct H2Memory {
  std::size_t bytes = 0;

  static std::size_t of(void* block) { return block == nullptr ? 0 : block_cost(::malloc_usable_size(block)); }
  static H2Memory& in(void* user_data) { return *static_cast<H2Memory*>(user_data); }
  static void* allocate(std::size_t size, void* user_data) {
    void* block = std::malloc(size);
    in(user_data).bytes += of(block);
    return block;
  }
  static void* allocate_zeroed(std::size_t count, std::size_t size, void* user_data) {
    void* block = std::calloc(count, size);
    in(user_data).bytes += of(block);
    return block;
  }
  static void release(void* block, void* user_data) {
    in(user_data).bytes -= of(block);
    std::free(block);
  }
  static void* resize(void* block, std::size_t size, void* user_data) {
    const std::size_t before = of(block);
    void* resized = std::realloc(block, size);
    if (resized == nullptr && size != 0) return nullptr;
    in(user_data).bytes += of(resized) - before;
    return resized;
  }
  nghttp2_mem allocator() { return {this, allocate, release, allocate_zeroed, resize}; }
};

}  // namespace server
