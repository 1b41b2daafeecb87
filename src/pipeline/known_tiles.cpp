/*
 * Loads the known files, feeds them to the repeat scan and later turns input classes into tile
 * numbers. The numbering rests on the scan giving classes in order of first appearance: the known
 * tiles' classes then run from 0 up to the size of slot_of_class, and a class at or above it is
 * new. So the same scan must take the known tiles before the first input block.
 */
#include "pipeline/known_tiles.h"

#include "files/input_file.h"

namespace zembrill {

std::variant<Known_files, Known_file_failure> read_known_files(const std::vector<std::string>& paths,
                                                               std::size_t tile_bytes) {
    Known_files known;
    for (const std::string& path : paths) {
        std::vector<std::uint8_t>& bytes = known.contents.emplace_back();
        const Whole_file read = read_whole_file(path, bytes);
        if (read.status == Whole_file::Status::not_found)
            return Known_file_failure{Known_file_failure::Problem::not_found, path, 0, read.error_number};
        if (read.status != Whole_file::Status::read)
            return Known_file_failure{Known_file_failure::Problem::unreadable, path, bytes.size(),
                                      read.error_number};
        // An empty file passes here and adds no tiles.
        if (bytes.size() % tile_bytes != 0)
            return Known_file_failure{Known_file_failure::Problem::not_tiles, path, bytes.size()};
        known.tiles += bytes.size() / tile_bytes;
    }
    return known;
}

Known_tiles scan_known_tiles(const Known_files& files, Repeat_scan& scan) {
    const auto tile_bytes = static_cast<std::size_t>(scan.tile_bytes());
    Known_tiles known;
    for (const std::vector<std::uint8_t>& bytes : files.contents) {
        const std::size_t count = bytes.size() / tile_bytes;
        if (count == 0) continue;  // an empty file holds no tiles to know
        std::vector<std::uint8_t> repeats(count);
        std::vector<std::uint64_t> classes(count);
        std::vector<Mirror> mirrors(count);
        scan.scan(bytes.data(), count, Tile_verdicts{repeats.data(), classes.data(), mirrors.data()});
        // A repeat inside the known tiles keeps its slot; its class's tile is the first.
        for (std::size_t i = 0; i < count; ++i)
            if (!repeats[i]) known.slot_of_class.push_back(known.tiles + i);
        // Raised after the loop, which needs the count of the files before. Tiles A B A C in a
        // first file give slots 0, 1 and 3.
        known.tiles += count;
    }
    return known;
}

// Rewrites the classes in place, so a block must pass through only once. With 4 known tiles in
// slots 0, 1 and 3, class 2 becomes 3 and class 3 becomes 3 - 3 + 4 = 4.
std::uint64_t number_after_known(const Known_tiles& known, std::uint64_t* classes, std::size_t count) {
    const std::uint64_t known_classes = known.slot_of_class.size();
    std::uint64_t matched = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t cls = classes[i];
        if (cls < known_classes) {
            classes[i] = known.slot_of_class[cls];
            ++matched;
        } else {
            classes[i] = cls - known_classes + known.tiles;
        }
    }
    return matched;
}

}  // namespace zembrill
