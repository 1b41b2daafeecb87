// Files as the scan sees them: an input read in whole tiles, and outputs
// that appear under their name only once they are complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

    // The size of a regular file; empty for pipes and devices.
    std::optional<std::uint64_t> regular_size() const { return size; }

    // Reads `wanted` bytes into `buffer`, waiting for slow inputs until they
    // have come or the input ends.
    Read_result read_fully(std::uint8_t* buffer, std::size_t wanted);

    // Passes over `count` bytes: a seek where the input allows it.
    Read_result skip(std::uint64_t count);

private:
    int fd = -1;
    std::optional<std::uint64_t> size;
    std::uint64_t position = 0;
};

// An output written to a new temporary file beside `target` and renamed
// over it by `commit`. Until then an existing target stays as it was, and a
// destroyed, uncommitted output leaves nothing behind, even when the folder
// has been moved meanwhile.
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

    // Gives the output up: the temporary file goes, the target stays as it was.
    void abandon();

    bool failed() const { return has_failed; }

private:
    void discard();

    std::string target;
    std::string temporary;  // the temporary file's name in its folder
    int folder_fd = -1;     // the folder of the temporary file
    int fd = -1;
    bool has_failed = false;
    int registry_slot = -1;
};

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
    bool write(const void* data, std::size_t size);
    // Goes back to the start, for reading what was written.
    bool rewind();
    // Reads up to `wanted` bytes; fewer only at the end. Empty on failure.
    std::optional<std::size_t> read(std::uint8_t* buffer, std::size_t wanted);

private:
    int fd = -1;
};

// The folder that holds `path`.
std::string folder_of(const std::string& path);

// True when `a` and `b` name the same file: the same existing file, or the
// same place for a file that does not exist yet.
bool same_file(const std::string& a, const std::string& b);

// Makes an interrupt or termination signal remove the temporary files of
// unfinished outputs before the process ends. Call once, early in `main`.
void remove_temporaries_on_signals();

}  // namespace zembrill
