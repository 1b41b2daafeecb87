// The libraries that read and write PNG files: libpng, and ISA-L and zlib
// for the picture's compression and checksums. They are loaded the first
// time a picture is read or written rather than as the program starts: most
// runs count raw tiles, and loading these three takes about 0.15 ms, near a
// tenth of a short run. For use within files/ only, like libpng's header.
//
// Each library's functions are reached through a table that names them as
// the library does, as in `libpng().png_read_row(png, row, nullptr)`.
#pragma once

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>

namespace zembrill {

#define ZEMBRILL_LIBPNG_FUNCTIONS(X)  \
    X(png_chunk_error)                \
    X(png_create_info_struct)         \
    X(png_create_read_struct)         \
    X(png_create_write_struct)        \
    X(png_destroy_read_struct)        \
    X(png_destroy_write_struct)       \
    X(png_error)                      \
    X(png_get_IHDR)                   \
    X(png_get_PLTE)                   \
    X(png_get_bit_depth)              \
    X(png_get_color_type)             \
    X(png_get_current_pass_number)    \
    X(png_get_current_row_number)     \
    X(png_get_error_ptr)              \
    X(png_get_io_ptr)                 \
    X(png_get_io_state)               \
    X(png_get_rowbytes)               \
    X(png_get_tRNS)                   \
    X(png_get_valid)                  \
    X(png_longjmp)                    \
    X(png_read_end)                   \
    X(png_read_info)                  \
    X(png_read_row)                   \
    X(png_read_update_info)           \
    X(png_set_IHDR)                   \
    X(png_set_PLTE)                   \
    X(png_set_add_alpha)              \
    X(png_set_expand)                 \
    X(png_set_gray_to_rgb)            \
    X(png_set_interlace_handling)     \
    X(png_set_keep_unknown_chunks)    \
    X(png_set_longjmp_fn)             \
    X(png_set_packing)                \
    X(png_set_read_fn)                \
    X(png_set_read_user_transform_fn) \
    X(png_set_sig_bytes)              \
    X(png_set_strip_16)               \
    X(png_set_tRNS_to_alpha)          \
    X(png_set_user_limits)            \
    X(png_set_write_fn)               \
    X(png_write_chunk)                \
    X(png_write_info)

#define ZEMBRILL_ISAL_FUNCTIONS(X) \
    X(crc32_gzip_refl)             \
    X(isal_adler32)                \
    X(isal_deflate)                \
    X(isal_deflate_init)

#define ZEMBRILL_ZLIB_FUNCTIONS(X) X(adler32_combine)

// A member named as the function it holds (a name cannot be parenthesized).
#define ZEMBRILL_LIBRARY_FUNCTION(name) \
    decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)

struct Libpng {
    ZEMBRILL_LIBPNG_FUNCTIONS(ZEMBRILL_LIBRARY_FUNCTION)
};

struct Isal {
    ZEMBRILL_ISAL_FUNCTIONS(ZEMBRILL_LIBRARY_FUNCTION)
};

struct Zlib {
    ZEMBRILL_ZLIB_FUNCTIONS(ZEMBRILL_LIBRARY_FUNCTION)
};

#undef ZEMBRILL_LIBRARY_FUNCTION

// The three tables, all loaded at the first call of any. A library that
// cannot be loaded (the system lacks it) ends the process there, from any
// thread: the reason goes to standard error, the temporary files of the
// outputs in progress are removed, and the status is 1. Nothing has been
// written through the libraries before.
const Libpng& libpng();
const Isal& isal();
const Zlib& zlib();

// libpng's png_jmpbuf: where its errors jump to, to be set by setjmp in the
// caller's frame.
inline std::jmp_buf& png_jump_buffer(png_structp png) {
    return *libpng().png_set_longjmp_fn(png, longjmp, sizeof(std::jmp_buf));
}

}  // namespace zembrill
