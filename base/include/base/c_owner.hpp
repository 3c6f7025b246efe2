// Deleters that let `std::unique_ptr` own what a C library hands out.
#pragma once

#include <cstdlib>

namespace base {

/// Calls the C function `Fn` on the pointer it is handed; one deleter serves every C free function
/// (`std::unique_ptr<cairo_t, CDeleter<cairo_destroy>>`).
template <auto Fn>
struct CDeleter {
  template <class T>
  void operator()(T* p) const noexcept {
    Fn(p);
  }
};

/// Frees with `std::free`, for C libraries that hand over `malloc`ed memory.
struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

}  // namespace base
