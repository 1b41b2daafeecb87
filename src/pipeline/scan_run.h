// The folder pipeline/ is the run: its request and result, the tile
// sources, the region of the input, the known tiles, the set of outputs
// and the scan of the blocks. It includes every folder above but cli/ and
// classic/.
//
// The run: opens the input, finds the region of raw tiles or decodes the
// tiles of a picture, seeds the scan with the known tiles, makes the
// outputs, scans the blocks and concludes, putting the outputs in place
// all or none.
#pragma once

#include "pipeline/scan_request.h"
#include "pipeline/scan_result.h"

namespace zembrill {

// Scans the input of `request` and writes what it asks for: all of the
// outputs or, when any of them fails, none (but those written in place, on a
// device or a FIFO, as they went). A run that fails writes nothing; one whose
// figures stand says which outputs it could not write.
Scan_result scan_file(const Scan_request& request);

}  // namespace zembrill
