// Fuzzes the repeat scan. The input chooses a format, a choice of mirrors and
// the tiles; the scan, fed in blocks of varying size, must give the repeat
// flags, classes, mirrors and count of the literal pairwise search, on one
// thread and now and then on a team, and a scan of the same bytes as a file
// must write the blanked copy by its rule.
//
// Layout of an input:
//   byte 0   bits 0-1: format code, low bits; bits 2-3: mirrors (none, h, v, hv);
//            bit 4: also scan the bytes as a file; bit 5: count the repeats
//            by mirror in that scan; bit 6: the tiles are instructions
//            (below) instead of raw bytes
//   byte 1   bits 0-6: seed of the block sizes; bit 7: scan the file through
//            read_file when no region or bank is asked for
//   byte 2   region of the file scan: offset in bytes
//   byte 3   region of the file scan: length in bytes, 0 for to the end
//   byte 4   bits 0-5: banks of the file scan, in tiles, 0 for none; bits
//            6-7: format code, high bits (the code is taken mod the twelve
//            layouts, so that every layout of the table is fuzzed)
//   then     the tiles
//
// Instructions, one byte and its operands each:
//   00xxxxxx  a tile of raw bytes follows
//   01xxxcmm  tile (next byte) mod the tiles so far, mirrored by mm, drawn
//             pixel by pixel; with c, one pixel then changed (next byte)
//   10xxxxxx  a blank tile with one pixel (next byte) set
//   11xxxxxx  a tile whose every byte is the next byte
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "classic/classic_api.h"
#include "fuzz_check.h"
#include "model/tile_store.h"
#include "outputs/output_kind.h"
#include "pipeline/scan_run.h"
#include "scan/repeat_scan.h"

namespace {

using namespace zembrill;
using Bytes = std::vector<std::uint8_t>;

// The literal search is quadratic; longer inputs are cut to this many tiles.
constexpr std::size_t MAX_TILES = 128;

constexpr Mirror ALL_MIRRORS[] = {Mirror::none, Mirror::h, Mirror::v, Mirror::hv};

// The tile `mirror` makes of `tile`, moved pixel by pixel through the format's
// description rather than through its byte permutations.
Bytes mirror_by_pixels(int code, const Bytes& tile, Mirror mirror) {
    const Tile_layout& layout = layout_of_code(code);
    Bytes out(tile.size(), 0);
    const bool h = mirror == Mirror::h || mirror == Mirror::hv;
    const bool v = mirror == Mirror::v || mirror == Mirror::hv;
    for (int row = 0; row < TILE_SIDE; ++row) {
        for (int column = 0; column < TILE_SIDE; ++column) {
            const int from_row = v ? TILE_SIDE - 1 - row : row;
            const int from_column = h ? TILE_SIDE - 1 - column : column;
            set_pixel_value(layout, out.data(), row, column,
                            pixel_value(layout, tile.data(), from_row, from_column));
        }
    }
    return out;
}

void set_pixel(int code, Bytes& tile, std::uint8_t where) {
    set_pixel_value(layout_of_code(code), tile.data(), (where >> 3) & 7, where & 7, 1 + (where >> 6));
}

// The bytes to scan: raw, or built by the instructions, with at most
// MAX_TILES whole tiles and then whatever part of a tile is left.
Bytes tile_bytes_of(int code, bool instructions, const std::uint8_t* data, std::size_t size) {
    const auto tile_size = static_cast<std::size_t>(layout_of_code(code).bytes);
    if (!instructions) return Bytes(data, data + std::min(size, MAX_TILES * tile_size + tile_size - 1));
    std::vector<Bytes> tiles;
    Bytes rest;
    std::size_t pos = 0;
    auto next = [&]() -> std::uint8_t { return pos < size ? data[pos++] : 0; };
    while (pos < size && tiles.size() < MAX_TILES) {
        const std::uint8_t op = data[pos++];
        Bytes tile(tile_size, 0);
        switch (op >> 6) {
            case 0: {
                const std::size_t available = std::min(tile_size, size - pos);
                std::copy(data + pos, data + pos + available, tile.begin());
                pos += available;
                if (available < tile_size)
                    rest.assign(tile.begin(), tile.begin() + static_cast<long>(available));
                break;
            }
            case 1: {
                const std::uint8_t which = next();
                if (!tiles.empty())
                    tile = mirror_by_pixels(code, tiles[which % tiles.size()], ALL_MIRRORS[op & 3]);
                if (op & 4) set_pixel(code, tile, next());
                break;
            }
            case 2: set_pixel(code, tile, next()); break;
            default: std::fill(tile.begin(), tile.end(), next()); break;
        }
        if (!rest.empty()) break;
        tiles.push_back(std::move(tile));
    }
    Bytes bytes;
    for (const Bytes& tile : tiles) bytes.insert(bytes.end(), tile.begin(), tile.end());
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

Tile_store store_of(int code, const std::uint8_t* bytes) {
    Tile_store tile(code);
    tile.store(reinterpret_cast<const char*>(bytes));
    return tile;
}

// `tile` mirrored by the tile model's own mirrors.
Tile_store mirrored(Tile_store tile, Mirror mirror) {
    switch (mirror) {
        case Mirror::none: break;
        case Mirror::h: tile.flip_x(); break;
        case Mirror::v: tile.flip_y(); break;
        case Mirror::hv: tile.flip_both(); break;
    }
    return tile;
}

struct Reference {
    Bytes repeats;
    std::vector<std::uint64_t> classes;
    std::vector<Mirror> mirrors;
    std::uint64_t unique = 0;
};

// The literal search: each tile against every first tile of a class before
// it, by every allowed mirror in order.
Reference literal_search(int code, Mirror_set mirrors, const std::uint8_t* bytes, std::size_t count) {
    const auto size = static_cast<std::size_t>(layout_of_code(code).bytes);
    std::vector<Tile_store> firsts;
    Reference reference;
    for (std::size_t i = 0; i < count; ++i) {
        const Tile_store tile = store_of(code, bytes + i * size);
        std::optional<std::uint64_t> found_class;
        Mirror found_mirror = Mirror::none;
        for (std::size_t f = 0; f < firsts.size() && !found_class; ++f) {
            for (Mirror mirror : ALL_MIRRORS) {
                if (!allows(mirrors, mirror) || !mirrored(firsts[f], mirror).equality_loop(tile)) continue;
                found_class = f;
                found_mirror = mirror;
                break;
            }
        }
        const bool repeat = found_class.has_value();
        // With every mirror allowed, the tile model's own search must agree.
        if (mirrors == Mirror_set::hv) CHECK(check_array(firsts.data(), tile, firsts.size()) == repeat);
        if (!repeat) {
            found_class = firsts.size();
            firsts.push_back(tile);
        }
        reference.repeats.push_back(repeat ? 1 : 0);
        reference.classes.push_back(*found_class);
        reference.mirrors.push_back(found_mirror);
    }
    reference.unique = firsts.size();
    return reference;
}

// Block sizes from a small seeded generator, zero now and then.
class Block_sizes {
public:
    explicit Block_sizes(std::uint8_t seed) : state(seed * 2654435761u + 1) {}
    std::size_t next(std::size_t left) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return std::min<std::size_t>(left, state % 11 == 0 ? 0 : 1 + state % 23);
    }

private:
    std::uint32_t state;
};

void check_repeat_scans(int code, Mirror_set mirrors, std::uint8_t seed, const Bytes& bytes) {
    const auto size = static_cast<std::size_t>(layout_of_code(code).bytes);
    const std::size_t count = bytes.size() / size;
    const Reference expected = literal_search(code, mirrors, bytes.data(), count);

    Repeat_scan plain(layout_of_code(code), mirrors);
    CHECK(plain.tile_bytes() == static_cast<int>(size) && plain.detail() == Verdict_detail::repeats);
    Bytes flags(count, 0xAA);
    Block_sizes sizes(seed);
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = sizes.next(count - done);
        plain.scan(bytes.data() + done * size, n, flags.data() + done);
        done += n;
    }
    CHECK(flags == expected.repeats);
    CHECK(plain.unique() == expected.unique);
    CHECK(plain.tiles() == count);

    // Now and then the same on a team of threads: the verdicts must not change.
    if (seed % 16 == 0) {
        Repeat_scan team(layout_of_code(code), mirrors, Verdict_detail::repeats, 1u + seed / 16 % 3);
        Bytes team_flags(count, 0xAA);
        Block_sizes team_sizes(static_cast<std::uint8_t>(seed + 2));
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = team_sizes.next(count - done);
            team.scan(bytes.data() + done * size, n, team_flags.data() + done);
            done += n;
        }
        CHECK(team_flags == expected.repeats);
        CHECK(team.unique() == expected.unique);
    }

    // The detailed scan, with every third block through the flags-only call.
    Repeat_scan detailed(layout_of_code(code), mirrors, Verdict_detail::classes);
    CHECK(detailed.detail() == Verdict_detail::classes);
    Bytes detailed_flags(count, 0xAA);
    std::vector<std::uint64_t> classes(count, UINT64_MAX);
    std::vector<Mirror> found(count, Mirror::none);
    std::vector<bool> told(count, false);
    Block_sizes detailed_sizes(static_cast<std::uint8_t>(seed + 1));
    for (std::size_t done = 0, block = 0; done < count; ++block) {
        const std::size_t n = detailed_sizes.next(count - done);
        if (block % 3 == 2) {
            detailed.scan(bytes.data() + done * size, n, detailed_flags.data() + done);
        } else {
            detailed.scan(
                bytes.data() + done * size, n,
                Tile_verdicts{detailed_flags.data() + done, classes.data() + done, found.data() + done});
            std::fill(told.begin() + static_cast<long>(done), told.begin() + static_cast<long>(done + n),
                      true);
        }
        done += n;
    }
    CHECK(detailed_flags == expected.repeats);
    CHECK(detailed.unique() == expected.unique);
    CHECK(detailed.tiles() == count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!told[i]) continue;
        CHECK(classes[i] == expected.classes[i]);
        CHECK(found[i] == expected.mirrors[i]);
    }

    // Now and then the detailed scan on a team, with the classes and with
    // the mirrors alone, which the table keeps in its tags.
    if (seed % 16 == 8) {
        for (const bool with_classes : {true, false}) {
            Repeat_scan team(layout_of_code(code), mirrors,
                             with_classes ? Verdict_detail::classes : Verdict_detail::mirrors,
                             1u + seed / 16 % 3);
            Bytes team_flags(count, 0xAA);
            std::vector<std::uint64_t> team_classes(count, UINT64_MAX);
            std::vector<Mirror> team_mirrors(count, Mirror::none);
            Block_sizes team_sizes(static_cast<std::uint8_t>(seed + 3));
            for (std::size_t done = 0; done < count;) {
                const std::size_t n = team_sizes.next(count - done);
                team.scan(bytes.data() + done * size, n,
                          Tile_verdicts{team_flags.data() + done,
                                        with_classes ? team_classes.data() + done : nullptr,
                                        team_mirrors.data() + done});
                done += n;
            }
            CHECK(team_flags == expected.repeats);
            CHECK(team.unique() == expected.unique);
            for (std::size_t i = 0; i < count; ++i) {
                CHECK(team_mirrors[i] == expected.mirrors[i]);
                CHECK(!with_classes || team_classes[i] == expected.classes[i]);
            }
        }
    }
}

// A fresh folder for one input's files, removed once they are checked and
// removed; the fuzzer may end the process without running exit handlers.
class Scratch_folder {
public:
    Scratch_folder() {
        const char* base = std::getenv("TMPDIR");
        path = std::string(base && *base ? base : "/tmp") + "/zembrill-fuzz-XXXXXX";
        CHECK(::mkdtemp(path.data()) != nullptr);
    }
    Scratch_folder(const Scratch_folder&) = delete;
    Scratch_folder& operator=(const Scratch_folder&) = delete;
    ~Scratch_folder() { ::rmdir(path.c_str()); }

    std::string path;
};

std::vector<std::string> names_in(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    CHECK(dir != nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<Bytes> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct File_choices {
    bool count_mirrors = false;
    bool through_read_file = false;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length;
    std::uint64_t bank_tiles = 0;
};

void check_file_scan(int code, Mirror_set mirrors, const File_choices& choices, const Bytes& bytes) {
    const auto size = static_cast<std::size_t>(layout_of_code(code).bytes);
    const Scratch_folder scratch;
    const std::string& folder = scratch.path;
    const std::string input = folder + "/tiles.bin";
    const std::string output = input + ".out";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        CHECK(out.good());
    }
    Scan_result result;
    const bool plain_region = choices.offset == 0 && !choices.length && choices.bank_tiles == 0;
    const bool classic = code < 4;  // the classic formats have numbers of their own
    if (classic && choices.through_read_file && plain_region && !choices.count_mirrors &&
        mirrors == Mirror_set::hv) {
        // The classic number of the code: the swap is its own inverse.
        result = read_file(input, classic_format_code(code), true);
    } else {
        Scan_request request;
        request.input_path = input;
        request.layout = &layout_of_code(code);
        request.mirrors = mirrors;
        request.region.offset = choices.offset;
        request.region.length = choices.length;
        request.bank_bytes = choices.bank_tiles * size;
        request.tally_mirrors = choices.count_mirrors;
        request.outputs[output_index(Output_kind::blank_copy)] = output;
        result = scan_file(request);
    }

    const std::uint64_t file_bytes = bytes.size();
    const bool outside =
        choices.length ? !(choices.offset <= file_bytes && *choices.length <= file_bytes - choices.offset)
                       : choices.offset > 0 && choices.offset >= file_bytes;
    if (outside) {
        const auto* failure = std::get_if<Region_failure>(&result);
        CHECK(failure != nullptr && failure->problem == Region_failure::Problem::outside);
        CHECK(failure->input_bytes == file_bytes);
        CHECK(names_in(folder) == std::vector<std::string>{"tiles.bin"});
        CHECK(::unlink(input.c_str()) == 0);
        return;
    }

    const std::size_t region_bytes =
        static_cast<std::size_t>(choices.length.value_or(file_bytes - choices.offset));
    const std::uint8_t* region = bytes.data() + choices.offset;
    const std::size_t count = region_bytes / size;
    const Reference expected = literal_search(code, mirrors, region, count);
    const auto* figures = std::get_if<Scan_figures>(&result);
    CHECK(figures != nullptr && figures->failed_outputs.empty());
    const Scan_figures& found = *figures;
    CHECK(found.tiles == count);
    CHECK(found.unique == expected.unique);
    CHECK(found.region_offset == choices.offset);
    CHECK(found.region_bytes == region_bytes);

    std::array<std::uint64_t, 4> by_mirror{};
    if (choices.count_mirrors)
        for (std::size_t i = 0; i < count; ++i)
            if (expected.repeats[i]) ++by_mirror[static_cast<std::size_t>(expected.mirrors[i])];
    CHECK(found.repeats_by_mirror == by_mirror);

    // Banks: the classes in each, and those found in more than one.
    std::vector<Bank_figures> banks;
    std::uint64_t shared = 0;
    if (choices.bank_tiles > 0) {
        std::vector<std::vector<std::uint64_t>> banks_of_class(expected.unique);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t bank = i / choices.bank_tiles;
            if (bank >= banks.size()) banks.resize(bank + 1);
            ++banks[bank].tiles;
            std::vector<std::uint64_t>& seen = banks_of_class[expected.classes[i]];
            if (std::find(seen.begin(), seen.end(), bank) == seen.end()) {
                seen.push_back(bank);
                ++banks[bank].unique;
            }
        }
        for (const auto& seen : banks_of_class) shared += seen.size() > 1 ? 1 : 0;
    }
    CHECK(found.banks.size() == banks.size());
    for (std::size_t b = 0; b < banks.size(); ++b) {
        CHECK(found.banks[b].tiles == banks[b].tiles);
        CHECK(found.banks[b].unique == banks[b].unique);
    }
    CHECK(found.shared_unique == shared);

    // The blanked copy: a tile's own bytes when it is the first of its
    // class, zeros otherwise, and only whole tiles.
    Bytes blanked(region, region + count * size);
    for (std::size_t i = 0; i < count; ++i)
        if (expected.repeats[i])
            std::fill(blanked.begin() + static_cast<long>(i * size),
                      blanked.begin() + static_cast<long>((i + 1) * size), 0);
    CHECK(read_all(output) == blanked);
    CHECK(read_all(input) == bytes);
    CHECK((names_in(folder) == std::vector<std::string>{"tiles.bin", "tiles.bin.out"}));
    CHECK(::unlink(output.c_str()) == 0);
    CHECK(::unlink(input.c_str()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const int code = static_cast<int>((static_cast<std::size_t>(data[4] >> 6) << 2 | (data[0] & 3u)) %
                                      tile_layouts().size());
    const auto mirrors = static_cast<Mirror_set>((data[0] >> 2) & 3);
    const Bytes bytes = tile_bytes_of(code, (data[0] & 0x40) != 0, data + 5, size - 5);
    check_repeat_scans(code, mirrors, data[1] & 0x7F, bytes);
    if (data[0] & 0x10) {
        File_choices choices;
        choices.count_mirrors = (data[0] & 0x20) != 0;
        choices.through_read_file = (data[1] & 0x80) != 0;
        choices.offset = data[2];
        if (data[3] != 0) choices.length = data[3];
        choices.bank_tiles = data[4] & 0x3Fu;
        check_file_scan(code, mirrors, choices, bytes);
    }
    return 0;
}
