// The repeat scan: finds the first tile of every class of tiles that are
// equal up to mirroring, counts them, and writes what the caller asks for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tile_format.h"
#include "tile_key.h"
#include "tile_region.h"
#include "tile_store.h"

namespace zembrill {

// What the scan says of each tile of a block. `classes` and `mirrors` are
// filled only by a detailed scan; it keeps the class numbers, at the cost of
// more memory per unique tile, only when the first block has room for them.
struct Tile_verdicts {
    std::uint8_t* repeats = nullptr;   // 1 when the tile repeats an earlier tile
    std::uint64_t* classes = nullptr;  // its class: the index of the class's first tile among the unique tiles
    Mirror* mirrors = nullptr;         // the first mirror that turns the class's first tile into it
};

// Classifies tiles in file order. Feed it the tiles block after block; a
// tile is a repeat when it equals an earlier tile of any block up to the
// allowed mirrors.
class Repeat_scan {
public:
    // A detailed scan also tells each tile's class and mirror, at the cost
    // of a little more memory per unique tile. A scan with `threads` above 0
    // works on a team of up to that many threads beside the caller's; the
    // verdicts are the same.
    Repeat_scan(int format_code, Mirror_set mirrors, bool detailed = false, unsigned threads = 0);
    Repeat_scan(const Repeat_scan&) = delete;
    Repeat_scan& operator=(const Repeat_scan&) = delete;
    ~Repeat_scan();

    int tile_bytes() const { return bytes; }
    bool detailed() const { return is_detailed; }

    // Reads `count` tiles laid end to end at `tiles` and fills `verdicts`
    // for each of them.
    void scan(const std::uint8_t* tiles, std::size_t count, const Tile_verdicts& verdicts);

    // The same in two halves, so that the caller can work while the threads
    // do: the tiles and the verdicts must stay in place until `wait` returns.
    // A `wait` with no block begun since the last returns at once.
    void begin(const std::uint8_t* tiles, std::size_t count, const Tile_verdicts& verdicts);
    void wait();

    // The same, for the repeat flags alone.
    void scan(const std::uint8_t* tiles, std::size_t count, std::uint8_t* repeats);

    std::uint64_t tiles() const { return tiles_seen; }
    std::uint64_t unique() const;

    class Engine;

private:
    int bytes;
    bool is_detailed;
    std::uint64_t tiles_seen = 0;
    std::unique_ptr<Engine> engine;
};

// True when one of the first `count` tiles of `table` equals `candidate` up
// to mirroring: the literal search, one comparison per stored tile.
bool check_array(const Tile_store* table, Tile_store candidate, std::uint64_t count);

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
};

// An output that could not be written, and why.
struct Output_failure {
    enum class Reason {
        none,
        unwritable,         // creating, writing or renaming failed
        picture_too_large,  // more rows than a PNG file can have
    };
    enum class Kind { blank_copy, tile_set, tile_map, picture };
    Kind kind = Kind::blank_copy;
    std::string path;
    Reason reason = Reason::none;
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
    std::vector<Output_failure> failed_outputs;  // with output_unwritable

    // When no step failed; an output that could not be written still leaves the figures.
    bool has_figures() const { return status == Scan_status::ok || status == Scan_status::output_unwritable; }
};

// A result with no figures.
inline Scan_result scan_failure(Scan_status status) {
    Scan_result result;
    result.status = status;
    return result;
}

struct Scan_request {
    std::string input_path;
    int format_code = 0;
    Mirror_set mirrors = Mirror_set::hv;
    Region_request region;
    std::uint64_t bank_bytes = 0;     // split the region into banks of this many bytes; 0 for none
    bool count_mirrors = false;       // fill Scan_result::repeats_by_mirror
    std::string blank_path;           // where the blanked copy goes; empty for none
    std::string tile_set_path;        // the unique tiles; empty for none
    std::string tile_map_path;        // how to rebuild each tile from them; empty for none
    std::string picture_path;         // the PNG picture; empty for none
    int picture_columns = 16;
    int picture_scale = 2;
};

// Scans the input of `request` and writes what it asks for. On any failure
// but output_unwritable nothing is written; an output that fails leaves its
// target as it was.
Scan_result scan_file(const Scan_request& request);

// Scans `path` in the format of a classic format number (0-3) and, when
// `output` is set, writes the blanked copy to `path` + ".out".
Scan_result read_file(const std::string& path, int format_number, bool output);

}  // namespace zembrill
