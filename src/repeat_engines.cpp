#include "repeat_engines.h"

#include <barrier>
#include <optional>
#include <stdexcept>
#include <vector>

#include "key_table.h"
#include "thread_team.h"
#include "tile_kernel.h"

namespace zembrill {
namespace {

// Tiles whose keys are worked out at a time before they are looked up: few
// enough to stay in the first cache levels.
constexpr std::size_t KEY_BATCH = 1024;

template <std::size_t Bytes>
ZEMBRILL_SIMD_TARGET void canonical_keys_by_shuffles(const Orientation_kernel& kernel, const std::uint8_t* tiles,
                                                     std::size_t count, Tile_key<Bytes>* keys) {
#if ZEMBRILL_SIMD
    for (std::size_t i = 0; i < count; ++i) keys[i] = kernel.canonical_by_shuffles<Bytes>(tiles + i * Bytes);
#else
    (void)kernel, (void)tiles, (void)count, (void)keys;
#endif
}

template <std::size_t Bytes>
void canonical_keys_by_tables(const Orientation_kernel& kernel, const std::uint8_t* tiles, std::size_t count,
                              Tile_key<Bytes>* keys) {
    for (std::size_t i = 0; i < count; ++i) keys[i] = kernel.canonical_by_tables<Bytes>(tiles + i * Bytes);
}

template <std::size_t Bytes>
ZEMBRILL_SIMD_TARGET void oriented_keys_by_shuffles(const Orientation_kernel& kernel, const std::uint8_t* tiles,
                                                    std::size_t count, Oriented_key<Bytes>* keys) {
#if ZEMBRILL_SIMD
    for (std::size_t i = 0; i < count; ++i) keys[i] = kernel.oriented_by_shuffles<Bytes>(tiles + i * Bytes);
#else
    (void)kernel, (void)tiles, (void)count, (void)keys;
#endif
}

template <std::size_t Bytes>
void oriented_keys_by_tables(const Orientation_kernel& kernel, const std::uint8_t* tiles, std::size_t count,
                             Oriented_key<Bytes>* keys) {
    for (std::size_t i = 0; i < count; ++i) keys[i] = kernel.oriented_by_tables<Bytes>(tiles + i * Bytes);
}

template <std::size_t Bytes>
void canonical_keys(const Orientation_kernel& kernel, bool shuffles, const std::uint8_t* tiles, std::size_t count,
                    Tile_key<Bytes>* keys) {
    if (shuffles) {
        canonical_keys_by_shuffles<Bytes>(kernel, tiles, count, keys);
    } else {
        canonical_keys_by_tables<Bytes>(kernel, tiles, count, keys);
    }
}

// The plain scan: a set of the keys seen, enough for the repeat flags. On a
// team, each block goes in two steps: every thread works out the keys of
// its share of the block and which thread owns each key's shard; then every
// thread looks up, in block order, the keys of the shards it owns. Each
// shard thus sees its keys in file order, so the first of every class is
// the same as on one thread.
template <std::size_t Bytes>
class Key_set_engine final : public Repeat_scan::Engine {
public:
    Key_set_engine(const Tile_geometry& geometry, Mirror_set mirrors, unsigned threads)
        : kernel(geometry, mirrors), shuffles(simd_available()) {
        if (threads > 0) {
            team.emplace(threads);
            step.emplace(static_cast<std::ptrdiff_t>(threads));
        }
    }

    void begin(const std::uint8_t* tiles, std::size_t count, const Tile_verdicts& verdicts) override {
        if (!team) return scan_here(tiles, count, verdicts.repeats);
        if (keys.size() < count) {
            keys.resize(count);
            owners.resize(count);
        }
        team->start([this, tiles, count, repeats = verdicts.repeats](unsigned thread) {
            scan_share(thread, tiles, count, repeats);
        });
    }

    void wait() override {
        if (team) team->wait();
    }

    std::uint64_t unique() const override { return table.size(); }

private:
    void scan_here(const std::uint8_t* tiles, std::size_t count, std::uint8_t* repeats) {
        Tile_key<Bytes> batch[KEY_BATCH];
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = std::min(KEY_BATCH, count - done);
            canonical_keys<Bytes>(kernel, shuffles, tiles + done * Bytes, n, batch);
            for (std::size_t i = 0; i < n; ++i)
                repeats[done + i] = table.find_or_insert(batch[i], key_hash(batch[i])).inserted ? 0 : 1;
            done += n;
        }
    }

    void scan_share(unsigned thread, const std::uint8_t* tiles, std::size_t count, std::uint8_t* repeats) {
        const unsigned size = team->size();
        const std::size_t from = count * thread / size, to = count * (thread + 1) / size;
        canonical_keys<Bytes>(kernel, shuffles, tiles + from * Bytes, to - from, keys.data() + from);
        for (std::size_t i = from; i < to; ++i)
            owners[i] = static_cast<std::uint8_t>(Table::shard_of(key_hash(keys[i])) % size);
        // Nothing before this point may throw: every thread must arrive here.
        step->arrive_and_wait();
        for (std::size_t i = 0; i < count; ++i) {
            if (owners[i] != thread) continue;
            repeats[i] = table.find_or_insert(keys[i], key_hash(keys[i])).inserted ? 0 : 1;
        }
    }

    using Table = Key_table<Bytes, false>;
    Orientation_kernel kernel;
    bool shuffles;
    Table table;
    std::optional<Thread_team> team;
    std::optional<std::barrier<>> step;
    std::vector<Tile_key<Bytes>> keys;
    std::vector<std::uint8_t> owners;
};

// The detailed scan: each key maps to its class and to the orientation of
// the class's first tile, from which every later tile's mirror follows.
template <std::size_t Bytes>
class Class_map_engine final : public Repeat_scan::Engine {
public:
    Class_map_engine(const Tile_geometry& geometry, Mirror_set mirrors) : kernel(geometry, mirrors), shuffles(simd_available()) {}

    void begin(const std::uint8_t* tiles, std::size_t count, const Tile_verdicts& verdicts) override {
        Oriented_key<Bytes> batch[KEY_BATCH];
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = std::min(KEY_BATCH, count - done);
            if (shuffles) {
                oriented_keys_by_shuffles<Bytes>(kernel, tiles + done * Bytes, n, batch);
            } else {
                oriented_keys_by_tables<Bytes>(kernel, tiles + done * Bytes, n, batch);
            }
            for (std::size_t i = 0; i < n; ++i) {
                const Oriented_key<Bytes>& tile = batch[i];
                // The class index, shifted left by two, with the first tile's orientation.
                const std::uint64_t fresh = classes << 2 | static_cast<std::uint64_t>(tile.orientation);
                const auto found = table.find_or_insert(tile.key, key_hash(tile.key), fresh);
                const std::uint64_t packed = *found.value;
                if (found.inserted) ++classes;
                verdicts.repeats[done + i] = found.inserted ? 0 : 1;
                verdicts.classes[done + i] = packed >> 2;
                verdicts.mirrors[done + i] =
                    found.inserted ? Mirror::none : mirror_from_first(static_cast<Mirror>(packed & 3), tile);
            }
            done += n;
        }
    }

    void wait() override {}

    std::uint64_t unique() const override { return classes; }

private:
    Orientation_kernel kernel;
    bool shuffles;
    Key_table<Bytes, true> table;
    std::uint64_t classes = 0;
};

template <std::size_t Bytes>
std::unique_ptr<Repeat_scan::Engine> make_sized(const Tile_geometry& geometry, Mirror_set mirrors, bool detailed,
                                                unsigned threads) {
    if (detailed) return std::make_unique<Class_map_engine<Bytes>>(geometry, mirrors);
    return std::make_unique<Key_set_engine<Bytes>>(geometry, mirrors, threads);
}

}  // namespace

std::unique_ptr<Repeat_scan::Engine> make_engine(const Tile_geometry& geometry, Mirror_set mirrors, bool detailed,
                                                 unsigned threads) {
    switch (geometry.bytes) {
        case 8: return make_sized<8>(geometry, mirrors, detailed, threads);
        case 16: return make_sized<16>(geometry, mirrors, detailed, threads);
        case 24: return make_sized<24>(geometry, mirrors, detailed, threads);
        case 32: return make_sized<32>(geometry, mirrors, detailed, threads);
        case 64: return make_sized<64>(geometry, mirrors, detailed, threads);
    }
    throw std::logic_error("a tile size without a scan");
}

}  // namespace zembrill
