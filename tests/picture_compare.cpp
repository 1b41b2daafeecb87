/*
 * Decides whether two PNG files hold the same picture even when their compressed bytes differ.
 * same_picture settles missing files first, then split_png cuts each file into its image data and
 * its other chunks. Those chunks must match byte for byte and in order, which fixes size, depth
 * and palette before same_inflated compares the rows.
 */
#include "picture_compare.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zembrill::testing {
namespace {

// The chunks of a PNG file but its image data, type and data each, and the
// image data joined; nothing when the file is not a PNG file.
struct Png_parts {
    std::vector<Bytes> chunks;
    Bytes image_data;
};

// The casts come before the shifts because a byte promoted to int could not hold a first byte of
// 128 or more shifted by 24. The bytes 0, 0, 1, 2 give 258.
std::uint32_t big_endian(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

std::optional<Png_parts> split_png(const Bytes& file) {
    static const Bytes SIGNATURE = bytes_of({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    if (file.size() < SIGNATURE.size() || !std::equal(SIGNATURE.begin(), SIGNATURE.end(), file.begin()))
        return std::nullopt;
    Png_parts parts;
    for (std::size_t at = SIGNATURE.size(); at < file.size();) {
        // A chunk takes 12 bytes besides its data: length, type and CRC, 4 each. This check comes
        // first so that the subtraction of 12 below cannot wrap.
        if (file.size() - at < 12) return std::nullopt;
        const std::size_t length = big_endian(file.data() + at);
        if (file.size() - at - 12 < length) return std::nullopt;
        const auto type = file.begin() + static_cast<long>(at) + 4;
        const auto data = type + 4;
        if (std::string(type, data) == "IDAT") {
            // The CRCs of IDAT chunks are left out, as they change with the compressed bytes, and
            // so is where one chunk ends and the next begins.
            parts.image_data.insert(parts.image_data.end(), data, data + static_cast<long>(length));
        } else {
            parts.chunks.emplace_back(type, data + static_cast<long>(length) + 4);  // with its CRC
        }
        at += 12 + length;
    }
    return parts;
}

// Inflates two zlib streams side by side, a piece at a time (a picture can
// hold gigabytes of rows), and says where they first differ.
::testing::AssertionResult same_inflated(const Bytes& a, const Bytes& b) {
    z_stream streams[2]{};
    const Bytes* inputs[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        if (inflateInit(&streams[k]) != Z_OK) return ::testing::AssertionFailure() << "inflateInit failed";
        streams[k].next_in = const_cast<Bytes::value_type*>(inputs[k]->data());
        streams[k].avail_in = static_cast<uInt>(inputs[k]->size());
    }
    constexpr std::size_t PIECE = std::size_t{1} << 20;
    std::vector<Bytes> pieces(2, Bytes(PIECE));
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    std::uint64_t offset = 0;
    // Data of exactly 1 MiB may need a second round that yields 0 bytes and only then reports the
    // end, so the loop waits for both ends.
    for (bool ended[2] = {false, false}; result && !(ended[0] && ended[1]);) {
        std::size_t filled[2] = {0, 0};
        for (int k = 0; k < 2 && result; ++k) {
            streams[k].next_out = pieces[k].data();
            streams[k].avail_out = static_cast<uInt>(PIECE);
            while (!ended[k] && streams[k].avail_out > 0) {
                const int status = inflate(&streams[k], Z_NO_FLUSH);
                if (status == Z_STREAM_END) {
                    ended[k] = true;
                } else if (status != Z_OK) {
                    // A stream cut short lands here too: with no input left, inflate returns
                    // Z_BUF_ERROR.
                    result = ::testing::AssertionFailure()
                             << "picture " << k << " does not inflate: " << status;
                    break;
                }
            }
            filled[k] = PIECE - streams[k].avail_out;
        }
        // A stream that ended earlier fills 0 bytes from then on, so a longer partner shows up as
        // a difference in size.
        if (result && (filled[0] != filled[1] ||
                       !std::equal(pieces[0].begin(), pieces[0].begin() + static_cast<long>(filled[0]),
                                   pieces[1].begin())))
            result = ::testing::AssertionFailure() << "the image data differ in the MiB from byte " << offset;
        offset += filled[0];
    }
    for (z_stream& stream : streams) inflateEnd(&stream);
    return result;
}

}  // namespace

::testing::AssertionResult same_picture(const std::optional<Bytes>& a, const std::optional<Bytes>& b) {
    if (!a && !b) return ::testing::AssertionSuccess() << "neither file exists";
    if (!a || !b) return ::testing::AssertionFailure() << "a picture is missing";
    const std::optional<Png_parts> parts_a = split_png(*a), parts_b = split_png(*b);
    if (!parts_a || !parts_b) return ::testing::AssertionFailure() << "a picture is not a PNG file";
    if (parts_a->chunks != parts_b->chunks) return ::testing::AssertionFailure() << "the chunks differ";
    return same_inflated(parts_a->image_data, parts_b->image_data);
}

}  // namespace zembrill::testing
