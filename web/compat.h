// What the C++ library (libc++ 14) and the C library of Debian's emscripten
// lack that the program's sources use, given to every file of the web build.
#pragma once

#if defined(__cplusplus)
#include <memory>
#include <type_traits>

#if !defined(__cpp_lib_smart_ptr_for_overwrite)
namespace std {

// As the standard's: an array left uninitialised, for buffers filled at once.
template <class T>
requires is_unbounded_array_v<T> unique_ptr<T> make_unique_for_overwrite(size_t count) {
    return unique_ptr<T>(new remove_extent_t<T>[count]);
}

template <class T>
requires(!is_array_v<T>) unique_ptr<T> make_unique_for_overwrite() {
    return unique_ptr<T>(new T);
}

}  // namespace std
#endif

// Linux's rename that swaps, or refuses to replace. The page's file systems
// have neither: it fails with ENOSYS (web/compat.cpp), and the outputs are
// put in place by a plain rename, as on any file system without them.
#if !defined(RENAME_NOREPLACE)
#define RENAME_NOREPLACE 1
#define RENAME_EXCHANGE 2
extern "C" int renameat2(int old_folder, const char* old_path, int new_folder, const char* new_path,
                         unsigned flags);
#endif
#endif
