// Files as the scan sees them: an input read in whole tiles, and outputs
// that appear under their name only once they are complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zembrill {

// An input opened for reading; regular files, pipes and devices alike.
class Input_file {
public:
    enum class Read_status {
        data,      // the buffer holds whole tiles; more may follow
        end,       // the input has ended; the buffer holds the last whole tiles
        error,     // the input failed part-way
        not_data,  // the path names something that holds no data, such as a directory
    };

    struct Read_result {
        Read_status status = Read_status::data;
        std::size_t tiles = 0;
    };

    Input_file() = default;
    Input_file(const Input_file&) = delete;
    Input_file& operator=(const Input_file&) = delete;
    ~Input_file();

    // Opens `path` for reading; false when it cannot be opened or is a directory.
    bool open(const std::string& path);

    // Reads up to `max_tiles` whole tiles of `tile_bytes` into `buffer`,
    // waiting for slow inputs until the buffer is full or the input ends.
    // Bytes after the last whole tile of the input are read and dropped.
    Read_result read_tiles(std::uint8_t* buffer, std::size_t tile_bytes, std::size_t max_tiles);

private:
    int fd = -1;
};

// An output written to a new temporary file beside `target` and renamed
// over it by `commit`. Until then an existing target stays as it was, and a
// destroyed, uncommitted output leaves nothing behind.
class Output_file {
public:
    explicit Output_file(std::string target);
    Output_file(const Output_file&) = delete;
    Output_file& operator=(const Output_file&) = delete;
    ~Output_file();

    // Creates the temporary file; false when that fails.
    bool open();

    // Appends `size` bytes; false when this or an earlier step failed, after
    // which nothing more is written.
    bool write(const void* data, std::size_t size);

    // Completes the file and puts it in place of the target; false when any
    // step failed, in which case the temporary file is gone and the target untouched.
    bool commit();

    bool failed() const { return has_failed; }

private:
    void discard();

    std::string target;
    std::string temporary;
    int fd = -1;
    bool has_failed = false;
    int registry_slot = -1;
};

// Makes an interrupt or termination signal remove the temporary files of
// unfinished outputs before the process ends. Call once, early in `main`.
void remove_temporaries_on_signals();

}  // namespace zembrill
