// The one valid image that the script and option fuzzers start the module
// on, and the fixed-address bytes its fixed tokens read. Every kind of token
// is in it, with and without SKU lists, so that any token number a script
// names reaches a real code path of the module.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_bytes.h"
#include "imagebuilder/image_builder.h"
#include "sim/foundation.h"

namespace cfgdb::fuzz {

// The image bytes, compiled once from the board's TOML source. A source
// that no longer compiles stops the process: every input would be wasted.
const std::vector<std::uint8_t> &BoardImage();

// Where the board's fixed tokens read, and bytes to place there.
constexpr std::uint32_t kBoardFixedBase = 0x00800000;
std::span<const std::uint8_t> BoardFixedBytes();

// Starts the module on the board image in Foundation, with the fixed bytes
// placed and one variable in the store, and answers the entry status.
EFI_STATUS StartBoard(sim::Foundation &Foundation);

// A board chosen by fuzz bytes: tokens of every kind and size, with and
// without SKU lists, fixed-address and variable-backed values, external
// tokens in several token spaces, duplicate and near-miss GUIDs, zero-tail
// values, variables present or not, HOBs ahead and a pool size. The image
// builder lays it out, so every image keeps the database's invariants.
struct BoardVariable {
  image::Guid Vendor;
  std::string Name;
  std::optional<std::vector<std::uint8_t>> Data;  // nullopt: not in the store
};

struct GeneratedBoard {
  image::Image Img;
  // GUIDs a consumer may name: the GUID table's, near misses of them and
  // one that no board holds.
  std::vector<image::Guid> Guids;
  // Every variable a token reads, present or not.
  std::vector<BoardVariable> Variables;
  sim::FoundationOptions Options;
};

// Reads a board from In; nullopt when the builder refuses the choices.
std::optional<GeneratedBoard> GenerateBoard(FuzzBytes &In);

// Where a generated board's fixed tokens read: kBoardFixedLength bytes at
// kBoardFixedBase, the same pattern as BoardFixedBytes().
constexpr std::uint32_t kBoardFixedLength = 0x50;

// Starts the module on Board in Foundation (made with Board.Options), with
// the fixed bytes placed and the present variables in the store. File
// receives the module's file handle. Answers the entry status.
EFI_STATUS StartGeneratedBoard(sim::Foundation &Foundation, const GeneratedBoard &Board, EFI_PEI_FILE_HANDLE *File);

}  // namespace cfgdb::fuzz
