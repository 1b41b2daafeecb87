/*
 * Writes each scanned block at its full length, with zeros where the verdicts mark a repeat, so
 * later tiles keep their offsets. A block is assembled in a buffer reused from block to block,
 * then written once.
 */
#include "outputs/blank_copy.h"

#include <cstring>
#include <vector>

namespace zembrill {
namespace {

using Reason = Output_failure::Reason;

class Blank_copy final : public Tile_output {
public:
    explicit Blank_copy(const std::string& path) : Tile_output(path) { file.open(); }
    Scan_needs needs() const override { return {.tile_bytes = true}; }

private:
    void add(const Scanned_block& block) override {
        if (file.failed()) return;
        const std::size_t bytes = block.count * block.tile_bytes;
        buffer.resize(bytes);
        // Runs of first tiles are copied and runs of repeats cleared, each in one go.
        for (std::size_t i = 0; i < block.count;) {
            const std::uint8_t repeat = block.verdicts.repeats[i];
            // The run is [i, end). With 16-byte tiles and repeats 0 0 1 1 0, the second run starts
            // at byte 32 and clears 32 bytes.
            std::size_t end = i + 1;
            while (end < block.count && block.verdicts.repeats[end] == repeat) ++end;
            std::uint8_t* out = buffer.data() + i * block.tile_bytes;
            const std::size_t length = (end - i) * block.tile_bytes;
            if (repeat) {
                std::memset(out, 0, length);
            } else {
                std::memcpy(out, block.tiles + i * block.tile_bytes, length);
            }
            i = end;
        }
        file.write(buffer.data(), bytes);
    }

    // Each block was handed to the file in `add`, so nothing is left to write.
    Reason finish() override { return Reason::none; }

    std::vector<std::uint8_t> buffer;
};
}  // namespace

std::unique_ptr<Tile_output> make_blank_copy(const std::string& path) {
    return std::make_unique<Blank_copy>(path);
}

}  // namespace zembrill
