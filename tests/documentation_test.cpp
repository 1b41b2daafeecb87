// The man page and the completions know every long option of the command
// line's own table: one added there and not in them fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/command_line.h"

namespace zembrill {
namespace {

std::string text_of(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An option as the page's source writes it: every dash escaped.
std::string as_in_page(std::string_view name) {
    std::string written = "\\-\\-";
    for (const char c : name) written += c == '-' ? std::string("\\-") : std::string(1, c);
    return written;
}

// True when `text` holds `word` whole: not as the start of a longer name.
bool holds_word(const std::string& text, const std::string& word) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        const bool ends_word = end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) ||
                                                       text[end] == '-' || text[end] == '\\');
        if (ends_word) return true;
    }
    return false;
}

TEST(Documentation, TheManPageHasAnEntryForEveryOption) {
    const std::string page = text_of(std::string(ZEMBRILL_SOURCE_DIR) + "/man/zembrill.1");
    for (const std::string_view name : long_options()) {
        SCOPED_TRACE(name);
        // An entry of the OPTIONS section: ".B" or ".BI" at the start of a line.
        const std::string written = as_in_page(name);
        EXPECT_TRUE(holds_word(page, ".B " + written) || holds_word(page, ".BI " + written) ||
                    holds_word(page, ".BR " + written))
            << "no entry for --" << name;
    }
}

TEST(Documentation, BothCompletionsOfferEveryOption) {
    for (const char* completion : {"/completions/zembrill.bash", "/completions/_zembrill"}) {
        SCOPED_TRACE(completion);
        const std::string script = text_of(std::string(ZEMBRILL_SOURCE_DIR) + completion);
        for (const std::string_view name : long_options())
            EXPECT_TRUE(holds_word(script, "--" + std::string(name))) << "--" << name;
    }
}

}  // namespace
}  // namespace zembrill
