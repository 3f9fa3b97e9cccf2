/*
 * Makes the foundation current before the entry point runs, because the service entries find it
 * through Foundation::Current().
 */
#include "start_module.h"

namespace cfgdb::sim {

EFI_STATUS StartModule(Foundation &At, EFI_PEIM_ENTRY_POINT2 Entry, EFI_PEI_FILE_HANDLE File) {
  At.MakeCurrent();
  return Entry(File, At.ServicesPointer());
}

}  // namespace cfgdb::sim
