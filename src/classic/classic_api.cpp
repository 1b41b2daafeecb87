#include "classic/classic_api.h"

#include "outputs/scan_consumers.h"
#include "pipeline/scan_pipeline.h"
#include "model/tile_format.h"

namespace zembrill {

bool check_array(const Tile_store* table, Tile_store candidate, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i)
        if (table[i].test_equality(candidate)) return true;
    return false;
}

Scan_result read_file(const std::string& path, int format_number, bool output) {
    Scan_request request;
    request.input_path = path;
    request.layout = &layout_of_code(classic_format_code(format_number));
    if (output) request.outputs[static_cast<std::size_t>(Output_kind::blank_copy)] = blank_copy_path(path);
    return scan_file(request);
}

}  // namespace zembrill
