// This test program's nothrow array new, which a test can make fail the way
// a machine short of memory would. Include it in one source file of a test
// program only: it replaces the program's operator new[] (nothrow).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

// Nothrow array allocations of this many bytes fail; AnyArraySize: all of
// them; 0 (the default): none.
inline std::size_t RefusedArraySize = 0;
inline constexpr std::size_t AnyArraySize = SIZE_MAX;

// Refuses nothrow arrays of size bytes (or AnyArraySize) while it lives.
class ArrayRefusal {
 public:
  explicit ArrayRefusal(std::size_t size) { RefusedArraySize = size; }
  ~ArrayRefusal() { RefusedArraySize = 0; }
  ArrayRefusal(const ArrayRefusal&) = delete;
  ArrayRefusal& operator=(const ArrayRefusal&) = delete;
};

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (RefusedArraySize == AnyArraySize || (RefusedArraySize != 0 && size == RefusedArraySize))
    return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
