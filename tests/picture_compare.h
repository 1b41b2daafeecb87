// Comparing PNG files by what they show: the deflate library may pick other
// matches from one run to the next, so two runs can write the same picture
// in other compressed bytes.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "test_support.h"

namespace zembrill::testing {

// Two PNG files that show the same picture: the same chunks but for the
// image data, and the same rows once inflated; or neither file there.
::testing::AssertionResult same_picture(const std::optional<Bytes>& a, const std::optional<Bytes>& b);

}  // namespace zembrill::testing
