/*
 * Splits a board's database into labelled byte regions and draws them as an SVG grid of 32 bytes
 * per row. BoardRegions adds the header, pool, zero tail and tables first, then walks the tokens
 * for their heads, lists and values. ByteMapSvg cuts each of those regions into one rectangle per
 * row it touches. Both limit the database to the same end, so a region never passes the last row
 * drawn. Where regions overlap, SVG paints the later one on top, so the order of adding matters.
 */
#include "cfgdb_readback/byte_map.h"

#include <cfgdb/config_database.h>
#include <cfgdb_imagecheck/check_image.h>
#include <fmt/format.h>

#include <set>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <algorithm>

#include "image_reads.h"

namespace cfgdb::readback {
namespace {

using check::ImageView;

// Sizes are in pixels: a full row is 32 * 20 = 640 wide, to the right of a 60-pixel margin for the
// row offsets.
constexpr unsigned kBytesPerRow = 32;
constexpr unsigned kByteWidth = 20;
constexpr unsigned kRowHeight = 18;
constexpr unsigned kMargin = 60;

// A path or token name may hold characters that XML reserves. Working one character at a time
// means an entity just written is not escaped again.
std::string Escaped(const std::string &Text) {
  std::string Out;
  for (const char Each : Text) {
    switch (Each) {
      case '<':
        Out += "&lt;";
        break;
      case '>':
        Out += "&gt;";
        break;
      case '&':
        Out += "&amp;";
        break;
      case '"':
        Out += "&quot;";
        break;
      default:
        Out += Each;
    }
  }
  return Out;
}

// "value" has no line of its own: it takes the last colour, as would a category not listed here.
const char *Fill(const std::string &Category) {
  if (Category == "header") return "#9ecae1";
  if (Category == "table") return "#a1d99b";
  if (Category == "pool") return "#fdd0a2";
  if (Category == "zero") return "#d9d9d9";
  if (Category == "head") return "#dadaeb";
  return "#fc9272";
}

}  // namespace

std::vector<Region> BoardRegions(const Board &Read) {
  const ImageView View(Read.Image);
  std::vector<Region> Regions;
  if (!View.HasHeader()) {
    return Regions;
  }
  // No more than one HOB holds is drawn.
  const std::uint64_t End = std::min<std::uint64_t>(View.DatabaseLength(), GUID_HOB_MAX_DATA_LENGTH);
  // An area that tokens share is drawn once, labelled by the first of them,
  // so the map grows with the bytes, not with the tokens that share them.
  std::set<std::tuple<std::uint64_t, std::uint64_t, std::string_view>> Drawn;
  // Label is text, or a callable that makes it: a shared area's label is
  // then never made again.
  auto Add = [&](std::uint64_t Offset, std::uint64_t Length, const auto &Label, const char *Category) {
    // The range test has to precede the subtraction below, since End - Offset would wrap for an
    // offset past End. The insert stands last, so empty or outlying areas are never recorded.
    if (Length == 0 || Offset >= End ||
        !Drawn.insert(std::make_tuple(Offset, Length, std::string_view(Category))).second) {
      return;
    }
    std::string Text;
    // The choice is made at compile time because text cannot be called and a lambda cannot be
    // assigned to a string.
    if constexpr (std::is_invocable_v<decltype(Label)>) {
      Text = Label();
    } else {
      Text = Label;
    }
    // With End 100, an area at 90 of 20 bytes is cut to 10.
    Regions.push_back({Offset, std::min(Length, End - Offset), std::move(Text), Category});
  };
  Add(0, sizeof(CONFIG_DATABASE_HEADER), "header", "header");
  // A pool offset at or past the image's end leaves no pool to draw, and the subtraction would not
  // give a length.
  if (View.ImageLength() > View.StringPoolOffset()) {
    Add(View.StringPoolOffset(), View.ImageLength() - View.StringPoolOffset(), "string pool", "pool");
  }
  Add(View.ImageLength(), View.ZeroInitLength(), "zero tail", "zero");
  // With zero tokens the token and size tables have length 0, which Add drops, and neither token
  // loop runs.
  const std::uint32_t Tokens = ModuleWouldStart(View) ? View.TokenCount() : 0;
  Add(View.TokenTableOffset(), std::uint64_t{sizeof(TOKEN_DESCRIPTOR)} * Tokens, "token table", "table");
  Add(View.ExternalMapOffset(), std::uint64_t{sizeof(EXTERNAL_TOKEN_ENTRY)} * View.ExternalTokenCount(), "external map",
      "table");
  Add(View.SpaceGuidTableOffset(), std::uint64_t{sizeof(EFI_GUID)} * View.SpaceGuidCount(), "GUID table", "table");
  // The size table's extent is summed from the tokens' runs, up to the first token whose
  // descriptor cannot be had.
  std::uint64_t SizeEntries = 0;
  for (std::uint32_t Number = 1; Number <= Tokens && View.Descriptor(Number); ++Number) {
    SizeEntries += View.RunLength(Number);
  }
  Add(View.SizeTableOffset(), sizeof(SIZE_TABLE_ENTRY) * SizeEntries, "size table", "table");
  for (std::uint32_t Number = 1; Number <= Tokens && View.Descriptor(Number); ++Number) {
    const check::DecodedToken Token = View.Decode(Number);
    const std::string Name = Read.TokenName(Number).value_or(fmt::format("token {}", Number));
    if (Token.SkuHead) {
      Add(
          *Token.SkuHead, sizeof(SKU_VALUE_HEAD), [&] { return Name + " SKU head"; }, "head");
    }
    if (Token.SkuList) {
      // One byte stands ahead of the one-byte ids, so a list of 3 ids covers 4 bytes.
      Add(
          *Token.SkuList, 1 + Token.SkuIds.size(), [&] { return Name + " SKU list"; }, "head");
    }
    for (std::size_t Position = 0; Position < Token.Elements.size(); ++Position) {
      const check::DecodedElement &Element = Token.Elements[Position];
      // An element can lie beyond the ids that were read, so the position is checked before it
      // indexes SkuIds. Such an element gets no suffix.
      auto Which = [&] {
        return Token.SkuEnabled && Position < Token.SkuIds.size() ? fmt::format(" (sku {})", Token.SkuIds[Position])
                                                                  : std::string();
      };
      // A Data element has no head; for the other kinds the kind decides which head struct gives
      // the length.
      if (Token.Kind != check::ValueKind::Data) {
        const std::uint64_t Head = Token.Kind == check::ValueKind::String || Token.Kind == check::ValueKind::Fixed
                                       ? sizeof(STRING_VALUE_HEAD)
                                       : sizeof(VARIABLE_VALUE_HEAD);
        Add(
            Element.Element, Head, [&] { return Name + " head" + Which(); }, "head");
      }
      if (Element.Value) {
        Add(
            *Element.Value, Token.AreaSize, [&] { return Name + Which(); }, "value");
      }
      if (Element.Variable && Element.Variable->NameText) {
        // Two bytes per character and a two-byte terminator: a name of 5 characters covers 12
        // bytes.
        Add(
            Element.Variable->Name, 2 * (Element.Variable->NameText->size() + 1),
            [&] { return Name + " variable name" + Which(); }, "head");
      }
    }
  }
  return Regions;
}

std::string ByteMapSvg(const Board &Read) {
  const ImageView View(Read.Image);
  const std::vector<Region> Regions = BoardRegions(Read);
  const std::uint64_t Length =
      View.HasHeader() ? std::min<std::uint64_t>(View.DatabaseLength(), GUID_HOB_MAX_DATA_LENGTH) : 0;
  // Rounds up so that a partly filled last row is drawn: 100 bytes take (100 + 31) / 32 = 4 rows.
  const std::uint64_t Rows = (Length + kBytesPerRow - 1) / kBytesPerRow;
  const unsigned Width = kMargin + kBytesPerRow * kByteWidth + 10;
  const std::uint64_t Height = Rows * kRowHeight + 30;
  std::string Out = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" font-family=\"monospace\" "
      "font-size=\"9\">\n<title>{}: {} database bytes, {} per row</title>\n",
      Width, Height, Escaped(Read.Path), Length, kBytesPerRow);
  Out += fmt::format("<text x=\"4\" y=\"14\" font-size=\"11\">{}: {} image bytes + {} zero bytes</text>\n",
                     Escaped(Read.Path), View.ImageLength(), View.ZeroInitLength());
  for (std::uint64_t Row = 0; Row < Rows; ++Row) {
    // Row 2 is labelled 000040, the offset of its first byte.
    Out += fmt::format("<text x=\"4\" y=\"{}\">{:06x}</text>\n", 30 + Row * kRowHeight + 12, Row * kBytesPerRow);
  }
  for (const Region &Each : Regions) {
    // The range shown includes its last byte. Length is at least 1 because Add drops empty areas.
    Out += fmt::format("<g><title>{} 0x{:x}-0x{:x} ({} bytes)</title>\n", Escaped(Each.Label), Each.Offset,
                       Each.Offset + Each.Length - 1, Each.Length);
    for (std::uint64_t At = Each.Offset; At < Each.Offset + Each.Length;) {
      const std::uint64_t Row = At / kBytesPerRow;
      const std::uint64_t Column = At % kBytesPerRow;
      // A run ends at the row's edge or the region's end. A region at 40 of 50 bytes gives 24
      // bytes in row 1 from column 8, then 26 in row 2. A run is never 0, so the loop ends.
      const std::uint64_t Run = std::min<std::uint64_t>(kBytesPerRow - Column, Each.Offset + Each.Length - At);
      Out += fmt::format(
          "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\" stroke=\"#555\" stroke-width=\"0.5\"/>\n",
          kMargin + Column * kByteWidth, 30 + Row * kRowHeight, Run * kByteWidth, kRowHeight - 2, Fill(Each.Category));
      At += Run;
    }
    const std::uint64_t Row = Each.Offset / kBytesPerRow;
    const std::uint64_t Column = Each.Offset % kBytesPerRow;
    // The label is written once, at the region's first byte, and after the rectangles so that they
    // do not cover it.
    Out += fmt::format("<text x=\"{}\" y=\"{}\">{}</text></g>\n", kMargin + Column * kByteWidth + 2,
                       30 + Row * kRowHeight + 11, Escaped(Each.Label));
  }
  return Out + "</svg>\n";
}

}  // namespace cfgdb::readback
