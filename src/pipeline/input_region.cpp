/*
 * Checks a region against the input's size when that is known, then skips ahead to its first byte.
 * An input without a known size is refused only when the skip meets its end. The input must still
 * be at its start when the search begins, since offsets count from there. The plan that results
 * then tells how many bytes and whole tiles lie ahead, if a length or a size is known.
 */
#include "pipeline/input_region.h"

#include <algorithm>

namespace zembrill {
namespace {

Input_failure read_failure(const Input_file& input, Input_file::Read_status status) {
    return {status == Input_file::Read_status::not_data ? Input_failure::Problem::not_found
                                                        : Input_failure::Problem::unreadable,
            input.error()};
}

// Subtracts rather than adds, so that no sum can overflow; the first test keeps the subtraction
// from wrapping. With size 100 and offset 90, a length of 20 fails against the 10 left.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

Region_found find_chr_rom(Input_file& input) {
    using Problem = Region_failure::Problem;
    std::uint8_t header[INES_HEADER_BYTES];
    const Input_file::Read_result read = input.read_fully(header, sizeof header);
    if (read.status == Input_file::Read_status::error || read.status == Input_file::Read_status::not_data)
        return read_failure(input, read.status);
    if (read.bytes < sizeof header) return Region_failure{Problem::not_ines};
    const Ines_layout layout = read_ines_header(header);
    if (layout.status == Ines_status::not_ines) return Region_failure{Problem::not_ines};
    if (layout.status == Ines_status::no_chr_rom) return Region_failure{Problem::no_chr_rom};
    const std::optional<std::uint64_t> size = input.regular_size();
    if (size && !fits(layout.chr_offset, layout.chr_bytes, *size))
        return Region_failure{Problem::chr_rom_truncated};
    // The header is already read, so only the rest of the way is skipped: an offset of 32784 past
    // a 16-byte header leaves 32768.
    const Input_file::Read_result skipped = input.skip(layout.chr_offset - INES_HEADER_BYTES);
    if (skipped.status == Input_file::Read_status::end) return Region_failure{Problem::chr_rom_truncated};
    if (skipped.status != Input_file::Read_status::data) return read_failure(input, skipped.status);
    return Region_plan{layout.chr_offset, layout.chr_bytes};
}

}  // namespace

Region_found find_region(Input_file& input, const Region_request& region) {
    if (region.ines) return find_chr_rom(input);
    const std::optional<std::uint64_t> size = input.regular_size();
    // A length must fit whole. Without one, offset 0 passes even when the input is empty, giving
    // an empty region.
    if (size) {
        // An offset at the very end leaves nothing to scan: not what anybody asks for.
        const bool outside = region.length ? !fits(region.offset, *region.length, *size)
                                           : region.offset > 0 && region.offset >= *size;
        if (outside) return Region_failure{Region_failure::Problem::outside, *size};
    }
    const Input_file::Read_result skipped = input.skip(region.offset);
    if (skipped.status == Input_file::Read_status::end)
        return Region_failure{Region_failure::Problem::outside, skipped.bytes};
    if (skipped.status != Input_file::Read_status::data) return read_failure(input, skipped.status);
    return Region_plan{region.offset, region.length};
}

std::optional<std::uint64_t> bytes_ahead(const Input_file& input, const Region_plan& plan) {
    if (plan.length) return plan.length;
    const std::optional<std::uint64_t> size = input.regular_size();
    if (!size) return std::nullopt;
    // Held to the size, so that an offset past the end gives 0 and does not wrap.
    return *size - std::min(*size, plan.offset);
}

std::optional<std::uint64_t> tiles_ahead(const Input_file& input, const Region_plan& plan,
                                         std::size_t tile_bytes) {
    const std::optional<std::uint64_t> bytes = bytes_ahead(input, plan);
    if (!bytes) return std::nullopt;
    // Rounds down: 100 bytes of 32-byte tiles count as 3.
    return *bytes / tile_bytes;
}

Region_failure::Problem short_region(const Region_request& region) {
    return region.ines ? Region_failure::Problem::chr_rom_truncated : Region_failure::Problem::outside;
}

}  // namespace zembrill
