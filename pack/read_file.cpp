/*
 * Adapts the host's bounded reader to the packer: a fault becomes one message quoting the path,
 * and the output vector is replaced only on success, so a failed read leaves the caller's bytes as
 * they were.
 */
#include "read_file.h"

#include <cfgdb_host/read_file.h>

namespace cfgdb::pack {

sim::MaybeError ReadFileBytes(const std::string &Path, std::size_t Limit, std::vector<std::uint8_t> *Bytes) {
  host::FileRead Read = host::ReadBoundedFile(Path, Limit, host::DashPath::FileName);
  switch (Read.Fault) {
    case host::ReadFault::None:
      break;
    case host::ReadFault::TooLarge:
      return sim::Error{"'" + Path + "' is " + Read.Why};
    case host::ReadFault::CannotOpen:
    case host::ReadFault::CannotRead:
      return sim::Error{"cannot read '" + Path + "': " + Read.Why};
  }
  Bytes->assign(Read.Bytes.begin(), Read.Bytes.end());
  return std::nullopt;
}

}  // namespace cfgdb::pack
