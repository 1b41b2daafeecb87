// The picture's deflate of one band, in process: the bands join into one
// stream, and their bytes do not depend on where the work happens.
#include "files/tile_picture.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "test_support.h"

namespace zembrill {
namespace {

using testing::Bytes;

// Inflates a raw deflate stream that should hold `size` bytes; `ended` tells
// whether it ended the stream.
Bytes inflate_raw(const Bytes& deflated, std::size_t size, bool& ended) {
    Bytes out(size + 1);  // a byte more, to see any extra one
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<Bytef*>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_SYNC_FLUSH);
    ended = status == Z_STREAM_END;
    EXPECT_TRUE(status == Z_OK || status == Z_STREAM_END) << status;
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Values of a few bits, as pixels are: rows that deflate compresses.
Bytes pixel_like_bytes(std::mt19937& random, std::size_t size) {
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random() % 16);
    return bytes;
}

TEST(BandDeflate, BandsJoinIntoOneStream) {
    // Sizes around where the first bytes of a band go apart from the rest,
    // and one band larger than deflate's window.
    const struct {
        const char* name;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {"one band", {5000}},
        {"one byte, then one band", {1, 5000}},
        {"bands of 15 to 18 bytes", {15, 16, 17, 18}},
        {"a last band of one byte", {3000, 1}},
        {"a last band of 16 bytes", {3000, 16}},
        {"a large band between small ones", {40, 200000, 17}},
    };
    std::mt19937 random(9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes rows, stream;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const Bytes band = pixel_like_bytes(random, c.sizes[i]);
            Bytes deflated;
            ASSERT_TRUE(deflate_band(band.data(), band.size(), i + 1 == c.sizes.size(), deflated));
            rows.insert(rows.end(), band.begin(), band.end());
            stream.insert(stream.end(), deflated.begin(), deflated.end());
        }
        bool ended = false;
        EXPECT_EQ(inflate_raw(stream, rows.size(), ended), rows);
        EXPECT_TRUE(ended);
    }
}

// Stacks of 16 steps of 64 KiB, the bits of an address below a step not
// counting, ending at 33 steps in turn.
constexpr std::size_t STACK_STEP = std::size_t{1} << 16;
constexpr std::size_t STACK_STEPS = 16;
constexpr std::size_t STACK_BYTES = STACK_STEPS * STACK_STEP;
constexpr std::size_t STACK_PLACES = 2 * STACK_STEPS + 1;

void* call_function(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

// Runs `work` on a thread of its own whose stack is [low, low + STACK_BYTES).
void run_on_stack(std::uint8_t* low, const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstack(&attributes, low, STACK_BYTES), 0);
    pthread_t thread;
    const int started =
        pthread_create(&thread, &attributes, call_function, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(started, 0);
    pthread_join(thread, nullptr);
}

// isa-l's x86 routines begin a stream without history by filing one hash
// entry under bits 16 to 47 of the address of the deflate state, which lives
// on the stack of the thread that compresses, placed anew in every process.
// When those bits are the band's first four bytes, the band's later copy of
// them is missed as a match. The band here begins with the bits of the 16th
// step after the first stack's top and repeats them. The state lies a fixed
// distance below its stack's top, 1 to 16 steps, so one of the places from
// the 17th to the 33rd meets that case.
TEST(BandDeflate, GivesTheSameBytesOnEveryThreadStack) {
    const std::size_t region_bytes = STACK_PLACES * STACK_STEP + STACK_BYTES + STACK_STEP;
    void* region = ::mmap(nullptr, region_bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    const auto first_low = (reinterpret_cast<std::uintptr_t>(region) + STACK_STEP - 1) & ~(STACK_STEP - 1);
    const auto key = static_cast<std::uint32_t>((first_low + STACK_BYTES) / STACK_STEP + STACK_STEPS);
    for (bool last : {false, true}) {
        SCOPED_TRACE(last ? "the picture's last band" : "a band before the last");
        std::mt19937 random(3);
        Bytes rows = pixel_like_bytes(random, 4096);
        std::memcpy(rows.data(), &key, sizeof key);
        std::memcpy(rows.data() + 300, rows.data(), 12);
        Bytes first_place_bytes;
        std::vector<std::size_t> other_bytes;  // the places whose bytes differ from the first place's
        for (std::size_t place = 0; place < STACK_PLACES; ++place) {
            Bytes deflated;
            bool ok = false;
            run_on_stack(reinterpret_cast<std::uint8_t*>(first_low + place * STACK_STEP),
                         [&] { ok = deflate_band(rows.data(), rows.size(), last, deflated); });
            ASSERT_TRUE(ok);
            bool ended = false;
            EXPECT_EQ(inflate_raw(deflated, rows.size(), ended), rows);
            EXPECT_EQ(ended, last);
            if (place == 0) first_place_bytes = deflated;
            if (deflated != first_place_bytes) other_bytes.push_back(place);
        }
        EXPECT_EQ(other_bytes, std::vector<std::size_t>{});
    }
    ::munmap(region, region_bytes);
}

}  // namespace
}  // namespace zembrill
