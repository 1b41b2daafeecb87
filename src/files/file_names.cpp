#include "files/file_names.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace zembrill {
namespace {

// The absolute place of a path whose folder exists, or the path as given.
std::string place_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (::realpath(folder_of(path).c_str(), resolved) == nullptr) return path;
    return std::string(resolved) + "/" + name;
}
}  // namespace

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// What `use` reaches, when it reaches a file that exists; a standard stream
// only when it is open on a file whose bytes writing it could lose.
std::optional<struct stat> reached_file(Path_use use) {
    struct stat status;
    if (use.path == STANDARD_STREAM) {
        if (::fstat(use.output ? STDOUT_FILENO : STDIN_FILENO, &status) != 0) return std::nullopt;
        if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) return std::nullopt;
        return status;
    }
    if (::stat(use.path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

}  // namespace

bool same_file(Path_use a, Path_use b) {
    const std::optional<struct stat> first = reached_file(a), second = reached_file(b);
    if (first && second) return first->st_dev == second->st_dev && first->st_ino == second->st_ino;
    // A standard stream that is no file, or a file not there yet, is no other path's.
    if (a.path == STANDARD_STREAM || b.path == STANDARD_STREAM) return false;
    return place_of(a.path) == place_of(b.path);
}
}  // namespace zembrill
