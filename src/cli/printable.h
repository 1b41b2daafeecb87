// Names as messages show them.
#pragma once

#include <string>
#include <string_view>

namespace zembrill {

// `text` with every control character written as a C escape (\n, \t,
// \x1b), so that a name shown in a message stays on its line and cannot
// drive the terminal; every other byte stays as it is.
std::string printable(std::string_view text);

}  // namespace zembrill
