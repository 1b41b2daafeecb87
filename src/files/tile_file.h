// Files as the scan sees them: an input read in whole tiles, and outputs
// that appear under their name only once they are complete. Every failure
// keeps the system's reason (an errno value) for the message that names it.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zembrill {

// The path that means standard input for an input, standard output for an
// output; a file of that name is reached as "./-".
inline constexpr std::string_view STANDARD_STREAM = "-";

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

// An output under the name `target`. A regular file (or a name that does not
// exist yet) is written to a new temporary file beside it, which `place`
// puts in place of the target; until then an existing target stays as it
// was, and a destroyed output that was never placed leaves nothing behind,
// even when the folder has been moved meanwhile. A target that exists and
// is not a regular file nor a folder (a device, a FIFO, a socket, or a link
// to one) is written in place as the output goes: there is nothing to put
// in place, and what was written cannot be taken back.
class Output_file {
public:
    explicit Output_file(std::string target);
    Output_file(const Output_file&) = delete;
    Output_file& operator=(const Output_file&) = delete;
    ~Output_file();

    // Opens the target in place or creates the temporary file; false when that fails.
    bool open();

    // Appends `size` bytes; false when this or an earlier step failed, after
    // which nothing more is written.
    bool write(const void* data, std::size_t size);

    // Completes the file: the temporary file gets its permissions and is
    // closed, ready to be placed; a target written in place is closed. False
    // when any step failed, in which case the temporary file is gone.
    bool complete();

    // Puts the completed temporary file in place of the target; false when
    // that fails, in which case the target is as it was and the temporary
    // file is gone. Nothing to do for a target written in place.
    bool place();

    // Takes a placed output back, so that the target is again what it was
    // before `place`, as far as the file system allows.
    void unplace();

    // Once every output of a run is placed, for good: lets go of the target
    // that `place` swapped out, which would otherwise go with this object.
    // It may run on another thread, while nothing else uses the object.
    void let_go();
    // True when `let_go` has a replaced target to let go of.
    bool holds_replaced() const { return placed && swapped && !temporary.empty(); }

    // Gives the output up: the temporary file goes, the target stays as it was.
    void abandon();

    bool failed() const { return has_failed; }
    const std::string& path() const { return target; }
    bool written_in_place() const { return in_place; }
    bool is_placed() const { return placed; }

    // The system's reason for the first failure, an errno value; 0 for none
    // (or when the failure had no such reason).
    int error() const { return error_number; }

private:
    bool open_in_place();
    void fail(int error);
    void discard();

    std::string target;
    std::string temporary;  // the temporary file's name in its folder
    int folder_fd = -1;     // the folder of the temporary file
    int fd = -1;
    bool has_failed = false;
    bool in_place = false;
    // After `place`: the temporary name holds the old target, swapped out,
    // or nothing when there was none; `undoable` when it can be swapped back.
    bool placed = false;
    bool swapped = false;
    bool undoable = false;
    int error_number = 0;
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

// Makes every signal that ends the process by default (all but SIGKILL,
// which cannot be caught) remove the temporary files of unfinished outputs
// first; signals ignored or handled already when the program starts are
// left so. A file size limit makes writes fail instead of ending the
// process. Call once, early in `main`.
void remove_temporaries_on_signals();

}  // namespace zembrill
