// What a scan found, or why it found nothing: the words that the file
// pipeline, its consumers and the report share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zembrill {

enum class Scan_status {
    ok,
    input_not_found,    // the input cannot be opened, or holds no data
    input_unreadable,   // reading failed part-way
    not_ines,           // the input is not an iNES file
    no_chr_rom,         // the iNES file has no CHR-ROM
    chr_rom_truncated,  // the CHR-ROM runs past the end of the file
    region_outside,     // the region asked for is not within the input
    output_unwritable,  // the figures stand, an output could not be written
    out_of_memory,      // the distinct tiles do not fit in memory
    input_changed,      // the input grew or shrank while it was read
    outputs_clash,      // two outputs, or an output and the input, are one file: nothing was read
    known_not_found,    // a file of known tiles cannot be opened, or holds no data
    known_unreadable,   // reading a file of known tiles failed part-way
    known_not_tiles,    // a file of known tiles is not whole tiles
    picture_unusable,   // the input is not a picture that can be read as tiles: `picture_problem` says why
};

// The files a scan can write. The description of each, and the one list of
// them, is in scan_consumers.h.
enum class Output_kind { blank_copy, tile_set, tile_map, picture };
constexpr std::size_t OUTPUT_KINDS = 4;

// Two outputs, or an output and an input, that name one file.
struct Output_clash {
    std::optional<Output_kind> first;  // empty: an input, the one `known_path` names or the scanned one
    Output_kind second = Output_kind::blank_copy;
    // The attribute map that goes with the tile map, rather than the map itself.
    bool first_is_attributes = false;
    bool second_is_attributes = false;
    std::string known_path = {};  // the known tile file (--known) the output names; empty for the input
};

// An output that could not be written, and why.
struct Output_failure {
    enum class Reason {
        none,
        unwritable,         // creating, writing or renaming failed
        picture_too_large,  // more rows than a PNG file can have
        out_of_memory,      // what it needed to be made did not fit in memory
        held_back,          // complete, but not put in place because another output failed
        over_limit,         // not put in place: more unique tiles came than --max allows
        too_many_tiles,     // a console's map cannot hold the tile numbers: `message` says so
        palette_unfit,      // a tile's palette from a picture does not fit the map's field: `message` says so
    };
    Output_kind kind = Output_kind::blank_copy;
    std::string path;
    Reason reason = Reason::none;
    int error_number = 0;      // the system's reason (errno) for an unwritable output; 0 when none is known
    std::string message = {};  // with too_many_tiles and palette_unfit: the message for the user
};

struct Bank_figures {
    std::uint64_t tiles = 0;
    std::uint64_t unique = 0;  // distinct within the bank
};

struct Scan_result {
    Scan_status status = Scan_status::ok;
    std::uint64_t tiles = 0;   // whole tiles scanned
    std::uint64_t unique = 0;  // tiles that repeat nothing before them
    // Repeats by the first mirror that turns the class's first tile into
    // them: exact, left to right, top to bottom, both. Kept when asked for.
    std::array<std::uint64_t, 4> repeats_by_mirror{};
    std::uint64_t region_offset = 0;  // where the scanned bytes start in the input
    std::uint64_t region_bytes = 0;   // how many there are, whole tiles or not
    std::uint64_t input_bytes = 0;    // with region_outside: how many bytes the input has
    std::vector<Bank_figures> banks;  // with banks asked for
    std::uint64_t shared_unique = 0;  // classes found in more than one bank
    // With output_unwritable: every output that was not written, the held back ones too.
    std::vector<Output_failure> failed_outputs;
    // With input_not_found or input_unreadable: the system's reason (errno), when known.
    int input_error_number = 0;
    bool starts_with_ines_signature = false;  // the region starts at byte 0 with "NES\x1A"
    bool starts_with_png_signature = false;   // the region starts at byte 0 as a PNG file does
    Output_clash clash;                       // with outputs_clash
    // With a picture as input: its size in pixels, once its header is accepted.
    std::uint32_t picture_width = 0, picture_height = 0;
    std::string picture_problem;  // with picture_unusable: one sentence, without the file's name
    // With a picture: its data went on past its last row, and the rest of the file was not read.
    bool picture_rest_unread = false;
    // Tiles already in video memory (--known), scanned before the input: `tiles` and `unique` count the
    // input's tiles and its new unique tiles only.
    std::uint64_t known_tiles = 0;    // tiles of the known files, repeats among them included
    std::uint64_t known_matched = 0;  // input tiles that repeat a known tile
    std::string known_path;           // with known_not_found, known_unreadable, known_not_tiles: that file

    // When no step failed; an output that could not be written still leaves the figures.
    bool has_figures() const { return status == Scan_status::ok || status == Scan_status::output_unwritable; }
};

// A result with no figures.
inline Scan_result scan_failure(Scan_status status) {
    Scan_result result;
    result.status = status;
    return result;
}

}  // namespace zembrill
