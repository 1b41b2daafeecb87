// Where the tiles of a raw input lie: all of it, the region asked for, or
// the CHR-ROM of an iNES file; found once the input is open, which leaves
// it positioned at the region's first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "files/input_file.h"
#include "files/region.h"
#include "pipeline/scan_result.h"

namespace zembrill {

struct Region_plan {
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length = std::nullopt;  // to the end of the input when empty
};

// The plan, or why there is none.
using Region_found = std::variant<Region_plan, Region_failure, Input_failure>;

Region_found find_region(Input_file& input, const Region_request& region);

// How many bytes the region holds, and how many whole tiles, when the
// input's size tells.
std::optional<std::uint64_t> bytes_ahead(const Input_file& input, const Region_plan& plan);
std::optional<std::uint64_t> tiles_ahead(const Input_file& input, const Region_plan& plan,
                                         std::size_t tile_bytes);

// Why a region that the input ended inside is not there.
Region_failure::Problem short_region(const Region_request& region);

}  // namespace zembrill
