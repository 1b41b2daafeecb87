// The one way the in-process tests run a table of cases: each case under
// its name, so that a failure says which case it was.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

namespace zembrill::testing {

template <typename Case, std::size_t N, typename Check>
void for_each_case(const Case (&cases)[N], Check&& check) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

}  // namespace zembrill::testing
