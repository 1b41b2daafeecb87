// The key of a tile: the least of its allowed orientations, shared by every
// tile that is equal to it up to those mirrors. One hash lookup of the key
// finds a tile's class.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "model/tile_format.h"

namespace zembrill {

// A mirror of the picture; bit 0 is left to right, bit 1 top to bottom, so
// that doing two mirrors one after the other is the exclusive or of both.
enum class Mirror : std::uint8_t { none = 0, h = 1, v = 2, hv = 3 };

// The mirrors that make a repeat. Each choice, with the identity, is closed
// under composition, so "equal up to these mirrors" divides tiles into classes.
enum class Mirror_set : std::uint8_t {
    none,  // exact repeats only
    h,     // unchanged or left to right
    v,     // unchanged or top to bottom
    hv,    // any of the four orientations
};

constexpr bool allows(Mirror_set set, Mirror mirror) {
    switch (set) {
        case Mirror_set::none: return mirror == Mirror::none;
        case Mirror_set::h: return mirror == Mirror::none || mirror == Mirror::h;
        case Mirror_set::v: return mirror == Mirror::none || mirror == Mirror::v;
        case Mirror_set::hv: return true;
    }
    return false;
}

// Writes `tile` mirrored by `mirror` to `out`; the two must not overlap.
void mirror_tile(const Tile_geometry& geometry, Mirror mirror, const std::uint8_t* tile, std::uint8_t* out);

// A tile's bytes as machine words. Every tile size is a multiple of 8.
template <std::size_t Bytes>
struct Tile_key {
    static_assert(Bytes % 8 == 0);
    std::array<std::uint64_t, Bytes / 8> words;

    // Word by word: the library's comparison of arrays goes through memcmp.
    friend bool operator==(const Tile_key& a, const Tile_key& b) {
        std::uint64_t difference = 0;
        for (std::size_t i = 0; i < Bytes / 8; ++i) difference |= a.words[i] ^ b.words[i];
        return difference == 0;
    }
    // Any total order serves as long as all orientations agree on it.
    friend bool operator<(const Tile_key& a, const Tile_key& b) {
        for (std::size_t i = 0; i < Bytes / 8; ++i)
            if (a.words[i] != b.words[i]) return a.words[i] < b.words[i];
        return false;
    }

    // The lesser of two keys, chosen without a branch: which orientation of
    // a tile is least is a coin toss that a branch predictor loses.
    friend Tile_key least(const Tile_key& a, const Tile_key& b) {
        bool less = false, equal = true;
        for (std::size_t i = 0; i < Bytes / 8; ++i) {
            less = less | (equal & (b.words[i] < a.words[i]));
            equal = equal & (a.words[i] == b.words[i]);
        }
        const std::uint64_t take_b = 0 - static_cast<std::uint64_t>(less);
        Tile_key result;
        for (std::size_t i = 0; i < Bytes / 8; ++i)
            result.words[i] = (a.words[i] & ~take_b) | (b.words[i] & take_b);
        return result;
    }

    static Tile_key load(const std::uint8_t* bytes) {
        Tile_key key;
        std::memcpy(key.words.data(), bytes, Bytes);
        return key;
    }
};

// The least of the orientations of `tile` that `mirrors` allows.
template <std::size_t Bytes>
Tile_key<Bytes> canonical_key(const Tile_geometry& geometry, Mirror_set mirrors, const std::uint8_t* tile) {
    Tile_key<Bytes> best = Tile_key<Bytes>::load(tile);
    std::uint8_t mirrored[Bytes];
    for (Mirror mirror : {Mirror::h, Mirror::v, Mirror::hv}) {
        if (!allows(mirrors, mirror)) continue;
        mirror_tile(geometry, mirror, tile, mirrored);
        const Tile_key<Bytes> candidate = Tile_key<Bytes>::load(mirrored);
        if (candidate < best) best = candidate;
    }
    return best;
}

// A tile's key with what it takes to tell how two tiles of a class relate.
template <std::size_t Bytes>
struct Oriented_key {
    Tile_key<Bytes> key;
    Mirror orientation;     // the first mirror that turns the tile into its key
    std::uint8_t symmetry;  // bit m is set when mirror m leaves the tile as it is
};

template <std::size_t Bytes>
Oriented_key<Bytes> oriented_key(const Tile_geometry& geometry, Mirror_set mirrors,
                                 const std::uint8_t* tile) {
    const Tile_key<Bytes> unchanged = Tile_key<Bytes>::load(tile);
    Oriented_key<Bytes> result{unchanged, Mirror::none, 1};
    std::uint8_t mirrored[Bytes];
    for (Mirror mirror : {Mirror::h, Mirror::v, Mirror::hv}) {
        if (!allows(mirrors, mirror)) continue;
        mirror_tile(geometry, mirror, tile, mirrored);
        const Tile_key<Bytes> candidate = Tile_key<Bytes>::load(mirrored);
        if (candidate == unchanged)
            result.symmetry |= static_cast<std::uint8_t>(1u << static_cast<int>(mirror));
        if (candidate < result.key) {
            result.key = candidate;
            result.orientation = mirror;
        }
    }
    return result;
}

// The first mirror, in the order none, h, v, hv, that turns the first tile
// of a class into `tile`, from the orientation of each to their shared key:
// with first = a(key) and tile = b(key), mirror m works when m ^ a ^ b
// leaves `tile` as it is.
//
// By a table of every symmetry and offset: the scan asks for every repeat,
// and the loop's branches are a guess that a branch predictor often loses.
struct Mirror_from_first_table {
    std::array<std::array<Mirror, 4>, 16> mirror{};  // by symmetry, then offset
    constexpr Mirror_from_first_table() {
        for (int symmetry = 0; symmetry < 16; ++symmetry) {
            for (int offset = 0; offset < 4; ++offset) {
                Mirror first = Mirror::none;  // for no symmetry at all, which no tile has
                for (int m = 3; m >= 0; --m)
                    if ((symmetry >> (m ^ offset)) & 1) first = static_cast<Mirror>(m);
                mirror[static_cast<std::size_t>(symmetry)][static_cast<std::size_t>(offset)] = first;
            }
        }
    }
};
inline constexpr Mirror_from_first_table MIRROR_FROM_FIRST{};

template <std::size_t Bytes>
Mirror mirror_from_first(Mirror first_orientation, const Oriented_key<Bytes>& tile) {
    const auto offset =
        static_cast<std::size_t>(static_cast<int>(first_orientation) ^ static_cast<int>(tile.orientation));
    return MIRROR_FROM_FIRST.mirror[tile.symmetry & 15u][offset];
}

}  // namespace zembrill
