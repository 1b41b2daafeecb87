// The folder files/ is the files as the program reads and writes them: the
// input, the outputs put in place whole, scratch files, paths, the region
// of an iNES file, and the PNG files read and written. It includes model/
// only.
//
// An input read in whole tiles: regular files, pipes and devices alike.
// Every failure keeps the system's reason (an errno value) for the message
// that names it.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zembrill {

// An input opened for reading; regular files, pipes and devices alike.
class Input_file {
public:
    enum class Read_status {
        data,      // the buffer is full; more may follow
        end,       // the input ended first; the buffer holds what was left
        error,     // the input failed part-way
        not_data,  // the path names something that holds no data, such as a directory
    };

    struct Read_result {
        Read_status status = Read_status::data;
        std::size_t bytes = 0;
    };

    Input_file() = default;
    Input_file(const Input_file&) = delete;
    Input_file& operator=(const Input_file&) = delete;
    ~Input_file();

    // Opens `path` for reading; false when it cannot be opened or is a directory.
    bool open(const std::string& path);

    // The size of a regular file, when it can be believed; empty for pipes,
    // devices and files whose size says nothing of what they hold (such as
    // those under /proc, which say 0), whose bytes are counted as they come.
    std::optional<std::uint64_t> regular_size() const { return size; }

    // True when the file's size or modification time is not what it was
    // when it was opened: another process wrote to it meanwhile.
    bool changed_since_open() const;

    // The system's reason for the last failure, an errno value; 0 for none.
    int error() const { return error_number; }
    // Takes a failure met by `read_at` as the last.
    void keep_error(int error) { error_number = error; }

    // Reads `wanted` bytes into `buffer`, waiting for slow inputs until they
    // have come or the input ends.
    Read_result read_fully(std::uint8_t* buffer, std::size_t wanted);

    // Passes over `count` bytes: a seek where the input allows it.
    Read_result skip(std::uint64_t count);

    // Where the next read starts, in the file; empty where the input
    // cannot seek.
    std::optional<std::uint64_t> offset() const;

    // Reads `wanted` bytes at `at` in a file that can seek, without moving
    // on; from several threads at once. Fewer bytes only where the file
    // ends; `error_number` gets the system's reason for a failure.
    Read_result read_at(std::uint8_t* buffer, std::size_t wanted, std::uint64_t at, int& error_number) const;

private:
    int fd = -1;
    std::optional<std::uint64_t> size;
    std::uint64_t position = 0;
    off_t opened_size = 0;
    timespec modified_at_open{};
    int error_number = 0;
};
// All of a small file read at once: a file of known tiles, of palettes.
struct Whole_file {
    enum class Status {
        read,        // `bytes` holds all of it
        not_found,   // it cannot be opened, or holds no data (a directory)
        unreadable,  // reading failed part-way
        too_large,   // it holds more than the most asked for
    };
    Status status = Status::read;
    int error_number = 0;  // the system's reason (errno), when known
};

// Reads the file at `path` (standard input for "-") into `bytes`, which it
// adds to, up to `most` bytes.
Whole_file read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes,
                           std::uint64_t most = UINT64_MAX);

}  // namespace zembrill
