// Included ahead of every C++ source of the WebAssembly build. The C++
// library that comes with the Debian emscripten toolchain (libc++ 14) predates
// std::make_unique_for_overwrite; this fills it in there, and only there, with
// the standard's definition: default-initialised storage, which leaves bytes
// uninitialised just as the native build does.
#pragma once

#include <memory>

#if !defined(__cpp_lib_smart_ptr_for_overwrite) && defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 16000
#include <cstddef>
#include <type_traits>

namespace std {

template <class T>
requires(!is_array_v<T>) unique_ptr<T> make_unique_for_overwrite() { return unique_ptr<T>(new T); }

template <class T>
requires is_unbounded_array_v<T> unique_ptr<T> make_unique_for_overwrite(size_t n) {
  return unique_ptr<T>(new remove_extent_t<T>[n]);
}

}  // namespace std
#endif
