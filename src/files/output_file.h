// Outputs that appear under their name only once they are complete, and
// the signals that take the unfinished ones away. Every failure keeps the
// system's reason (an errno value) for the message that names it.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zembrill {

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
// The temporary files of unfinished outputs are removed when a signal
// ends the process (one that is ignored or handled already when the
// program starts is left so). A file size limit makes writes fail, to be
// reported, instead of ending the process: call once, early in `main`.
void report_writes_past_size_limit();

// Removes the temporary files of unfinished outputs and ends the process
// at once with `status`, from any thread.
[[noreturn]] void remove_temporaries_and_exit(int status);
}  // namespace zembrill
