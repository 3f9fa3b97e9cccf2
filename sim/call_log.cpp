/*
 * Turns a service identifier into its fixed log text; a value outside the enumeration matches no
 * case and yields "?" instead of running off the function's end.
 */
#include "call_log.h"

namespace cfgdb::sim {

const char *ServiceName(Service Which) {
  switch (Which) {
    case Service::InstallPpi:
      return "InstallPpi";
    case Service::LocatePpi:
      return "LocatePpi";
    case Service::GetHobList:
      return "GetHobList";
    case Service::CreateHob:
      return "CreateHob";
    case Service::FfsFindSectionData:
      return "FfsFindSectionData";
    case Service::AllocatePool:
      return "AllocatePool";
    case Service::GetVariable:
      return "GetVariable";
  }
  return "?";
}

}  // namespace cfgdb::sim
