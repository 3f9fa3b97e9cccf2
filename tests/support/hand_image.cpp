/*
 * Fills a buffer with a position-dependent pattern, then lays fields over it through setters that
 * return the image, so calls chain. A setter whose value would not fit whole writes nothing and
 * never resizes the buffer.
 */
#include "hand_image.h"

#include <cfgdb_format/le_bytes.h>

namespace cfgdb::test {

HandImage::HandImage(std::size_t Size) : Bytes_(Size) {
  for (std::size_t Offset = 0; Offset < Size; ++Offset) {
    Bytes_[Offset] = PatternAt(Offset);
  }
  // A buffer shorter than the header keeps the pattern in every byte.
  if (Size >= sizeof(CONFIG_DATABASE_HEADER)) {
    ImageLength(static_cast<std::uint32_t>(Size)).ZeroInitLength(0).TokenCount(0);
  }
}

HandImage &HandImage::U8(std::size_t Offset, std::uint8_t Value) {
  if (Offset + 1 <= Bytes_.size()) {
    Bytes_[Offset] = Value;
  }
  return *this;
}

HandImage &HandImage::U16(std::size_t Offset, std::uint16_t Value) {
  if (Offset + 2 <= Bytes_.size()) {
    WriteU16(&Bytes_[Offset], Value);
  }
  return *this;
}

HandImage &HandImage::U32(std::size_t Offset, std::uint32_t Value) {
  if (Offset + 4 <= Bytes_.size()) {
    WriteU32(&Bytes_[Offset], Value);
  }
  return *this;
}

}  // namespace cfgdb::test
