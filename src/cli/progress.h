// How far a long scan has come, for a person watching standard error: bytes
// done of the total (or so far, from a pipe), the rate and the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace zembrill {

// The text of one progress report, without a line end: bytes done (of the
// total when known, with the share), the rate, and the time left when the
// total is known. `seconds` is the time since the scan began.
std::string progress_text(std::uint64_t bytes_done, std::optional<std::uint64_t> bytes_total, double seconds);

// "12.5 MiB": a byte count in the largest binary unit that keeps it at 1 or more.
std::string byte_size_text(double bytes);

// Shows progress on a stream. On a terminal a single line is redrawn in
// place, first once the scan has lasted half a second (at once when forced),
// and erased by `finish`; elsewhere nothing is shown unless forced, and then
// one line each second.
class Progress_meter {
public:
    Progress_meter(std::FILE* stream, bool terminal, bool forced);
    Progress_meter(const Progress_meter&) = delete;
    Progress_meter& operator=(const Progress_meter&) = delete;

    void update(std::uint64_t bytes_done, std::optional<std::uint64_t> bytes_total);

    // Erases the line from a terminal, so that what follows starts clean.
    void finish();

private:
    using Clock = std::chrono::steady_clock;

    std::FILE* stream;
    bool terminal;
    bool forced;
    Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> last_shown;
};

}  // namespace zembrill
