// What the command line and the report call each output: its option, its
// key in the JSON object and what its messages say, in the order of
// Output_kind.
#pragma once

#include <span>
#include <string_view>

#include "outputs/output_kind.h"

namespace zembrill {

struct Output_words {
    Output_kind kind;
    std::string_view option;     // its long option, without the dashes
    bool takes_path;             // the option names the file; otherwise the file is FILE.out beside the input
    std::string_view json_key;   // its key in the JSON object's "outputs"
    std::string_view label;      // what a message about two outputs in one file calls it
    std::string_view making;     // what making it is called when memory runs out
    bool unwritable_names_path;  // "Output file could not be written: FILE." rather than without the name
};

// Every output, in the order they are made, checked and reported.
std::span<const Output_words> output_words();
const Output_words& words_of(Output_kind kind);

}  // namespace zembrill
