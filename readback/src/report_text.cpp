// The inspect table: one block per token, then the GUIDs, the header and
// the violations, all from the report document.
#include <cfgdb_imagecheck/image_view.h>
#include <fmt/format.h>

#include "cfgdb_readback/report.h"

namespace cfgdb::readback {
namespace {

using Json = nlohmann::ordered_json;

// Joins the token's external numbers with blanks, as in Alpha:0x1 Beta:0x2, using the GUID text
// where a space has no name. The dash for no spaces keeps the column from looking blank.
std::string Spaces(const Json &Token) {
  std::string Text;
  for (const Json &Each : Token["spaces"]) {
    const std::string Space =
        Each.contains("space") ? Each["space"].get<std::string>() : Each["guid"].get<std::string>();
    Text += fmt::format("{}{}:0x{:x}", Text.empty() ? "" : " ", Space, Each["number"].get<std::uint32_t>());
  }
  return Text.empty() ? "-" : Text;
}

// The max_size key is present only when a maximum was decoded, so its absence selects the datum
// size: 4 for a four-byte value, max 16 for a buffer of up to 16 bytes.
std::string Sizes(const Json &Token) {
  if (!Token.contains("max_size")) {
    return fmt::format("{}", Token["datum_size"].get<std::uint32_t>());
  }
  return fmt::format("max {}", Token["max_size"].get<std::uint32_t>());
}

// Prefixes appear only for keys the element has: SKU 2 with a current size of 5 gives "sku 2: [5]
// " before the value.
std::string ElementText(const Json &Element) {
  std::string Text;
  if (Element.contains("sku")) {
    Text += fmt::format("sku {}: ", Element["sku"].get<unsigned>());
  }
  if (Element.contains("current_size")) {
    Text += fmt::format("[{}] ", Element["current_size"].get<unsigned>());
  }
  return Text + ValueText(Element["value"]);
}

}  // namespace

// A value object carries no type tag; its form is told by which key it has, so the order of these
// tests matters. It calls itself for values nested under in_dump and default.
std::string ValueText(const Json &Value) {
  // Must come first: a variable whose head could not be read has both unreadable and default but
  // no variable or vendor key, and operator[] on a const Json must not be given a missing key.
  if (Value.contains("unreadable")) {
    return "unreadable: " + Value["unreadable"].get<std::string>();
  }
  if (Value.contains("address")) {
    // A memory dump that holds the address shows the value there too.
    return "at " + Value["address"].get<std::string>() +
           (Value.contains("in_dump") ? ", in the dump " + ValueText(Value["in_dump"]) : std::string());
  }
  if (Value.contains("default")) {
    // The variable's name or vendor may lie outside the database: "?" and the index then.
    const Json &Name = Value["variable"];
    const Json &Guid = Value["vendor"];
    std::string Vendor =
        Guid.is_string() ? Guid.get<std::string>() : fmt::format("guid #{}", Value["vendor_index"].get<unsigned>());
    // A known space name replaces the GUID text or index chosen above.
    if (Value.contains("vendor_name")) {
      Vendor = Value["vendor_name"].get<std::string>();
    }
    return fmt::format("variable {} {} +{}, default {}", Vendor, Name.is_string() ? Name.get<std::string>() : "?",
                       Value["value_offset"].get<unsigned>(), ValueText(Value["default"]));
  }
  // The hex text already has the width of the type, so a one-byte 10 prints as 0x0a (10).
  if (Value.contains("integer")) {
    return fmt::format("{} ({})", Value["hex"].get<std::string>(), Value["integer"].get<std::uint64_t>());
  }
  // Text forms are tested before the raw bytes because Reader::Area stores them beside the bytes,
  // not in their place.
  if (Value.contains("ascii")) {
    return fmt::format("\"{}\"", Value["ascii"].get<std::string>());
  }
  if (Value.contains("utf16")) {
    return fmt::format("L\"{}\"", Value["utf16"].get<std::string>());
  }
  // A buffer of current size 0 has an empty bytes string, and a missing key is treated the same
  // way.
  const std::string Bytes = Value.value("bytes", std::string());
  return Bytes.empty() ? "(empty)" : Bytes;
}

// Renders the finished report without touching the image. Keys that may be absent are asked for
// with contains or value; those read with operator[] must be there, so a new kind of report has to
// supply them.
std::string ReportText(const Json &Report) {
  std::string Out;
  if (!Report.contains("header")) {
    const std::size_t Bytes = Report["image_bytes"].get<std::size_t>();
    // The verb follows the count, so one byte holds and two bytes hold.
    Out += fmt::format("{}: {} {} no database header\n", Report["image"].get<std::string>(), check::CountOfBytes(Bytes),
                       Bytes == 1 ? "holds" : "hold");
  } else {
    const Json &Header = Report["header"];
    Out += fmt::format("{}: {} tokens ({} external), {} GUIDs, current SKU {}{}\n", Report["image"].get<std::string>(),
                       Header["token_count"].get<unsigned>(), Header["external_token_count"].get<unsigned>(),
                       Header["space_guid_count"].get<unsigned>(), Header["current_sku"].get<unsigned>(),
                       Report.contains("sku") ? fmt::format(", values for SKU {}", Report["sku"].get<unsigned>()) : "");
    // These column widths repeat those of Lead below and have to change together with them, or the
    // headings no longer stand over their columns.
    Out += fmt::format("{:>5}  {:<16} {:<18} {:<20} {:<8} {}\n", "token", "name", "spaces", "kind", "size", "value");
    if (Report["tokens"].empty() && Header["token_count"].get<unsigned>() != 0) {
      Out += "       tokens and tables not read: the module would not start on this image (see check)\n";
    }
    for (const Json &Token : Report["tokens"]) {
      const std::string Kind =
          fmt::format("{}{} {}", Token["kind"].get<std::string>(), Token["sku_enabled"].get<bool>() ? "+sku" : "",
                      Token["type"].get<std::string>());
      const std::string Lead = fmt::format("{:>5}  {:<16} {:<18} {:<20} {:<8} ", Token["number"].get<unsigned>(),
                                           Token.value("name", std::string("-")), Spaces(Token), Kind, Sizes(Token));
      // Measured from the finished Lead, so continuation lines still align when a long name or
      // space list has pushed the value column to the right.
      const std::string Blank(Lead.size(), ' ');
      bool First = true;
      // Only the first element's line carries the token's columns. If the loop never ran, First is
      // still true and the token gets its line with "no value" below.
      for (const Json &Element : Token["elements"]) {
        Out += (First ? Lead : Blank) + ElementText(Element) + "\n";
        First = false;
      }
      if (First) {
        Out += Lead + "no value\n";
      }
      // A report of live memory lists the token's non-empty callback slots.
      for (const Json &Slot : Token.value("callbacks", Json::array())) {
        Out += Blank + fmt::format("callback slot {}: {}{}\n", Slot["slot"].get<unsigned>(),
                                   Slot["address"].get<std::string>(),
                                   Slot.contains("symbol") ? " (" + Slot["symbol"].get<std::string>() + ")" : "");
      }
      // These come from decoding this one token, while the list at the end comes from the check of
      // the whole image, so a fault may be shown in both places.
      for (const Json &Violation : Token["violations"]) {
        Out += Blank + "! error: " + Violation.get<std::string>() + "\n";
      }
      for (const Json &Warning : Token.value("warnings", Json::array())) {
        Out += Blank + "~ warning: " + Warning.get<std::string>() + "\n";
      }
    }
    if (Report.contains("cut")) {
      Out +=
          fmt::format("       ... {} more tokens left out: the report would pass the {}-byte output limit\n",
                      Report["cut"]["tokens_left_out"].get<std::size_t>(), Report["cut"]["limit"].get<std::size_t>());
    }
    Out += "guids:\n";
    for (const Json &Guid : Report["guids"]) {
      Out += fmt::format("  {:>3}  {}{}\n", Guid["index"].get<unsigned>(), Guid["guid"].get<std::string>(),
                         Guid.contains("name") ? " " + Guid["name"].get<std::string>() : "");
    }
    Out += fmt::format(
        "header: ImageLength {} ZeroInitLength {} TokenCount {} ExternalTokenCount {} SpaceGuidCount {} "
        "CurrentSkuId {}\n",
        Header["image_length"].get<unsigned>(), Header["zero_init_length"].get<unsigned>(),
        Header["token_count"].get<unsigned>(), Header["external_token_count"].get<unsigned>(),
        Header["space_guid_count"].get<unsigned>(), Header["current_sku"].get<unsigned>());
    Out += fmt::format(
        "tables: token_table 0x{:x} external_map 0x{:x} guid_table 0x{:x} size_table 0x{:x} string_pool 0x{:x}\n",
        Header["token_table_offset"].get<unsigned>(), Header["external_map_offset"].get<unsigned>(),
        Header["space_guid_table_offset"].get<unsigned>(), Header["size_table_offset"].get<unsigned>(),
        Header["string_pool_offset"].get<unsigned>());
    Out += fmt::format("zero tail: {} at 0x{:x}\n", check::CountOfBytes(Report["zero_tail"]["length"].get<unsigned>()),
                       Report["zero_tail"]["offset"].get<unsigned>());
  }
  // Outside the header branch, so an image without a header also gets its check result.
  const Json &Violations = Report["violations"];
  const Json Warnings = Report.value("warnings", Json::array());
  // "sound" needs both lists empty; warnings alone give "valid". With errors, both counts are
  // printed even when there are no warnings, as in "1 error, 0 warnings".
  if (Violations.empty()) {
    Out += Warnings.empty()
               ? std::string("check: sound\n")
               : fmt::format("check: valid, {} warning{}\n", Warnings.size(), Warnings.size() == 1 ? "" : "s");
  } else {
    Out += fmt::format("check: {} error{}, {} warning{}\n", Violations.size(), Violations.size() == 1 ? "" : "s",
                       Warnings.size(), Warnings.size() == 1 ? "" : "s");
  }
  for (const Json &Each : Violations) {
    Out += "  error: " + Each.get<std::string>() + "\n";
  }
  for (const Json &Each : Warnings) {
    Out += "  warning: " + Each.get<std::string>() + "\n";
  }
  return Out;
}

}  // namespace cfgdb::readback
