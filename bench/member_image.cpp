/*
 * Builds the image for the member probes: five tokens reachable only by local number, then five
 * equal ones mapped into one space. A failed build ends the process.
 */
#include "member_image.h"

#include <cstdio>
#include <cstdlib>

#include "images.h"
#include "imagebuilder/image_builder.h"

namespace cfgdb::bench {

MemberDatabase MakeMemberDatabase() {
  using image::Bytes;
  image::ImageBuilder B;
  B.AddGuid(*image::Guid::Parse("B0000000-5EED-4B3C-9D2E-C0F1A2B3C4D5"));  // SpaceGuid(0)
  const auto AddFive = [&B] {
    return std::vector{B.Data8(0x81), B.Data16(0x8216), B.Data32(0x83323232), B.Data64(0x8464646464646464),
                       B.Buffer(Bytes(MemberDatabase::kBufferBytes, 0x85), MemberDatabase::kBufferBytes)};
  };
  // These five must come first and in this order, so that they become local tokens 1 to 5,
  // matching k8 to kBuffer.
  AddFive();
  std::uint32_t Number = 1;
  for (const auto Token : AddFive()) B.Map(Token, 0, Number++);
  auto Built = B.Build();
  if (Built.IsError()) {
    std::fprintf(stderr, "cfgdb_bench: the member image does not build: %s\n", Built.GetError().Message.c_str());
    std::exit(2);
  }
  MemberDatabase Db;
  Db.From.Image = std::move(Built.Value().Bytes);
  Db.Space = SpaceGuid(0);
  return Db;
}

}  // namespace cfgdb::bench
