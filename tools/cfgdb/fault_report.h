// A fault inside the module while a script plays, reported as bad input.
#pragma once

namespace cfgdb::cli {

// From here on, a fault of the process (a read of unmapped memory) is
// reported with a message naming the address and exit status 2.
void ReportFaultsDuringPlay();

}  // namespace cfgdb::cli
