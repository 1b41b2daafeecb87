// The map encoder per map format, in entries per second, beside a memcpy
// of the verdicts it reads (a class and a mirror per entry): the ratio of
// the two is what encoding costs over moving its input once.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model/map_format.h"

namespace {

using zembrill::Map_layout;
using zembrill::Mirror;

// The tiles of one 2 MiB block of GB 2bpp tiles, the scan's block.
constexpr std::size_t ENTRIES = std::size_t{2} << 20 >> 4;

struct Scanned_run {
    std::vector<std::uint64_t> classes;
    std::vector<Mirror> mirrors;
};

// Classes that all fit the smallest field, in random orientations.
Scanned_run random_run() {
    std::mt19937_64 random(1);
    Scanned_run run{std::vector<std::uint64_t>(ENTRIES), std::vector<Mirror>(ENTRIES)};
    for (std::size_t i = 0; i < ENTRIES; ++i) {
        run.classes[i] = random() % 256;
        run.mirrors[i] = static_cast<Mirror>(random() % 4);
    }
    return run;
}

void encode(benchmark::State& state, const Map_layout* layout, zembrill::Map_loop loop) {
    const Scanned_run run = random_run();
    std::vector<std::uint8_t> map(ENTRIES * static_cast<std::size_t>(layout->entry_bytes));
    std::vector<std::uint8_t> attributes(ENTRIES * static_cast<std::size_t>(layout->attribute_bytes));
    const bool flips = layout->h_flip.present();
    const std::vector<Mirror> unmirrored(ENTRIES, Mirror::none);
    zembrill::Map_encoder encoder(*layout, 0, 0, loop);
    for (auto _ : state) {
        encoder.encode(run.classes.data(), flips ? run.mirrors.data() : unmirrored.data(), ENTRIES,
                       map.data(), attributes.data());
        benchmark::DoNotOptimize(map.data());
        benchmark::DoNotOptimize(attributes.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ENTRIES));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (map.size() + attributes.size())));
}

// The yardstick: the classes and mirrors of the run, copied.
void copy_verdicts(benchmark::State& state) {
    const Scanned_run run = random_run();
    std::vector<std::uint64_t> classes(ENTRIES);
    std::vector<Mirror> mirrors(ENTRIES);
    for (auto _ : state) {
        std::memcpy(classes.data(), run.classes.data(), ENTRIES * sizeof(std::uint64_t));
        std::memcpy(mirrors.data(), run.mirrors.data(), ENTRIES * sizeof(Mirror));
        benchmark::DoNotOptimize(classes.data());
        benchmark::DoNotOptimize(mirrors.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ENTRIES));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("map/copy_verdicts", copy_verdicts);
    for (const Map_layout& layout : zembrill::map_layouts()) {
        const std::string name(layout.name);
        benchmark::RegisterBenchmark(("map/encode/" + name).c_str(), encode, &layout,
                                     zembrill::Map_loop::fastest);
        benchmark::RegisterBenchmark(("map/encode_portable/" + name).c_str(), encode, &layout,
                                     zembrill::Map_loop::portable);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
