// Packs an example consumer's PE32 image as a PEIM file whose dependency
// expression waits for the module's interfaces, the way a board's own
// firmware build packs its modules:
//
//   make_peim_file OUT.ffs IMAGE.efi NAME FILE-GUID
//
// The expression is PUSH PEI_PCD_EXTENDED_PPI, PUSH EFI_PEI_PCD_PPI, AND,
// END: both interfaces, which the module installs together.
#include <cfgdb/config_ppi.h>
#include <cfgdb_format/guid_text.h>
#include <cfgdb_host/read_file.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "pack/module_file.h"

int main(int Argc, char **Argv) {
  if (Argc != 5) {
    std::fprintf(stderr, "usage: make_peim_file OUT.ffs IMAGE.efi NAME FILE-GUID\n");
    return 2;
  }
  EFI_GUID FileName;
  if (!ParseGuidText(Argv[4], std::strlen(Argv[4]), &FileName)) {
    std::fprintf(stderr, "make_peim_file: FILE-GUID '%s' is not a GUID\n", Argv[4]);
    return 2;
  }
  auto Image = cfgdb::host::ReadFileBytes(Argv[2], cfgdb::host::kMaxInputBytes);
  if (Image.IsError()) {
    std::fprintf(stderr, "make_peim_file: %s\n", Image.GetError().Message.c_str());
    return 2;
  }
  const EFI_GUID Needs[] = {PEI_PCD_EXTENDED_PPI_GUID_INIT, EFI_PEI_PCD_PPI_GUID_INIT};
  auto File = cfgdb::pack::BuildPeimFile(FileName, cfgdb::pack::DepexRequiring(Needs), Image.Value(), Argv[3]);
  if (File.IsError()) {
    std::fprintf(stderr, "make_peim_file: '%s': %s\n", Argv[2], File.GetError().Message.c_str());
    return 2;
  }
  // A build step: the build system removes a partial output when this fails.
  std::ofstream Out(Argv[1], std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(File.Value().data()), static_cast<std::streamsize>(File.Value().size()));
  Out.close();
  if (!Out) {
    std::fprintf(stderr, "make_peim_file: '%s' cannot be written\n", Argv[1]);
    std::remove(Argv[1]);
    return 2;
  }
  return 0;
}
