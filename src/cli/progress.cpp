#include "cli/progress.h"

#include <sys/ioctl.h>

#include <cmath>

namespace zembrill {
namespace {

// A terminal waits this long before it shows anything: most runs end sooner.
constexpr std::chrono::milliseconds TERMINAL_DELAY{500};
// Often enough to look alive, seldom enough to cost nothing.
constexpr std::chrono::milliseconds TERMINAL_REDRAW{100};
// A log gets a line each second.
constexpr std::chrono::milliseconds LINE_INTERVAL{1000};

constexpr const char* ERASE_LINE = "\r\033[K";

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// "0:07", "12:34", "3:25:07".
std::string duration_text(double seconds) {
    const auto whole = static_cast<std::uint64_t>(std::llround(seconds));
    const std::uint64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
    char text[64];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                      static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(rest));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(minutes),
                      static_cast<unsigned long long>(rest));
    return text;
}

// The columns of the terminal behind `stream`; 0 when it does not say.
std::size_t terminal_columns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace

std::string byte_size_text(double bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return fixed(bytes, 0) + " B";
    int unit = 0;
    bytes /= 1024;
    while (bytes >= 1024 && unit < 5) {
        bytes /= 1024;
        ++unit;
    }
    return fixed(bytes, 1) + " " + units[unit];
}

std::string progress_text(std::uint64_t bytes_done, std::optional<std::uint64_t> bytes_total,
                          double seconds) {
    // Read once: the bytes of an empty optional are never looked at, not even
    // by a comparison the compiler moves ahead of the test.
    const bool total_known = bytes_total.has_value();
    const std::uint64_t total_bytes = bytes_total.value_or(0);
    const auto done = static_cast<double>(bytes_done);
    std::string text = "zembrill: " + byte_size_text(done);
    if (total_known) {
        const auto total = static_cast<double>(total_bytes);
        const double share = total > 0 ? std::floor(100 * done / total) : 100;
        text += " of " + byte_size_text(total) + " (" + fixed(share, 0) + "%)";
    }
    if (seconds <= 0 || bytes_done == 0) return text;
    const double rate = done / seconds;
    text += ", " + byte_size_text(rate) + "/s";
    if (total_known && total_bytes >= bytes_done)
        text += ", " + duration_text(static_cast<double>(total_bytes - bytes_done) / rate) + " left";
    return text;
}

Progress_meter::Progress_meter(std::FILE* out, bool is_terminal, bool is_forced)
    : stream(out), terminal(is_terminal), forced(is_forced) {}

void Progress_meter::update(std::uint64_t bytes_done, std::optional<std::uint64_t> bytes_total) {
    if (!terminal && !forced) return;
    const Clock::time_point now = Clock::now();
    if (terminal) {
        if (!forced && now - start < TERMINAL_DELAY) return;
        if (last_shown && now - *last_shown < TERMINAL_REDRAW) return;
    } else if (now - (last_shown ? *last_shown : start) < LINE_INTERVAL) {
        return;
    }
    last_shown = now;
    const double seconds = std::chrono::duration<double>(now - start).count();
    std::string text = progress_text(bytes_done, bytes_total, seconds);
    if (terminal) {
        // A line that wrapped could not be drawn over: keep it short of the last column.
        const std::size_t columns = terminal_columns(stream);
        if (columns > 1 && text.size() >= columns) text.resize(columns - 1);
        std::fprintf(stream, "%s%s", ERASE_LINE, text.c_str());
    } else {
        std::fprintf(stream, "%s\n", text.c_str());
    }
    std::fflush(stream);
}

void Progress_meter::finish() {
    if (!terminal || !last_shown) return;
    std::fputs(ERASE_LINE, stream);
    std::fflush(stream);
    last_shown.reset();
}

}  // namespace zembrill
