// The key of a tile (its least orientation) per format, in tiles per
// second, batch by batch as the scan works them out: by each path the
// processor runs (AVX-512 with GFNI, AVX2, the SSSE3 shuffles, the byte
// tables).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "scan/tile_kernel.h"

namespace {

using zembrill::Mirror_set;
using zembrill::Orientation_kernel;

// A whole multiple of the batch of 1024, so batches start at tile 0, 1024, 2048 and 3072 and then
// at 0 again. With another count, the last batch before the wrap would read past the buffer's end.
constexpr std::size_t TILES = 4096;

// The seed is fixed, so each path is timed on the same bytes for a given tile size.
std::vector<std::uint8_t> random_tiles(std::size_t bytes) {
    std::mt19937_64 random(1);
    std::vector<std::uint8_t> tiles(TILES * bytes);
    for (auto& byte : tiles) byte = static_cast<std::uint8_t>(random());
    return tiles;
}

// Keys of batches of 1024 tiles, the scan's batch size.
template <std::size_t Bytes>
void keys_of(benchmark::State& state, int code, zembrill::Key_path path) {
    // This has to come before the kernel is called: a path's instructions cannot run on a
    // processor without them.
    if (!zembrill::path_available(path)) {
        state.SkipWithError("not on this processor");
        return;
    }
    constexpr std::size_t BATCH = 1024;
    // The kernel, the tiles and the room for keys are made outside the loop, so their setup is not
    // timed.
    const Orientation_kernel kernel(zembrill::geometry_of_code(code), Mirror_set::hv);
    const std::vector<std::uint8_t> tiles = random_tiles(Bytes);
    std::vector<zembrill::Tile_key<Bytes>> keys(BATCH);
    std::size_t start = 0;
    for (auto _ : state) {
        // `start` counts tiles, hence the factor `Bytes` to reach a byte offset.
        kernel.canonical_keys<Bytes>(path, tiles.data() + start * Bytes, BATCH, keys.data());
        // Nothing else reads the keys, so without this the compiler could drop the work.
        benchmark::DoNotOptimize(keys.data());
        start = (start + BATCH) % TILES;
    }
    // An item is a tile, which makes the reported rate tiles per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * BATCH));
}

// `Bytes` must be the tile size of the format `code`; the switch in main pairs the two.
template <std::size_t Bytes>
void register_format(int code) {
    const std::string name(zembrill::tile_layouts()[static_cast<std::size_t>(code)].name);
    benchmark::RegisterBenchmark(("key/wide/" + name).c_str(), keys_of<Bytes>, code,
                                 zembrill::Key_path::wide);
    benchmark::RegisterBenchmark(("key/avx2/" + name).c_str(), keys_of<Bytes>, code,
                                 zembrill::Key_path::avx2);
    benchmark::RegisterBenchmark(("key/shuffles/" + name).c_str(), keys_of<Bytes>, code,
                                 zembrill::Key_path::shuffles);
    benchmark::RegisterBenchmark(("key/tables/" + name).c_str(), keys_of<Bytes>, code,
                                 zembrill::Key_path::tables);
}

}  // namespace

int main(int argc, char** argv) {
    for (std::size_t code = 0; code < zembrill::tile_layouts().size(); ++code) {
        // Turns a size known at run time into a template argument. A layout of a size not listed
        // here is not measured until it gets a case.
        switch (zembrill::geometry_of_code(static_cast<int>(code)).bytes) {
            case 8: register_format<8>(static_cast<int>(code)); break;
            case 16: register_format<16>(static_cast<int>(code)); break;
            case 24: register_format<24>(static_cast<int>(code)); break;
            case 32: register_format<32>(static_cast<int>(code)); break;
            case 64: register_format<64>(static_cast<int>(code)); break;
        }
    }
    // Takes the library's own flags, such as a filter, out of argv before the run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
