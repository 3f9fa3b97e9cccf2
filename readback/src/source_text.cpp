// `inspect --toml`: the source of a board, proven by compiling it again:
// the readable one first, then under the opt-in of odd images, with header
// overrides, and at last word by word.
#include "cfgdb_readback/source_text.h"

#include <cfgdb/config_database.h>
#include <cfgdb_format/database_format.h>
#include <cfgdb_format/le_bytes.h>
#include <cfgdb_imagecheck/check_image.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image_reads.h"
#include "source_writer.h"
#include <set>

namespace cfgdb::readback {
namespace {

using check::ImageView;

// Bytes as the hex text of a source field.
std::string HexText(const std::uint8_t *From, std::size_t Length) {
  std::string Text;
  Text.reserve(3 * Length);
  for (std::size_t Index = 0; Index < Length; ++Index) {
    Text += fmt::format("{}{:02x}", Index == 0 ? "" : " ", From[Index]);
  }
  return Text;
}

// The file_tail field for the bytes of Image from From on; none when there are none.
std::string FileTail(const Bytes &Image, std::size_t From) {
  return From < Image.size() ? "file_tail = \"" + HexText(Image.data() + From, Image.size() - From) + "\"\n"
                             : std::string();
}

// The header fields, as the source's override names, with their offsets and widths.
struct HeaderField {
  const char *Name;
  std::size_t Offset, Width;
};
constexpr HeaderField kOverrides[] = {
    {"image_length", offsetof(CONFIG_DATABASE_HEADER, ImageLength), 4},
    {"token_table_offset", offsetof(CONFIG_DATABASE_HEADER, TokenTableOffset), 4},
    {"external_map_offset", offsetof(CONFIG_DATABASE_HEADER, ExternalMapOffset), 4},
    {"space_guid_table_offset", offsetof(CONFIG_DATABASE_HEADER, SpaceGuidTableOffset), 4},
    {"string_pool_offset", offsetof(CONFIG_DATABASE_HEADER, StringPoolOffset), 4},
    {"size_table_offset", offsetof(CONFIG_DATABASE_HEADER, SizeTableOffset), 4},
    {"token_count", offsetof(CONFIG_DATABASE_HEADER, TokenCount), 2},
    {"external_token_count", offsetof(CONFIG_DATABASE_HEADER, ExternalTokenCount), 2},
    {"space_guid_count", offsetof(CONFIG_DATABASE_HEADER, SpaceGuidCount), 2},
};

std::uint32_t HeaderNumber(const Bytes &Image, const HeaderField &Field) {
  if (Image.size() < sizeof(CONFIG_DATABASE_HEADER)) {
    return 0;
  }
  return Field.Width == 4 ? ReadU32(Image.data() + Field.Offset) : ReadU16(Image.data() + Field.Offset);
}

// The comment that opens a source under the opt-in, saying why it needs it.
// Every warning is named; errors up to ten.
std::string OddNote(const std::vector<check::Violation> &Found, std::string_view Layout) {
  const std::size_t Errors = check::CountOf(Found, check::Severity::Error);
  const std::size_t Warnings = Found.size() - Errors;
  if (Found.empty()) {
    return fmt::format(
        "# The image breaks the layout the image compiler keeps ({}), so this source\n"
        "# needs [test] allow_odd = true: it builds the image's exact bytes, which the\n"
        "# module serves as it serves the image.\n",
        Layout);
  }
  std::string Note;
  if (Errors == 0) {
    Note = fmt::format(
        "# The image is valid, but cfgdb check warns {} time{} about it, and the image\n"
        "# compiler never writes such a layout, so this source needs [test] allow_odd = true.\n"
        "# It builds the image's exact bytes, which the module serves as it serves the image:\n",
        Warnings, Warnings == 1 ? "" : "s");
  } else {
    Note = fmt::format(
        "# The image breaks the format: cfgdb check finds {} error{} ({} warning{}) in it, so\n"
        "# this source needs [test] allow_odd = true. It builds the image's exact bytes, which\n"
        "# the module meets as it meets the image, for every call:\n",
        Errors, Errors == 1 ? "" : "s", Warnings, Warnings == 1 ? "" : "s");
  }
  constexpr std::size_t kListedErrors = 10;
  std::size_t Listed = 0;
  for (const check::Violation &Each : Found) {
    if (Each.Level == check::Severity::Error && Listed++ >= kListedErrors) continue;
    Note += "#   " + check::FormatFinding(Each) + "\n";
  }
  if (Errors > kListedErrors) {
    Note += fmt::format("#   and {} more errors\n", Errors - kListedErrors);
  }
  return Note;
}

// The readable source under the opt-in, with an override for every header
// field that Built (what it compiles to without them) writes differently.
std::string WithOptIn(const std::string &Readable, const std::string &Note, const Bytes &Image, const Bytes *Built) {
  // The bytes after those that Built holds: a file longer than its image.
  std::string Overrides = Built && Built->size() < Image.size() ? FileTail(Image, Built->size()) : std::string();
  for (const HeaderField &Field : kOverrides) {
    const std::uint32_t Wanted = HeaderNumber(Image, Field);
    if (Built && Wanted != HeaderNumber(*Built, Field)) {
      Overrides += fmt::format("{} = 0x{:x}\n", Field.Name, Wanted);
    }
  }
  const std::size_t Header = Readable.find("[header]\n");
  if (Header == std::string::npos) {
    return Readable;
  }
  return Note + Readable.substr(0, Header) + "[test]\nallow_odd = true\n\n" + Readable.substr(Header, 9) + Overrides +
         Readable.substr(Header + 9);
}

constexpr std::size_t kHeaderSize = sizeof(CONFIG_DATABASE_HEADER);
// Where the compiler starts the token table unless told otherwise.
constexpr std::size_t kCompilerTableStart = 64;

// A source holds at most 65,535 tokens, one a word here.
constexpr std::size_t kMaxWords = 0xFFFF;

// The image word by word: the header's fields as overrides, the token table
// at byte 64, or at 63 right after the header when byte 63 is not 0, every
// whole 32-bit word from there on as the descriptor of a raw token
// with no size run, and the bytes after the last word as the file's tail.
ErrorOr<std::string> WordByWord(const Board &Read, const ImageView &View, const std::string &Note) {
  const Bytes &Image = Read.Image;
  if (Image.size() < kHeaderSize) {
    return Error{fmt::format("word by word: {} bytes hold no {}-byte header", Image.size(), kHeaderSize)};
  }
  // The token table starts at 64, where the compiler puts it, when byte 63
  // is 0 as the compiler writes it; otherwise right after the header.
  const std::size_t Start =
      Image.size() > kCompilerTableStart && Image[kHeaderSize] == 0 ? kCompilerTableStart : kHeaderSize;
  const std::size_t Words = std::min((Image.size() - Start) / 4, kMaxWords);
  std::string Out = Note + "# Read back from " + Read.Path + " by cfgdb inspect --toml, word by word.\n\n";
  Out += "[test]\nallow_odd = true\n\n[header]\n";
  Out += fmt::format("current_sku = {}\nzero_init_length = {}\n", View.CurrentSkuId(), View.ZeroInitLength());
  Out += "unused0 = \"" + HexText(Image.data() + offsetof(CONFIG_DATABASE_HEADER, Unused0), 20) + "\"\n";
  Out += "unused48 = \"" + HexText(Image.data() + offsetof(CONFIG_DATABASE_HEADER, Unused48), 8) + "\"\n";
  for (const HeaderField &Field : kOverrides) {
    Out += fmt::format("{} = 0x{:x}\n", Field.Name, HeaderNumber(Image, Field));
  }
  if (Start != kCompilerTableStart) {
    Out += fmt::format("first_table_offset = {}\n", Start);
  }
  Out += FileTail(Image, Start + 4 * Words);
  for (std::size_t Index = 0; Index < Words; ++Index) {
    const std::size_t At = Start + 4 * Index;
    Out += fmt::format("\n[[token]]\nname = \"word_{:x}\"\nkind = \"raw\"\ndescriptor = 0x{:08x}\nsize_run = []\n", At,
                       ReadU32(Image.data() + At));
  }
  return Out;
}

// Where Built first differs from Image, for the refusal.
std::string FirstDifference(const Bytes &Image, const Bytes &Built) {
  std::size_t First = 0;
  while (First < Built.size() && First < Image.size() && Built[First] == Image[First]) {
    ++First;
  }
  return fmt::format("a source would build {} bytes differing from the image's {} at offset 0x{:x}", Built.size(),
                     Image.size(), First);
}

// The readable source under the opt-in, as it is and then with header
// overrides; the first that compiles to Read's image, if either does. The
// first reason none does goes to Reason when it holds none yet.
std::optional<std::string> UnderOptIn(const Board &Read, const std::string &Readable,
                                      const std::vector<check::Violation> &Found, std::string &Reason) {
  const std::string Origin = Read.Path + " (read back)";
  const std::string Odd = WithOptIn(Readable, OddNote(Found, "fields only tests write"), Read.Image, nullptr);
  const ErrorOr<Board> OddBuilt = CompileBoard(Odd, Origin);
  if (OddBuilt.IsError()) {
    if (Reason.empty()) Reason = OddBuilt.GetError().Message;
    return std::nullopt;
  }
  if (OddBuilt.Value().Image == Read.Image) return Odd;
  if (Reason.empty()) Reason = FirstDifference(Read.Image, OddBuilt.Value().Image);
  const std::string Overridden =
      WithOptIn(Readable, OddNote(Found, "its header fields"), Read.Image, &OddBuilt.Value().Image);
  const ErrorOr<Board> Again = CompileBoard(Overridden, Origin);
  if (!Again.IsError() && Again.Value().Image == Read.Image) return Overridden;
  return std::nullopt;
}

// The bytes of the tables the compiler writes for View's board: a
// descriptor, map entry and GUID for every token, entry and GUID a source
// names, from where it starts the token table.
std::uint64_t CompilerTableBytes(const ImageView &View) {
  return kCompilerTableStart + std::uint64_t{sizeof(TOKEN_DESCRIPTOR)} * View.TokenCount() +
         std::uint64_t{sizeof(EXTERNAL_TOKEN_ENTRY)} * ExternalMap(View).size() +
         std::uint64_t{sizeof(GuidBytes)} * View.SpaceGuidCount();
}

// The readable source alone, under the compiler's rules, when the image is
// Sound and the source compiles to its bytes. Why there is no such source
// goes to Reason: none was written (Tables, the bytes of its tables, are
// more than the image holds, or the text grew too long) or it built other
// bytes; an image with findings leaves Reason empty.
std::optional<std::string> PlainSource(const Board &Read, const std::string &Readable, std::uint64_t Tables, bool Sound,
                                       std::string &Reason) {
  if (Readable.empty()) {
    Reason = Tables <= Read.Image.size()
                 ? fmt::format("a readable source would pass {} bytes", kMaxReadableBytes)
                 : fmt::format("its header counts tables of {} bytes, more than its {}", Tables, Read.Image.size());
    return std::nullopt;
  }
  if (!Sound) return std::nullopt;
  const ErrorOr<Board> Plain = CompileBoard(Readable, Read.Path + " (read back)");
  if (!Plain.IsError() && Plain.Value().Image == Read.Image) return Readable;
  Reason = Plain.IsError() ? Plain.GetError().Message : FirstDifference(Read.Image, Plain.Value().Image);
  return std::nullopt;
}

}  // namespace

ErrorOr<ImageSource> ImageSourceText(const Board &Read) {
  const ImageView View(Read.Image);
  const std::vector<check::Violation> Found = check::CheckImage(Read.Image);
  const std::size_t Errors = check::CountOf(Found, check::Severity::Error);
  const std::size_t Warnings = Found.size() - Errors;
  // A broken image whose header counts more than its bytes hold has no
  // readable source; it is not written.
  const std::uint64_t Tables = CompilerTableBytes(View);
  const std::string Readable = Tables <= Read.Image.size() ? ReadableSource(Read, View) : std::string();
  // A sound image first as the readable source, under the compiler's rules.
  std::string Reason;
  if (std::optional<std::string> Plain = PlainSource(Read, Readable, Tables, Found.empty(), Reason)) {
    return ImageSource{std::move(*Plain), 0};
  }
  // Then under the opt-in: the readable source, the same with header
  // overrides, and the image word by word. Each candidate is compiled and
  // kept only if it gives the image's bytes.
  if (!Readable.empty()) {
    if (std::optional<std::string> Odd = UnderOptIn(Read, Readable, Found, Reason)) {
      return ImageSource{std::move(*Odd), Errors, Warnings};
    }
  }
  const std::string WordNote = OddNote(Found, "tables of its own placement, or bytes it never writes");
  ErrorOr<std::string> Words = WordByWord(Read, View, WordNote);
  if (!Words.IsError()) {
    const ErrorOr<Board> Again = CompileBoard(Words.Value(), Read.Path + " (read back)");
    if (!Again.IsError() && Again.Value().Image == Read.Image) {
      return ImageSource{Words.ReleaseValue(), Errors, Warnings};
    }
  }
  const std::string WordReason = Words.IsError() ? Words.GetError().Message : "word by word: the copy differs";
  return Error{fmt::format("{}: the image uses layout the image compiler cannot express ({}; {})", Read.Path,
                           Reason.empty() ? "no readable source" : Reason, WordReason)};
}

}  // namespace cfgdb::readback
