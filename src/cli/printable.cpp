/*
 * Copies a text byte by byte, replacing control characters with visible escapes.
 */
#include "cli/printable.h"

namespace zembrill {

std::string printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // Where plain char is signed, bytes from 0x80 up would be negative: they would fail the
        // test below and be escaped, breaking UTF-8 names.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
            continue;
        }
        switch (c) {
            case '\a': shown += "\\a"; break;
            case '\b': shown += "\\b"; break;
            case '\t': shown += "\\t"; break;
            case '\n': shown += "\\n"; break;
            case '\v': shown += "\\v"; break;
            case '\f': shown += "\\f"; break;
            case '\r': shown += "\\r"; break;
            // Two hex digits, high half first: 0x7F gives 7 and 15, so "\x7f".
            default: {
                static const char digits[] = "0123456789abcdef";
                shown += "\\x";
                shown += digits[byte >> 4];
                shown += digits[byte & 15];
            }
        }
    }
    return shown;
}

}  // namespace zembrill
