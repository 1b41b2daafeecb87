// A scratch file with no name, for what would otherwise be held in memory.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zembrill {

// A scratch file with no name, gone when closed: room on disk for what
// would otherwise have to be held in memory.
class Spool_file {
public:
    Spool_file() = default;
    Spool_file(const Spool_file&) = delete;
    Spool_file& operator=(const Spool_file&) = delete;
    ~Spool_file();

    // Creates the file in `folder`; false when that fails.
    bool open(const std::string& folder);
    // The system's reason for the last failure, an errno value.
    int error() const { return error_number; }
    bool write(const void* data, std::size_t size);
    // Goes back to the start, for reading what was written.
    bool rewind();
    // Reads up to `wanted` bytes; fewer only at the end. Empty on failure.
    std::optional<std::size_t> read(std::uint8_t* buffer, std::size_t wanted);

private:
    int fd = -1;
    int error_number = 0;
};
}  // namespace zembrill
