/*
 * Answers two calls: a linear tile search, and a scan whose request is built here and handed to
 * scan_file.
 */
#include "classic/classic_api.h"

#include "model/tile_format.h"
#include "outputs/output_list.h"
#include "pipeline/scan_run.h"

namespace zembrill {

bool check_array(const Tile_store* table, Tile_store candidate, std::uint64_t count) {
    // With a count of 0 the table is never read and the answer is false.
    for (std::uint64_t i = 0; i < count; ++i)
        if (table[i].test_equality(candidate)) return true;
    return false;
}

Scan_result read_file(const std::string& path, int format_number, bool output) {
    Scan_request request;
    request.input_path = path;
    request.layout = &classic_layout(format_number);
    if (output) request.outputs[output_index(Output_kind::blank_copy)] = blank_copy_path(path);
    return scan_file(request);
}

}  // namespace zembrill
