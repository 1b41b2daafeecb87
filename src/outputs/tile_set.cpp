/*
 * Appends the bytes of each tile not marked as a repeat to the output file, block by block, so
 * that nothing is held over for `finish` to write.
 */
#include "outputs/tile_set.h"

#include <vector>

namespace zembrill {
namespace {

using Reason = Output_failure::Reason;

class Tile_set final : public Tile_output {
public:
    explicit Tile_set(const std::string& path) : Tile_output(path) { file.open(); }
    Scan_needs needs() const override { return {.tile_bytes = true}; }

private:
    void add(const Scanned_block& block) override {
        if (file.failed()) return;
        // Clearing keeps the vector's capacity, so later blocks reuse its memory, and each block
        // goes out in one write.
        buffer.clear();
        for (std::size_t i = 0; i < block.count; ++i) {
            if (block.verdicts.repeats[i]) continue;
            const std::uint8_t* tile = block.tiles + i * block.tile_bytes;
            buffer.insert(buffer.end(), tile, tile + block.tile_bytes);
        }
        file.write(buffer.data(), buffer.size());
    }

    Reason finish() override { return Reason::none; }

    std::vector<std::uint8_t> buffer;
};
}  // namespace

std::unique_ptr<Tile_output> make_tile_set(const std::string& path) {
    return std::make_unique<Tile_set>(path);
}

}  // namespace zembrill
