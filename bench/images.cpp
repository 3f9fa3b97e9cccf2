/*
 * Builds the database images and wraps each in a setup from which any number of sessions can
 * start. Each maker feeds an ImageBuilder, turns it into bytes through BuildOrStop and returns
 * them with the GUID its calls need, if any. The order of builder calls matters, because map
 * entries name a GUID by its position and the benchmarks name tokens by number.
 */
#include "images.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <cfgdb_format/le_bytes.h>

#include "imagebuilder/image_builder.h"

namespace cfgdb::bench {

namespace {

using image::Bytes;
using image::Guid;
using image::ImageBuilder;
using image::Le;

Guid SpaceGuidBytes(std::uint32_t Index) {
  Guid G = *Guid::Parse("00000000-5EED-4B3C-9D2E-C0F1A2B3C4D5");
  // Index fills the low bits, so 0x77 gives 0xB0000077; indexes below 0x10000000 stay distinct.
  WriteU32(G.Bytes.data(), 0xB0000000u | Index);
  return G;
}

// A builder error is a fault of the benchmark itself: stop with its message.
std::vector<std::uint8_t> BuildOrStop(const ImageBuilder &Builder, const char *What) {
  auto Built = Builder.Build();
  if (Built.IsError()) {
    std::fprintf(stderr, "cfgdb_bench: the %s image does not build: %s\n", What, Built.GetError().Message.c_str());
    std::exit(2);
  }
  return std::move(Built.Value().Bytes);
}

}  // namespace

EFI_GUID SpaceGuid(std::uint32_t Index) { return SpaceGuidBytes(Index).ToEfi(); }

SmallDatabase MakeSmallDatabase(std::uint32_t HobsBefore) {
  ImageBuilder B;
  B.AddGuid(SpaceGuidBytes(0));
  // These calls follow the token numbers, so reordering them would break kData32 and kBuffer.
  B.Data32(SmallDatabase::kData32Value);
  B.Buffer(Bytes(8, 0x11), 8);
  B.Map(B.Data32(SmallDatabase::kExternalValue), 0, SmallDatabase::kExternalNumber);
  SmallDatabase Db;
  Db.From.Image = BuildOrStop(B, "small");
  Db.From.Options.HobsBefore = HobsBefore;
  Db.Space = SpaceGuid(0);
  return Db;
}

Setup MakeBufferDatabase(std::uint32_t Count, bool Sku) {
  ImageBuilder B;
  for (std::uint32_t I = 0; I < Count; ++I) {
    if (Sku) {
      // For token 10 the floor's RunStart sums nine lower runs: 27 entries here, 18 for plain
      // buffers.
      B.BufferSku(4, {{0, Bytes{1, 2, 3, 4}}, {1, Bytes{5, 6, 7, 8}}});
    } else {
      B.Buffer(Bytes{1, 2, 3, 4}, 4);
    }
  }
  Setup From;
  From.Image = BuildOrStop(B, Sku ? "SKU buffer" : "buffer");
  return From;
}

GuidDatabase MakeGuidDatabase(std::uint32_t Guids, std::uint32_t MapEntries) {
  ImageBuilder B;
  for (std::uint32_t I = 0; I < Guids; ++I) B.AddGuid(SpaceGuidBytes(I));
  // Guids must be at least 1, or this wraps. Using the last GUID makes a front-to-back search pass
  // all the others first.
  const auto Space = static_cast<std::uint16_t>(Guids - 1);
  for (std::uint32_t P = 0; P < MapEntries; ++P) {
    // Value and external number are equal, so a lookup that lands on the wrong entry shows in its
    // answer: 0x1005 must read 0x1005.
    B.Map(B.Data32(GuidDatabase::kFirstNumber + P), Space, GuidDatabase::kFirstNumber + P);
  }
  GuidDatabase Db;
  Db.From.Image = BuildOrStop(B, "GUID");
  Db.Space = SpaceGuid(Guids - 1);
  return Db;
}

Setup MakeSpaceDatabase(std::uint32_t Spaces, std::uint32_t PerSpace, bool Interleaved) {
  ImageBuilder B;
  for (std::uint32_t S = 0; S < Spaces; ++S) B.AddGuid(SpaceGuidBytes(S));
  const std::uint32_t Entries = Spaces * PerSpace;
  for (std::uint32_t E = 0; E < Entries; ++E) {
    // With 3 spaces of 2 tokens, entry 4 is number 2 of space 1 when interleaved, but number 1 of
    // space 2 when grouped.
    const std::uint32_t Space = Interleaved ? E % Spaces : E / PerSpace;
    const std::uint32_t Number = (Interleaved ? E / Spaces : E % PerSpace) + 1;
    B.Map(B.Data8(0x5A), static_cast<std::uint16_t>(Space), Number);
  }
  Setup From;
  From.Image = BuildOrStop(B, "token space");
  return From;
}

VariableDatabase MakeVariableDatabase() {
  ImageBuilder B;
  const Guid Vendor = SpaceGuidBytes(0x77);
  B.Variable(Vendor, "MemorySpeed", 0, 4, Le(VariableDatabase::kDefault, 4));
  B.Variable(Vendor, "Absent", 0, 4, Le(VariableDatabase::kDefault, 4));
  B.Data32(VariableDatabase::kDataValue);
  VariableDatabase Db;
  Db.From.Image = BuildOrStop(B, "variable");
  // Every read takes a pool buffer that is never given back; 4 MiB holds
  // far more reads than the longest batch makes.
  Db.From.Options.PoolCapacity = 4u << 20;
  const EFI_GUID VendorGuid = Vendor.ToEfi();
  // The GUID is captured by value because the hook runs inside Start, after this function has
  // returned, and again for each new session.
  Db.From.BeforeStart = [VendorGuid](sim::Foundation &F) {
    const Bytes Stored = Le(VariableDatabase::kStored, 4);
    F.Variables().Set(VendorGuid, "MemorySpeed", Stored);
  };
  return Db;
}

}  // namespace cfgdb::bench
