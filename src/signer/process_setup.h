// Process-wide settings made once before the tool runs.
#pragma once

namespace binsign {

// Ignores SIGPIPE, so that a pipe whose reader has gone is a failed write
// (and the "Disk Full" report) rather than a silent death. Opens /dev/null
// read-only on any of descriptors 0 to 2 that is closed, so that the image can
// never take a standard descriptor's number and receive console output; a
// line written to such a stand-in fails as it would on the closed descriptor.
void PrepareProcess();

}  // namespace binsign
