#pragma once
// Buffers for secret material: every byte is overwritten with zeros before the memory is released.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace secure {

// Overwrites n bytes at p in a way the optimiser keeps.
void wipe(void* p, std::size_t n) noexcept;

// Allocator that wipes each block (its whole capacity) before freeing it.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

using Bytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
using String = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// A 32-byte key held on the stack for one operation, overwritten with zeros when it goes.
struct KeyCopy {
  std::array<std::uint8_t, 32> bytes{};
  KeyCopy() = default;
  KeyCopy(const KeyCopy&) = delete;
  KeyCopy& operator=(const KeyCopy&) = delete;
  ~KeyCopy() { wipe(bytes.data(), bytes.size()); }
};

// Wipes a plain string's whole buffer (spare capacity too), then empties it.
void wipe(std::string& s) noexcept;
void wipe(std::vector<std::uint8_t>& v) noexcept;

}  // namespace secure
