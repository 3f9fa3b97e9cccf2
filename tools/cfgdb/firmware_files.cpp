#include "firmware_files.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace cfgdb::cli {
namespace {

namespace fs = std::filesystem;

// The build describes its layouts relative to the program's own folder:
//   CFGDB_INSTALLED_FIRMWARE_DIR  the installed firmware folder (../lib/cfgdb)
//   CFGDB_BUILD_ROOT              the build folder the program is built in
//   CFGDB_BUILD_MODULE_DIR, CFGDB_BUILD_STUB_DIR
//                                 where that build puts each file, relative to it
//   CFGDB_BUILD_HAS_FIRMWARE      whether that build makes them at all
//   CFGDB_MODULE_FILE, CFGDB_STUB_FILE
//                                 the files' names, the same in every layout
struct Layout {
  const char *Name;
  const char *BuildDir;
  const char *What;
};

Layout LayoutOf(FirmwareFile File) {
  if (File == FirmwareFile::ModuleImage) {
    return {CFGDB_MODULE_FILE, CFGDB_BUILD_MODULE_DIR, "the module's PE32 image"};
  }
  return {CFGDB_STUB_FILE, CFGDB_BUILD_STUB_DIR, "the IA-32 boot stub"};
}

// The folder of the running program, links resolved; empty with the reason
// when the system does not say.
fs::path ProgramFolder(std::string *Why) {
  std::error_code Failure;
  fs::path Self = fs::read_symlink("/proc/self/exe", Failure);
  if (Failure) {
    *Why = "/proc/self/exe: " + Failure.message();
    return {};
  }
  // A program file replaced while it runs (a rebuild) is named with this
  // mark; the new file stands at the same path.
  constexpr std::string_view kDeleted = " (deleted)";
  std::string Text = Self.string();
  if (Text.size() > kDeleted.size() && Text.ends_with(kDeleted)) {
    Text.resize(Text.size() - kDeleted.size());
  }
  return fs::path(Text).parent_path();
}

bool HoldsFile(const fs::path &Path) {
  std::error_code Failure;
  return fs::is_regular_file(Path, Failure);
}

}  // namespace

ErrorOr<std::string> FindFirmwareFile(FirmwareFile File, const std::string &Given, const char *Option) {
  if (!Given.empty()) {
    return Given;
  }
  const Layout Of = LayoutOf(File);
  std::vector<std::string> Looked;
  auto Found = [&](const fs::path &Folder, const std::string &Which) -> std::string {
    const fs::path Path = (Folder / Of.Name).lexically_normal();
    if (HoldsFile(Path)) {
      return Path.string();
    }
    Looked.push_back(Path.parent_path().string() + " (" + Which + ")");
    return {};
  };

  std::string NoFolder;
  const fs::path Program = ProgramFolder(&NoFolder);
  if (Program.empty()) {
    Looked.push_back("beside the program (" + NoFolder + ")");
  } else {
    if (std::string Path = Found(Program / CFGDB_INSTALLED_FIRMWARE_DIR, "installed beside the program");
        !Path.empty()) {
      return Path;
    }
    // A program in its build folder: the build's own outputs. The cache
    // file marks the folder, so an installed program never looks at an
    // unrelated folder two levels up.
    const fs::path Build = Program / CFGDB_BUILD_ROOT;
    if (HoldsFile(Build / "CMakeCache.txt")) {
      const char *Which =
          CFGDB_BUILD_HAS_FIRMWARE ? "the build folder" : "the build folder, configured without firmware";
      if (std::string Path = Found(Build / Of.BuildDir, Which); !Path.empty()) {
        return Path;
      }
    }
  }

  const char *Named = std::getenv(kFirmwareDirVariable);
  if (Named == nullptr || *Named == '\0') {
    Looked.push_back(std::string("$") + kFirmwareDirVariable + " (" + (Named == nullptr ? "not set" : "empty") + ")");
  } else if (std::string Path = Found(Named, std::string("$") + kFirmwareDirVariable); !Path.empty()) {
    return Path;
  }

  std::string Message = std::string(Of.What) + " " + Of.Name + " is in none of the places looked at: ";
  for (std::size_t Index = 0; Index < Looked.size(); ++Index) {
    Message += (Index == 0 ? "" : ", ") + Looked[Index];
  }
  return Error{Message + "; name it with " + Option + " FILE"};
}

}  // namespace cfgdb::cli
