// The fuzzers' board: one token of every kind, SKU lists of every kind,
// a zero-tail value, a descriptor of unknown kind and external tokens in two
// token spaces.
#include "fuzz_board.h"

#include <cstdio>
#include <cstdlib>

#include "imagebuilder/image_source.h"
#include "module/entry/entry.h"
#include "sim/start_module.h"

namespace cfgdb::fuzz {
namespace {

// Tokens 8, 9 and 17 read at 0x00800010 to 0x00800047; the bytes placed
// cover them all with a pattern that shows which byte was read.
constexpr char kBoardSource[] = R"toml(
# Plain local tokens 1 to 20 in the order below; the three mapped ones are
# 21 to 23.
[header]
current_sku = 0
zero_init_length = 8

[[guid]]
name = "space"
guid = "6F1D2C3B-4A59-4E7D-8C1B-2A3F4E5D6C7B"

[[guid]]
name = "vendor"
guid = "4F1D3A20-6B7C-4D8E-9FA0-B1C2D3E4F506"

[[token]]
name = "u8"
kind = "data"
type = "u8"
value = 0x11

[[token]]
name = "u16"
kind = "data"
type = "u16"
value = 0x2222

[[token]]
name = "u32"
kind = "data"
type = "u32"
value = 0x33333333

[[token]]
name = "u64"
kind = "data"
type = "u64"
value = "0xFFFFFFFFFFFFFFFF"

[[token]]
name = "flag"
kind = "data"
type = "bool"
value = true

[[token]]
name = "blob"
kind = "data"
type = "buffer"
max_size = 16
hex = "01 02 03 04"

[[token]]
name = "banner"
kind = "string"
max_size = 12
ascii_z = "hello"

[[token]]
name = "fixed32"
kind = "fixed"
type = "u32"
address = 0x00800010

[[token]]
name = "fixed_buffer"
kind = "fixed"
type = "buffer"
max_size = 8
address = 0x00800020

[[token]]
name = "setup"
kind = "variable"
type = "u32"
vendor = "vendor"
variable = "Setup"
value_offset = 2
value = 0x44444444

[[token]]
name = "setup_blob"
kind = "variable"
type = "buffer"
vendor = "vendor"
variable = "Blob"
max_size = 6
hex = "aa bb"

[[token]]
name = "setup_name"
kind = "variable_string"
vendor = "vendor"
variable = "Name"
max_size = 10
utf16_z = "abc"

[[token]]
name = "sku16"
kind = "data"
type = "u16"
sku = [ { id = 0, value = 1 }, { id = 3, value = 7 } ]

[[token]]
name = "sku_buffer"
kind = "data"
type = "buffer"
max_size = 8
sku = [ { id = 0, hex = "01" }, { id = 5, hex = "0102030405" } ]

[[token]]
name = "sku_string"
kind = "string"
max_size = 6
sku = [ { id = 0, ascii = "ab" }, { id = 3, ascii_z = "cdef" } ]

[[token]]
name = "sku_variable"
kind = "variable"
type = "u8"
vendor = "vendor"
sku = [ { id = 0, variable = "A", value = 5 }, { id = 2, variable = "B", value_offset = 1 } ]

[[token]]
name = "sku_fixed"
kind = "fixed"
type = "u16"
sku = [ { id = 0, address = 0x00800030 }, { id = 4, address = 0x00800040 } ]

[[token]]
name = "empty_sku"
kind = "data"
type = "u32"
sku = []

[[token]]
name = "tail"
kind = "data"
type = "u32"
zero_tail = true

[[token]]
name = "odd_kind"
kind = "data"
type = "u8"
value = 9
kind_bits = 0xC0000000

[[token]]
name = "cpu_ratio"
kind = "data"
type = "u8"
value = 30

[[token]]
name = "oem"
kind = "string"
max_size = 8
ascii = "OEM"

[[token]]
name = "other_space"
kind = "data"
type = "u16"
value = 0x5555

[[map]]
token = "cpu_ratio"
space = "space"
number = 0x10

[[map]]
token = "oem"
space = "space"
number = 0x11

[[map]]
token = "other_space"
space = "A1B2C3D4-E5F6-4789-9ABC-DEF012345678"
number = 0x10
)toml";

std::vector<std::uint8_t> CompileBoard() {
  auto Image = image::CompileSource(kBoardSource, "fuzz_board.toml");
  if (!Image) {
    std::fprintf(stderr, "fuzz board does not compile: %s\n", Image.error().c_str());
    std::abort();
  }
  return Image->bytes;
}

std::vector<std::uint8_t> FixedPattern() {
  std::vector<std::uint8_t> Bytes(0x50);
  for (std::size_t Index = 0; Index < Bytes.size(); ++Index) {
    Bytes[Index] = static_cast<std::uint8_t>(Index);
  }
  return Bytes;
}

}  // namespace

const std::vector<std::uint8_t> &BoardImage() {
  static const std::vector<std::uint8_t> Image = CompileBoard();
  return Image;
}

std::span<const std::uint8_t> BoardFixedBytes() {
  static const std::vector<std::uint8_t> Bytes = FixedPattern();
  return Bytes;
}

EFI_STATUS StartBoard(sim::Foundation &Foundation) {
  if (const sim::MaybeError Failure = Foundation.Fixed().Place(kBoardFixedBase, BoardFixedBytes())) {
    // The range is free in every build; if it is not, nothing the fuzzer
    // finds afterwards would be about its input.
    std::fprintf(stderr, "fuzz board: %s\n", Failure->Message.c_str());
    std::abort();
  }
  const EFI_GUID Vendor = {0x4F1D3A20, 0x6B7C, 0x4D8E, {0x9F, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06}};
  const std::uint8_t Setup[] = {0x00, 0x00, 0xEF, 0xBE, 0xAD, 0xDE};
  Foundation.Variables().Set(Vendor, std::string_view("Setup"), Setup);
  const EFI_PEI_FILE_HANDLE File = Foundation.AddModuleFile(BoardImage());
  return sim::StartModule(Foundation, ConfigServiceEntry, File);
}

}  // namespace cfgdb::fuzz
