#include "tile_repeat.h"

#include <boost/unordered/unordered_flat_set.hpp>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tile_file.h"

namespace zembrill {

class Repeat_scan::Engine {
public:
    virtual ~Engine() = default;
    virtual void scan(const std::uint8_t* tiles, std::size_t count, std::uint8_t* repeats) = 0;
    virtual std::uint64_t unique() const = 0;
};

namespace {

// The scan for one tile size: every class is known by the key its tiles share.
template <std::size_t Bytes>
class Keyed_engine final : public Repeat_scan::Engine {
public:
    Keyed_engine(const Tile_geometry& tile_geometry, Mirror_set allowed)
        : geometry(tile_geometry), mirrors(allowed) {}

    void scan(const std::uint8_t* tiles, std::size_t count, std::uint8_t* repeats) override {
        for (std::size_t i = 0; i < count; ++i) {
            const bool inserted = seen.insert(canonical_key<Bytes>(geometry, mirrors, tiles + i * Bytes)).second;
            repeats[i] = inserted ? 0 : 1;
        }
    }

    std::uint64_t unique() const override { return seen.size(); }

private:
    const Tile_geometry& geometry;
    Mirror_set mirrors;
    boost::unordered_flat_set<Tile_key<Bytes>, Tile_key_hash> seen;
};

std::unique_ptr<Repeat_scan::Engine> make_engine(const Tile_geometry& geometry, Mirror_set mirrors) {
    switch (geometry.bytes) {
        case 8: return std::make_unique<Keyed_engine<8>>(geometry, mirrors);
        case 16: return std::make_unique<Keyed_engine<16>>(geometry, mirrors);
        case 24: return std::make_unique<Keyed_engine<24>>(geometry, mirrors);
        case 32: return std::make_unique<Keyed_engine<32>>(geometry, mirrors);
        case 64: return std::make_unique<Keyed_engine<64>>(geometry, mirrors);
    }
    throw std::logic_error("a tile size without a scan");
}

// About a mebibyte of whole tiles per read.
constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;

// Replaces every repeated tile of a block by zero bytes.
void blank_repeats(std::uint8_t* tiles, std::size_t count, std::size_t tile_bytes,
                   const std::uint8_t* repeats) {
    for (std::size_t i = 0; i < count; ++i)
        if (repeats[i]) std::memset(tiles + i * tile_bytes, 0, tile_bytes);
}

}  // namespace

Repeat_scan::Repeat_scan(int format_code, Mirror_set mirrors)
    : bytes(layout_of_code(format_code).bytes),
      engine(make_engine(geometry_of_code(format_code), mirrors)) {}

Repeat_scan::~Repeat_scan() = default;

void Repeat_scan::scan(const std::uint8_t* tiles, std::size_t count, std::uint8_t* repeats) {
    engine->scan(tiles, count, repeats);
    tiles_seen += count;
}

std::uint64_t Repeat_scan::unique() const { return engine->unique(); }

bool check_array(const Tile_store* table, Tile_store candidate, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i)
        if (table[i].test_equality(candidate)) return true;
    return false;
}

namespace {

Scan_result scan_input(const Scan_request& request) {
    Input_file input;
    if (!input.open(request.input_path)) return {Scan_status::input_not_found};

    Repeat_scan scan(request.format_code, request.mirrors);
    const auto tile_bytes = static_cast<std::size_t>(scan.tile_bytes());
    const std::size_t block_tiles = BLOCK_BYTES / tile_bytes;
    std::vector<std::uint8_t> block(block_tiles * tile_bytes);
    std::vector<std::uint8_t> repeats(block_tiles);

    std::optional<Output_file> blank;
    if (!request.blank_path.empty()) {
        blank.emplace(request.blank_path);
        blank->open();
    }

    for (;;) {
        const Input_file::Read_result read = input.read_tiles(block.data(), tile_bytes, block_tiles);
        if (read.status == Input_file::Read_status::not_data) return {Scan_status::input_not_found};
        if (read.status == Input_file::Read_status::error) return {Scan_status::input_unreadable};
        scan.scan(block.data(), read.tiles, repeats.data());
        if (blank && !blank->failed()) {
            blank_repeats(block.data(), read.tiles, tile_bytes, repeats.data());
            blank->write(block.data(), read.tiles * tile_bytes);
        }
        if (read.status == Input_file::Read_status::end) break;
    }

    Scan_result result{Scan_status::ok, scan.tiles(), scan.unique()};
    if (blank && !blank->commit()) result.status = Scan_status::output_unwritable;
    return result;
}

}  // namespace

Scan_result scan_file(const Scan_request& request) {
    try {
        return scan_input(request);
    } catch (const std::bad_alloc&) {
        // Every output has been discarded by then.
        return {Scan_status::out_of_memory};
    }
}

Scan_result read_file(const std::string& path, int format_number, bool output) {
    int code = format_number;
    set_format(code);
    return scan_file({path, code, Mirror_set::hv, output ? path + ".out" : std::string()});
}

}  // namespace zembrill
