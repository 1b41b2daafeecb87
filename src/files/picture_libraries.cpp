#include "files/picture_libraries.h"

#include <cstdio>

#include "files/output_file.h"

#if !defined(__EMSCRIPTEN__)
#include <dlfcn.h>
#include <isa-l.h>
#endif

namespace zembrill {
namespace {

struct Picture_libraries {
    Libpng png;
    Isal isal;
    Zlib zlib;
};

#if defined(__EMSCRIPTEN__)

// The page's engine is linked with the libraries.
Picture_libraries load_libraries() {
    Picture_libraries loaded;
#define ZEMBRILL_LINKED_FUNCTION(table, name) loaded.table.name = &::name;
#define ZEMBRILL_PNG_FUNCTION(name) ZEMBRILL_LINKED_FUNCTION(png, name)
#define ZEMBRILL_ISAL_FUNCTION(name) ZEMBRILL_LINKED_FUNCTION(isal, name)
#define ZEMBRILL_ZLIB_FUNCTION(name) ZEMBRILL_LINKED_FUNCTION(zlib, name)
    ZEMBRILL_LIBPNG_FUNCTIONS(ZEMBRILL_PNG_FUNCTION)
    ZEMBRILL_ISAL_FUNCTIONS(ZEMBRILL_ISAL_FUNCTION)
    ZEMBRILL_ZLIB_FUNCTIONS(ZEMBRILL_ZLIB_FUNCTION)
    return loaded;
}

#else

#define ZEMBRILL_TEXT(value) #value
#define ZEMBRILL_NUMBER_TEXT(value) ZEMBRILL_TEXT(value)

// The names the libraries are installed under, as the program would be
// linked with them: libpng's from its header, ISA-L's major version, zlib's
// unchanged since its first release.
constexpr const char* LIBPNG_NAME =
    "libpng" ZEMBRILL_NUMBER_TEXT(PNG_LIBPNG_VER_DLLNUM) ".so." ZEMBRILL_NUMBER_TEXT(PNG_LIBPNG_VER_SONUM);
constexpr const char* ISAL_NAME = "libisal.so." ZEMBRILL_NUMBER_TEXT(ISAL_MAJOR_VERSION);
constexpr const char* ZLIB_NAME = "libz.so.1";

[[noreturn]] void cannot_load(const char* library) {
    const char* reason = ::dlerror();
    std::fprintf(stderr, "zembrill: pictures cannot be read or written without %s: %s\n", library,
                 reason != nullptr ? reason : "it cannot be loaded");
    std::fflush(stderr);
    remove_temporaries_and_exit(1);
}

// The library stays loaded until the process ends.
void* open_library(const char* library) {
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) cannot_load(library);
    return handle;
}

template <typename Function>
void find_function(void* handle, const char* library, const char* name, Function& function) {
    void* address = ::dlsym(handle, name);
    if (address == nullptr) cannot_load(library);
    function = reinterpret_cast<Function>(address);
}

Picture_libraries load_libraries() {
    Picture_libraries loaded;
    // zlib before libpng, which depends on it: opening a library that
    // another has brought in already costs the loader a list it never frees.
    void* zlib = open_library(ZLIB_NAME);
    void* isal = open_library(ISAL_NAME);
    void* png = open_library(LIBPNG_NAME);
#define ZEMBRILL_FOUND_FUNCTION(table, handle, library, name) \
    find_function(handle, library, #name, loaded.table.name);
#define ZEMBRILL_PNG_FUNCTION(name) ZEMBRILL_FOUND_FUNCTION(png, png, LIBPNG_NAME, name)
#define ZEMBRILL_ISAL_FUNCTION(name) ZEMBRILL_FOUND_FUNCTION(isal, isal, ISAL_NAME, name)
#define ZEMBRILL_ZLIB_FUNCTION(name) ZEMBRILL_FOUND_FUNCTION(zlib, zlib, ZLIB_NAME, name)
    ZEMBRILL_LIBPNG_FUNCTIONS(ZEMBRILL_PNG_FUNCTION)
    ZEMBRILL_ISAL_FUNCTIONS(ZEMBRILL_ISAL_FUNCTION)
    ZEMBRILL_ZLIB_FUNCTIONS(ZEMBRILL_ZLIB_FUNCTION)
    return loaded;
}

#endif

const Picture_libraries& picture_libraries() {
    static const Picture_libraries loaded = load_libraries();
    return loaded;
}

}  // namespace

const Libpng& libpng() {
    return picture_libraries().png;
}

const Isal& isal() {
    return picture_libraries().isal;
}

const Zlib& zlib() {
    return picture_libraries().zlib;
}

}  // namespace zembrill
