/*
 * Writes the palettes themselves and the palette number of each unique tile as two separate raw
 * files. Both open their file on construction. The palette file ignores the scanned blocks and
 * writes its bytes at the end, while the palette map writes as the blocks come and has nothing
 * left to do at the end.
 */
#include "outputs/palette_outputs.h"

namespace zembrill {
namespace {

using Reason = Output_failure::Reason;

class Palette_file final : public Tile_output {
public:
    Palette_file(const std::string& path, std::vector<std::uint8_t> palette_bytes)
        : Tile_output(path), bytes(std::move(palette_bytes)) {
        file.open();
    }
    Scan_needs needs() const override { return {}; }

private:
    void add(const Scanned_block&) override {}

    Reason finish() override {
        file.write(bytes.data(), bytes.size());
        return Reason::none;
    }

    std::vector<std::uint8_t> bytes;
};

class Palette_map final : public Tile_output {
public:
    explicit Palette_map(const std::string& path) : Tile_output(path) { file.open(); }
    // The default needs include the repeat flags, which are all `add` reads of the verdicts.
    Scan_needs needs() const override { return {}; }

private:
    void add(const Scanned_block& block) override {
        if (file.failed()) return;
        buffer.clear();
        // Repeats get no byte: with repeat flags 0, 1, 0 and palettes 2, 2, 5 the block adds the
        // bytes 2, 5. Without palettes, each new tile gets 0.
        for (std::size_t i = 0; i < block.count; ++i)
            if (!block.verdicts.repeats[i])
                buffer.push_back(block.palettes == nullptr ? 0 : block.palettes[i]);
        file.write(buffer.data(), buffer.size());
    }

    Reason finish() override { return Reason::none; }

    std::vector<std::uint8_t> buffer;
};

}  // namespace

std::unique_ptr<Tile_output> make_palette_file(const std::string& path, std::vector<std::uint8_t> bytes) {
    return std::make_unique<Palette_file>(path, std::move(bytes));
}

std::unique_ptr<Tile_output> make_palette_map(const std::string& path) {
    return std::make_unique<Palette_map>(path);
}

}  // namespace zembrill
