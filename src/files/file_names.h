// Paths as the command line gives them: "-" for a standard stream, the
// folder that holds a file, and whether two paths reach one file.
#pragma once

#include <string>
#include <string_view>

namespace zembrill {

// The path that means standard input for an input, standard output for an
// output; a file of that name is reached as "./-".
inline constexpr std::string_view STANDARD_STREAM = "-";
// The folder that holds `path`.
std::string folder_of(const std::string& path);

// A path of the command line and which way it goes, which says what "-"
// means: standard input for an input, standard output for an output.
struct Path_use {
    const std::string& path;
    bool output = false;
};

// True when `a` and `b` name the same file: the same existing file, or the
// same place for a file that does not exist yet. A standard stream is the
// file it was opened on when that is a regular file or a block device, so
// that `- < FILE` is FILE; a pipe or a terminal is nobody's file.
bool same_file(Path_use a, Path_use b);
}  // namespace zembrill
