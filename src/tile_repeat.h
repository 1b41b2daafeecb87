// The repeat scan: finds the first tile of every class of tiles that are
// equal up to mirroring, counts them, and writes the blanked copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tile_key.h"
#include "tile_store.h"

namespace zembrill {

// Classifies tiles in file order. Feed it the tiles block after block; a
// tile is a repeat when it equals an earlier tile of any block up to the
// allowed mirrors.
class Repeat_scan {
public:
    Repeat_scan(int format_code, Mirror_set mirrors);
    Repeat_scan(const Repeat_scan&) = delete;
    Repeat_scan& operator=(const Repeat_scan&) = delete;
    ~Repeat_scan();

    int tile_bytes() const { return bytes; }

    // Reads `count` tiles laid end to end at `tiles` and sets `repeats[i]` to
    // 1 when tile i repeats an earlier tile, to 0 when it is the first of its class.
    void scan(const std::uint8_t* tiles, std::size_t count, std::uint8_t* repeats);

    std::uint64_t tiles() const { return tiles_seen; }
    std::uint64_t unique() const;

    class Engine;

private:
    int bytes;
    std::uint64_t tiles_seen = 0;
    std::unique_ptr<Engine> engine;
};

// True when one of the first `count` tiles of `table` equals `candidate` up
// to mirroring: the literal search, one comparison per stored tile.
bool check_array(const Tile_store* table, Tile_store candidate, std::uint64_t count);

enum class Scan_status {
    ok,
    input_not_found,    // the input cannot be opened, or holds no data
    input_unreadable,   // reading failed part-way; nothing was written
    output_unwritable,  // the count stands, the output could not be written
    out_of_memory,      // the distinct tiles do not fit in memory; nothing was written
};

struct Scan_result {
    Scan_status status = Scan_status::ok;
    std::uint64_t tiles = 0;   // whole tiles scanned
    std::uint64_t unique = 0;  // tiles that repeat nothing before them
};

struct Scan_request {
    std::string input_path;
    int format_code = 0;
    Mirror_set mirrors = Mirror_set::hv;
    std::string blank_path;  // where the blanked copy goes; empty for none
};

// Scans the input of `request` and writes what it asks for.
Scan_result scan_file(const Scan_request& request);

// Scans `path` in the format of a classic format number (0-3) and, when
// `output` is set, writes the blanked copy to `path` + ".out".
Scan_result read_file(const std::string& path, int format_number, bool output);

}  // namespace zembrill
