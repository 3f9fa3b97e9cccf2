// An ordered record of the service calls the module made, for tests that
// check which services ran in which order and with what.
#pragma once

#include <cfgdb/pi_base.h>

#include <string>

namespace cfgdb::sim {

enum class Service { InstallPpi, LocatePpi, GetHobList, CreateHob, FfsFindSectionData, AllocatePool, GetVariable };

const char *ServiceName(Service Which);

struct ServiceCall {
  Service Which;
  // The service's name and its key arguments, e.g. "CreateHob type=0x0004 length=87".
  std::string Text;
  EFI_STATUS Status;
};

}  // namespace cfgdb::sim
