// The key of a tile (its least orientation) per format, in tiles per
// second: by the byte shuffles and by the byte tables.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tile_kernel.h"

namespace {

using zembrill::Mirror_set;
using zembrill::Orientation_kernel;

constexpr std::size_t TILES = 4096;

std::vector<std::uint8_t> random_tiles(std::size_t bytes) {
    std::mt19937_64 random(1);
    std::vector<std::uint8_t> tiles(TILES * bytes);
    for (auto& byte : tiles) byte = static_cast<std::uint8_t>(random());
    return tiles;
}

template <std::size_t Bytes, bool Shuffles>
void key_of(benchmark::State& state, int code) {
    const Orientation_kernel kernel(zembrill::geometry_of_code(code), Mirror_set::hv);
    const std::vector<std::uint8_t> tiles = random_tiles(Bytes);
    if (Shuffles && !zembrill::simd_available()) {
        state.SkipWithError("no SSSE3");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const std::uint8_t* tile = tiles.data() + (i++ % TILES) * Bytes;
#if ZEMBRILL_SIMD
        if constexpr (Shuffles) {
            benchmark::DoNotOptimize(kernel.canonical_by_shuffles<Bytes>(tile));
            continue;
        }
#endif
        benchmark::DoNotOptimize(kernel.canonical_by_tables<Bytes>(tile));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

template <std::size_t Bytes>
void register_format(int code) {
    const std::string name(zembrill::tile_layouts()[static_cast<std::size_t>(code)].name);
    benchmark::RegisterBenchmark(("key/shuffles/" + name).c_str(), key_of<Bytes, true>, code);
    benchmark::RegisterBenchmark(("key/tables/" + name).c_str(), key_of<Bytes, false>, code);
}

}  // namespace

int main(int argc, char** argv) {
    for (std::size_t code = 0; code < zembrill::tile_layouts().size(); ++code) {
        switch (zembrill::geometry_of_code(static_cast<int>(code)).bytes) {
            case 8: register_format<8>(static_cast<int>(code)); break;
            case 16: register_format<16>(static_cast<int>(code)); break;
            case 24: register_format<24>(static_cast<int>(code)); break;
            case 32: register_format<32>(static_cast<int>(code)); break;
            case 64: register_format<64>(static_cast<int>(code)); break;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
