// Lays out a database image: the header, the token table, the external map,
// the GUID table, SIZE_TABLE, the data area (values, heads, SKU lists) and
// the string pool, back to back, then the zero-filled tail.
#include "image_builder.h"
#include "build_steps.h"

#include <algorithm>
#include <map>
#include <set>

#include <cfgdb_format/le_bytes.h>
#include <fmt/format.h>

namespace cfgdb::image {

namespace {

// Field writes through the format library; a field that would leave the
// image is refused rather than written past its end.
std::uint8_t *FieldAt(Bytes &out, std::uint64_t offset, unsigned width) {
  static_cast<void>(out.at(offset + width - 1));
  return out.data() + offset;
}
void Put8(Bytes &out, std::uint64_t offset, std::uint64_t value) {
  WriteU8(FieldAt(out, offset, 1), static_cast<UINT8>(value));
}
void Put16(Bytes &out, std::uint64_t offset, std::uint64_t value) {
  WriteU16(FieldAt(out, offset, 2), static_cast<UINT16>(value));
}
void Put32(Bytes &out, std::uint64_t offset, std::uint64_t value) {
  WriteU32(FieldAt(out, offset, 4), static_cast<UINT32>(value));
}

void PutBytes(Bytes &out, std::uint32_t offset, const Bytes &bytes) {
  std::copy(bytes.begin(), bytes.end(), out.begin() + offset);
}

bool IsTypedWidth(unsigned width) { return width == 1 || width == 2 || width == 4 || width == 8; }

bool AllZero(const Bytes &bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

namespace {

std::string TokenLabel(const TokenDef &def, std::uint32_t id) {
  const std::string label =
      def.name.empty() ? fmt::format("token #{} (unnamed)", id + 1) : fmt::format("token \"{}\"", def.name);
  return def.origin.empty() ? label : def.origin + ": " + label;
}

}  // namespace

Token ImageBuilder::Add(TokenDef def) {
  for (const Element &element : def.elements) {
    if (element.vendor && !element.vendor_index) InternGuid(*element.vendor);
  }
  defs_.push_back(std::move(def));
  return Token{static_cast<std::uint32_t>(defs_.size() - 1)};
}

Token ImageBuilder::Data(unsigned width, std::uint64_t value, std::string name) {
  return Add(
      {.name = std::move(name), .kind = Kind::Data, .datum_size = width, .elements = {{.value = Le(value, width)}}});
}

Token ImageBuilder::Buffer(Bytes value, std::uint16_t max_size, std::string name) {
  return Add(
      {.name = std::move(name), .kind = Kind::Data, .max_size = max_size, .elements = {{.value = std::move(value)}}});
}

Token ImageBuilder::String(Bytes value, std::uint16_t max_size, std::string name) {
  return Add(
      {.name = std::move(name), .kind = Kind::String, .max_size = max_size, .elements = {{.value = std::move(value)}}});
}

Token ImageBuilder::Fixed(unsigned width, std::uint32_t address, std::uint16_t max_size, std::string name) {
  TokenDef def{.name = std::move(name), .kind = Kind::Fixed, .datum_size = width, .elements = {{.address = address}}};
  if (width == 0) def.max_size = max_size;
  return Add(std::move(def));
}

Token ImageBuilder::Variable(const Guid &vendor, std::string_view variable_name, std::uint16_t value_offset,
                             unsigned width, Bytes default_value, std::uint16_t max_size, std::string name) {
  TokenDef def{.name = std::move(name),
               .kind = Kind::Variable,
               .datum_size = width,
               .elements = {{.value = std::move(default_value),
                             .vendor = vendor,
                             .variable_name = Utf16String(variable_name),
                             .value_offset = value_offset}}};
  if (width == 0) def.max_size = max_size;
  return Add(std::move(def));
}

Token ImageBuilder::VariableString(const Guid &vendor, std::string_view variable_name, std::uint16_t value_offset,
                                   Bytes default_string, std::uint16_t max_size, std::string name) {
  return Add({.name = std::move(name),
              .kind = Kind::VariableString,
              .max_size = max_size,
              .elements = {{.value = std::move(default_string),
                            .vendor = vendor,
                            .variable_name = Utf16String(variable_name),
                            .value_offset = value_offset}}});
}

Token ImageBuilder::DataSku(unsigned width, std::vector<std::pair<std::uint8_t, std::uint64_t>> values,
                            std::string name) {
  TokenDef def{.name = std::move(name), .kind = Kind::Data, .datum_size = width, .sku = true};
  for (auto &[sku, value] : values) def.elements.push_back({.sku = sku, .value = Le(value, width)});
  return Add(std::move(def));
}

Token ImageBuilder::BufferSku(std::uint16_t max_size, std::vector<std::pair<std::uint8_t, Bytes>> values,
                              std::string name) {
  TokenDef def{.name = std::move(name), .kind = Kind::Data, .max_size = max_size, .sku = true};
  for (auto &[sku, value] : values) def.elements.push_back({.sku = sku, .value = std::move(value)});
  return Add(std::move(def));
}

Token ImageBuilder::StringSku(std::uint16_t max_size, std::vector<std::pair<std::uint8_t, Bytes>> values,
                              std::string name) {
  TokenDef def{.name = std::move(name), .kind = Kind::String, .max_size = max_size, .sku = true};
  for (auto &[sku, value] : values) def.elements.push_back({.sku = sku, .value = std::move(value)});
  return Add(std::move(def));
}

Token ImageBuilder::Raw(std::uint32_t descriptor, std::vector<std::uint16_t> size_run, std::string name) {
  TokenDef def{.name = std::move(name), .kind = Kind::Raw, .descriptor = descriptor};
  if (!size_run.empty()) def.size_run = std::move(size_run);
  return Add(std::move(def));
}

Token ImageBuilder::RawArea(std::uint32_t descriptor, Bytes area, std::vector<std::uint16_t> size_run,
                            std::string name) {
  TokenDef def{.name = std::move(name), .kind = Kind::Raw, .descriptor = descriptor, .raw_area = std::move(area)};
  if (!size_run.empty()) def.size_run = std::move(size_run);
  return Add(std::move(def));
}

std::uint16_t ImageBuilder::AddGuid(const Guid &guid, std::string name, std::string origin) {
  guids_.push_back(guid);
  guid_sources_.push_back({std::move(name), std::move(origin)});
  return static_cast<std::uint16_t>(guids_.size() - 1);
}

std::uint16_t ImageBuilder::InternGuid(const Guid &guid) {
  const auto found = std::find(guids_.begin(), guids_.end(), guid);
  if (found != guids_.end()) return static_cast<std::uint16_t>(found - guids_.begin());
  return AddGuid(guid);
}

void ImageBuilder::Map(Token token, const Guid &space, std::uint32_t external_number, std::string origin) {
  Map(token, InternGuid(space), external_number, std::move(origin));
}

void ImageBuilder::Map(Token token, std::uint16_t space_index, std::uint32_t external_number, std::string origin) {
  map_.push_back({.token = token, .space_index = space_index, .number = external_number, .origin = std::move(origin)});
}

void ImageBuilder::MapRaw(std::uint16_t local_token, std::uint16_t space_index, std::uint32_t external_number) {
  map_.push_back({.local = local_token, .space_index = space_index, .number = external_number});
}

ErrorOr<Image> ImageBuilder::Build() const {
  const Plan plan = CFGDB_TRY(PlanTokens());
  Placement placement = CFGDB_TRY(Place(plan));
  Image image = CFGDB_TRY(Emit(plan, std::move(placement)));
  image.warnings = plan.warnings;
  if (!allow_odd_) CFGDB_TRY(CheckBuilt(plan, image));
  return image;
}

// Plan: checks every token and completes it with its defaults, in number
// order, and gathers the GUID table.
ErrorOr<ImageBuilder::Plan> ImageBuilder::PlanTokens() const {
  // Names are how the map, the TOML source and the layout listing refer to tokens.
  std::set<std::string> names;
  for (const TokenDef &def : defs_) {
    if (!def.name.empty() && !names.insert(def.name).second) {
      return Error{TokenLabel(def, static_cast<std::uint32_t>(&def - defs_.data())) + " is defined twice"};
    }
  }

  std::vector<bool> external(defs_.size());
  for (std::size_t i = 0; i < defs_.size(); ++i) external[i] = defs_[i].external;
  for (const MapEntry &entry : map_) {
    if (!entry.token) continue;
    if (entry.token->id >= defs_.size()) return Error{"external map entry names a token of another builder"};
    external[entry.token->id] = true;
  }

  // Plain local tokens take 1..L in the order they were added; the external
  // ones follow, also in the order they were added.
  std::vector<std::uint32_t> order;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint32_t i = 0; i < defs_.size(); ++i) {
      if (external[i] == (pass == 1)) order.push_back(i);
    }
  }
  if (!allow_odd_) {
    CFGDB_TRY(CheckGuids());
    CFGDB_TRY(CheckMap(external));
  }
  const std::uint32_t external_count = static_cast<std::uint32_t>(std::count(external.begin(), external.end(), true));
  if (!header_.external_token_count && map_.size() != external_count) {
    return Error{fmt::format(
        "the external map has {} entries but {} tokens are external; ExternalTokenCount must equal the number of "
        "external tokens for the plain local tokens to be 1..L",
        map_.size(), external_count)};
  }

  std::vector<Guid> guids = guids_;
  auto intern = [&guids](const Guid &guid) {
    const auto found = std::find(guids.begin(), guids.end(), guid);
    if (found != guids.end()) return static_cast<std::uint16_t>(found - guids.begin());
    guids.push_back(guid);
    return static_cast<std::uint16_t>(guids.size() - 1);
  };

  // Check and complete every token in number order.
  std::vector<Planned> planned;
  for (std::uint32_t id : order) {
    const TokenDef &def = defs_[id];
    const std::string label = TokenLabel(def, id);
    Planned p;
    p.def = &def;
    p.id = id;
    p.external = external[id];
    p.elements = def.elements;
    if (def.kind == Kind::Raw) {
      p.descriptor_bits = def.descriptor;
    } else {
      if (!def.sku && p.elements.size() > 1) {
        return Error{
            fmt::format("{}: {} values given, but a token without the SKU flag has one", label, p.elements.size())};
      }
      if (!def.sku && p.elements.empty()) p.elements.emplace_back();
      const bool string_kind = def.kind == Kind::String || def.kind == Kind::VariableString;
      if (string_kind && def.datum_size != 0) {
        return Error{fmt::format("{}: {} tokens are always buffers", label, KindName(def.kind))};
      }
      p.buffer = def.datum_size == 0;
      if (!p.buffer && !IsTypedWidth(def.datum_size)) {
        return Error{fmt::format("{}: datum size {} is not 1, 2, 4 or 8 (use datum_size_bits for odd descriptors)",
                                 label, def.datum_size)};
      }
      if (!p.buffer && def.max_size) {
        return Error{fmt::format("{}: a typed token has no maximum size", label)};
      }
      if (p.buffer) {
        std::size_t longest = 0;
        for (const Element &element : p.elements) longest = std::max(longest, element.value.size());
        if (!def.max_size && longest > 0xFFFF) {
          return Error{
              fmt::format("{}: a value of {} bytes exceeds the 65535 bytes a buffer can hold", label, longest)};
        }
        p.area = def.max_size.value_or(static_cast<std::uint16_t>(longest));
      } else {
        p.area = def.datum_size;
      }
      for (const Element &element : p.elements) {
        if (def.kind != Kind::Fixed && element.value.size() > p.area) {
          return Error{fmt::format("{}: value of {} bytes does not fit its area of {} bytes", label,
                                   element.value.size(), p.area)};
        }
        if (element.current_size && *element.current_size > p.area && def.kind != Kind::Fixed) {
          return Error{fmt::format("{}: current size {} exceeds the maximum {}", label, *element.current_size, p.area)};
        }
      }
      if (def.zero_tail) {
        if (def.kind != Kind::Data && def.kind != Kind::Variable) {
          return Error{fmt::format("{}: only data and variable values can lie in the zero tail", label)};
        }
        for (const Element &element : p.elements) {
          if (!AllZero(element.value)) {
            return Error{fmt::format("{}: its value lies in the zero tail, which holds only zeros", label)};
          }
        }
      }
      if (def.kind == Kind::Variable || def.kind == Kind::VariableString) {
        for (const Element &element : p.elements) {
          if (element.vendor_index) {
            p.vendor_index.push_back(*element.vendor_index);
          } else if (element.vendor) {
            p.vendor_index.push_back(intern(*element.vendor));
          } else {
            return Error{fmt::format("{}: a variable-backed value needs a vendor GUID", label)};
          }
        }
      }
      const unsigned datum_bits = def.datum_size_bits.value_or(def.datum_size);
      if (datum_bits > 15) return Error{fmt::format("{}: datum size {} does not fit 4 bits", label, datum_bits)};
      p.descriptor_bits =
          static_cast<std::uint32_t>(def.kind) | datum_bits << TOKEN_SIZE_SHIFT | (def.sku ? TOKEN_FLAG_SKU : 0u);
    }
    p.descriptor_bits |= def.extra_bits;
    if (def.kind != Kind::Raw && def.kind_bits) {
      p.descriptor_bits = (p.descriptor_bits & ~TOKEN_KIND_MASK) | (*def.kind_bits & TOKEN_KIND_MASK);
    }

    // The run follows from the descriptor as it will be written, exactly as
    // the module's SizeTableSlot walks it.
    if (def.size_run) {
      p.run = *def.size_run;
      p.has_run = true;
    } else if ((p.descriptor_bits & TOKEN_SIZE_MASK) == 0) {
      p.has_run = true;
      const bool fixed_bit = (p.descriptor_bits & TOKEN_KIND_FIXED) != 0;
      const bool sku_bit = (p.descriptor_bits & TOKEN_FLAG_SKU) != 0;
      const bool layout_sku = def.kind != Kind::Raw && def.sku;
      auto current = [&](const Element &element) -> std::uint16_t {
        if (element.current_size) return *element.current_size;
        if (def.kind == Kind::Fixed || !p.buffer) return static_cast<std::uint16_t>(p.area);
        return static_cast<std::uint16_t>(element.value.size());
      };
      p.run.push_back(static_cast<std::uint16_t>(p.area));
      if (fixed_bit || !sku_bit) {
        p.run.push_back(p.elements.empty() ? 0 : current(p.elements[0]));
      } else if (layout_sku) {
        for (const Element &element : p.elements) p.run.push_back(current(element));
      } else {
        return Error{
            fmt::format("{}: its descriptor has the SKU flag but the token has no SKU list of its own; "
                        "give its size run",
                        label)};
      }
    }
    planned.push_back(std::move(p));
  }

  Plan plan{std::move(planned), std::move(guids), {}};
  if (!allow_odd_) CFGDB_TRY(CheckTokens(plan, plan.warnings));
  return plan;
}

// Place: where every table, value area, pool entry and zero-tail area lies.
ErrorOr<ImageBuilder::Placement> ImageBuilder::Place(const Plan &plan) const {
  const std::vector<Planned> &planned = plan.planned;
  const std::vector<Guid> &guids = plan.guids;
  Image image;
  image.token_count = static_cast<std::uint32_t>(planned.size());
  image.external_token_count = static_cast<std::uint32_t>(map_.size());
  image.guid_count = static_cast<std::uint32_t>(guids.size());
  image.number_of.resize(defs_.size());
  for (std::uint32_t n = 0; n < planned.size(); ++n) image.number_of[planned[n].id] = n + 1;

  std::uint32_t run_entries = 0;
  for (const Planned &p : planned) run_entries += static_cast<std::uint32_t>(p.run.size());

  image.token_table = header_.first_table_offset;
  image.external_map = image.token_table + sizeof(TOKEN_DESCRIPTOR) * image.token_count;
  image.guid_table = image.external_map + 8 * image.external_token_count;
  image.size_table = image.guid_table + 16 * image.guid_count;
  image.data_area = image.size_table + sizeof(SIZE_TABLE_ENTRY) * run_entries;

  // The pool is laid out first (its offsets are relative), then the data
  // area; the zero tail is placed once ImageLength is known. Both are counted
  // in 64 bits and refused below if they pass the 32-bit offsets, so that no
  // sum wraps into a short image that values are then written past.
  std::uint64_t pool_size = 0;
  std::vector<std::vector<PoolPlan>> pools(planned.size());
  // Bytes each token takes in the pool, the data area and the zero tail.
  std::vector<std::uint64_t> footprint(planned.size());
  for (std::size_t n = 0; n < planned.size(); ++n) {
    const Planned &p = planned[n];
    const Kind kind = p.def->kind;
    const std::uint64_t pool_before = pool_size;
    for (const Element &element : p.elements) {
      PoolPlan plan;
      if (kind == Kind::Variable || kind == Kind::VariableString) {
        plan.name = static_cast<std::uint32_t>(pool_size);
        pool_size += 2 * static_cast<std::uint32_t>(element.variable_name.size() + 1);
      }
      if (kind == Kind::String || kind == Kind::VariableString) {
        plan.area = static_cast<std::uint32_t>(pool_size);
        pool_size += p.area;
      }
      pools[n].push_back(plan);
    }
    footprint[n] = pool_size - pool_before;
  }

  // Data-area placement: `tail` areas are counted from ImageLength.
  std::uint64_t cursor = image.data_area, tail_cursor = 0;
  auto take = [&](std::uint64_t bytes, bool tail) {
    Spot spot{tail ? tail_cursor : cursor, tail};
    (tail ? tail_cursor : cursor) += bytes;
    return spot;
  };
  std::vector<TokenSpots> spots(planned.size());
  for (std::size_t n = 0; n < planned.size(); ++n) {
    const Planned &p = planned[n];
    const TokenDef &def = *p.def;
    TokenSpots &s = spots[n];
    const std::uint64_t before = cursor + tail_cursor;
    struct Tally {
      std::uint64_t &into;
      const std::uint64_t &cursor, &tail_cursor, before;
      ~Tally() { into += cursor + tail_cursor - before; }
    } tally{footprint[n], cursor, tail_cursor, before};
    s.elements.resize(p.elements.size());
    if (def.kind == Kind::Raw) {
      if (def.raw_area) s.raw = take(static_cast<std::uint32_t>(def.raw_area->size()), false);
      continue;
    }
    const bool tail = def.zero_tail;
    std::uint32_t stride = 0;
    switch (def.kind) {
      case Kind::Data:
        stride = p.area;
        break;
      case Kind::String:
        stride = SKU_STRIDE_STRING;
        break;
      case Kind::Fixed:
        stride = SKU_STRIDE_FIXED;
        break;
      default:
        stride = SKU_STRIDE_VARIABLE;
        break;
    }
    if (def.sku) {
      s.head = take(8, false);
      s.list = take(1 + static_cast<std::uint32_t>(p.elements.size()), false);
      const bool array_in_tail = tail && def.kind == Kind::Data;
      const Spot array = take(std::uint64_t{stride} * p.elements.size(), array_in_tail);
      for (std::size_t e = 0; e < p.elements.size(); ++e) {
        s.elements[e].element = {array.offset + std::uint64_t{stride} * e, array.tail};
      }
    } else {
      s.head = take(def.kind == Kind::Data ? p.area : stride, tail && def.kind == Kind::Data);
      s.elements[0].element = s.head;
    }
    for (ElementSpots &e : s.elements) {
      switch (def.kind) {
        case Kind::Data:
        case Kind::Fixed:
          e.value = e.element;
          break;
        case Kind::Variable:
          e.value = take(p.area, tail);
          break;
        case Kind::VariableString:
          e.default_head = take(4, false);
          break;
        default:
          break;
      }
    }
  }

  if (cursor + pool_size > 0xFFFFFFFFu || tail_cursor > 0xFFFFFFFFu - (cursor + pool_size)) {
    return Error{fmt::format("the image and its zero tail would take {:#x} bytes, more than 32-bit offsets reach",
                             cursor + pool_size + tail_cursor)};
  }
  image.string_pool = static_cast<std::uint32_t>(cursor);
  image.image_length = image.string_pool + static_cast<std::uint32_t>(pool_size);
  image.zero_init_length = std::max(header_.zero_init_length, static_cast<std::uint32_t>(tail_cursor));
  if (!allow_odd_) CFGDB_TRY(CheckHobLimits(plan, image, footprint));
  return Placement{std::move(image), std::move(pools), std::move(spots)};
}

// Emit: the bytes of every field at the places chosen, and the layout
// record of every token.
ErrorOr<Image> ImageBuilder::Emit(const Plan &plan, Placement placement) const {
  const std::vector<Planned> &planned = plan.planned;
  const std::vector<Guid> &guids = plan.guids;
  const std::vector<std::vector<PoolPlan>> &pools = placement.pools;
  const std::vector<TokenSpots> &spots = placement.spots;
  Image image = std::move(placement.image);
  auto at = [&image](const Spot &spot) {
    return static_cast<std::uint32_t>(spot.tail ? image.image_length + spot.offset : spot.offset);
  };

  Bytes &out = image.bytes;
  out.assign(image.image_length, 0);
  std::copy(header_.unused0.begin(), header_.unused0.end(), out.begin());
  std::copy(header_.unused48.begin(), header_.unused48.end(), out.begin() + offsetof(CONFIG_DATABASE_HEADER, Unused48));
  Put32(out, offsetof(CONFIG_DATABASE_HEADER, ImageLength), header_.image_length.value_or(image.image_length));
  Put32(out, offsetof(CONFIG_DATABASE_HEADER, ZeroInitLength), image.zero_init_length);
  Put32(out, offsetof(CONFIG_DATABASE_HEADER, TokenTableOffset),
        header_.token_table_offset.value_or(image.token_table));
  Put32(out, offsetof(CONFIG_DATABASE_HEADER, ExternalMapOffset),
        header_.external_map_offset.value_or(image.external_map));
  Put32(out, offsetof(CONFIG_DATABASE_HEADER, SpaceGuidTableOffset),
        header_.space_guid_table_offset.value_or(image.guid_table));
  Put32(out, offsetof(CONFIG_DATABASE_HEADER, StringPoolOffset),
        header_.string_pool_offset.value_or(image.string_pool));
  Put32(out, offsetof(CONFIG_DATABASE_HEADER, SizeTableOffset), header_.size_table_offset.value_or(image.size_table));
  Put16(out, offsetof(CONFIG_DATABASE_HEADER, TokenCount),
        header_.token_count.value_or(static_cast<std::uint16_t>(image.token_count)));
  Put16(out, offsetof(CONFIG_DATABASE_HEADER, ExternalTokenCount),
        header_.external_token_count.value_or(static_cast<std::uint16_t>(image.external_token_count)));
  Put16(out, offsetof(CONFIG_DATABASE_HEADER, SpaceGuidCount),
        header_.space_guid_count.value_or(static_cast<std::uint16_t>(image.guid_count)));
  Put8(out, offsetof(CONFIG_DATABASE_HEADER, CurrentSkuId), header_.current_sku);
  if (image.token_count > 0xFFFF || image.external_token_count > 0xFFFF || image.guid_count > 0xFFFF) {
    return Error{"more than 65535 tokens, map entries or GUIDs"};
  }

  for (std::size_t g = 0; g < guids.size(); ++g) {
    std::copy(guids[g].bytes.begin(), guids[g].bytes.end(), out.begin() + image.GuidEntry(g));
  }
  image.guids = guids;
  for (std::size_t g = 0; g < guids.size(); ++g) {
    image.guid_names.push_back(g < guid_sources_.size() ? guid_sources_[g].name : std::string());
  }
  for (std::size_t k = 0; k < map_.size(); ++k) {
    const MapEntry &entry = map_[k];
    const std::uint32_t local = entry.token ? image.number_of[entry.token->id] : entry.local;
    image.map.push_back({.external_number = entry.number, .local = local, .space_index = entry.space_index});
    Put32(out, image.MapEntry(k), entry.number);
    Put16(out, image.MapEntry(k) + offsetof(EXTERNAL_TOKEN_ENTRY, LocalToken), local);
    Put16(out, image.MapEntry(k) + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex), entry.space_index);
  }

  std::uint32_t run_start = 0;
  for (std::size_t n = 0; n < planned.size(); ++n) {
    const Planned &p = planned[n];
    const TokenDef &def = *p.def;
    const TokenSpots &s = spots[n];
    const std::string label = TokenLabel(def, p.id);
    TokenLayout layout;
    layout.name = def.name;
    layout.number = static_cast<std::uint32_t>(n + 1);
    layout.kind = def.kind;
    layout.sku = def.kind != Kind::Raw && def.sku;
    layout.external = p.external;
    layout.descriptor_offset = image.token_table + sizeof(TOKEN_DESCRIPTOR) * static_cast<std::uint32_t>(n);

    std::uint32_t descriptor = p.descriptor_bits;
    if (def.kind == Kind::Raw) {
      if (def.raw_area) {
        layout.head = at(s.raw);
        descriptor |= layout.head;
        PutBytes(out, layout.head, *def.raw_area);
      } else {
        layout.head = descriptor & TOKEN_OFFSET_MASK;
      }
    } else {
      layout.head = at(s.head);
      if ((layout.head & ~TOKEN_OFFSET_MASK) != 0) {
        return Error{fmt::format("{}: offset {:#x} does not fit a descriptor", label, layout.head)};
      }
      descriptor |= layout.head;
      if (layout.sku) {
        layout.sku_list = at(s.list);
        const std::uint32_t values = p.elements.empty() ? at(s.list) + 1 : at(s.elements[0].element);
        Put32(out, layout.head, values);
        Put32(out, layout.head + offsetof(SKU_VALUE_HEAD, SkuListOffset), *layout.sku_list);
        Put8(out, *layout.sku_list, p.elements.size());
        if (p.elements.size() > 255) return Error{fmt::format("{}: more than 255 SKU ids", label)};
      }
      for (std::size_t e = 0; e < p.elements.size(); ++e) {
        const Element &element = p.elements[e];
        const ElementSpots &es = s.elements[e];
        ElementLayout el;
        el.sku = element.sku;
        el.element = at(es.element);
        el.area_size = def.kind == Kind::Fixed ? 4 : p.area;
        if (layout.sku)
          Put8(out, *layout.sku_list + offsetof(SKU_ID_LIST, SkuIds) + static_cast<std::uint32_t>(e), element.sku);
        const PoolPlan &pool = pools[n][e];
        if (pool.name) {
          el.pool_name = *pool.name;
          std::uint32_t at_name = image.string_pool + *pool.name;
          for (char16_t unit : element.variable_name) {
            Put16(out, at_name, unit);
            at_name += 2;
          }
        }
        if (pool.area) el.pool = *pool.area;
        switch (def.kind) {
          case Kind::Data:
            el.value = el.element;
            if (!es.element.tail) PutBytes(out, el.value, element.value);
            break;
          case Kind::String:
            el.value = image.string_pool + *pool.area;
            Put32(out, el.element, *pool.area);
            PutBytes(out, el.value, element.value);
            break;
          case Kind::Fixed:
            el.value = el.element;
            Put32(out, el.element, element.address);
            break;
          case Kind::Variable:
            el.value = at(es.value);
            Put32(out, el.element, *pool.name);
            Put32(out, el.element + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset), el.value);
            Put16(out, el.element + offsetof(VARIABLE_VALUE_HEAD, GuidIndex), p.vendor_index[e]);
            Put16(out, el.element + offsetof(VARIABLE_VALUE_HEAD, ValueOffset), element.value_offset);
            if (!es.value.tail) PutBytes(out, el.value, element.value);
            break;
          case Kind::VariableString:
            el.default_head = at(es.default_head);
            el.value = image.string_pool + *pool.area;
            Put32(out, el.element, *pool.name);
            Put32(out, el.element + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset), *el.default_head);
            Put16(out, el.element + offsetof(VARIABLE_VALUE_HEAD, GuidIndex), p.vendor_index[e]);
            Put16(out, el.element + offsetof(VARIABLE_VALUE_HEAD, ValueOffset), element.value_offset);
            Put32(out, *el.default_head, *pool.area);
            PutBytes(out, el.value, element.value);
            break;
          case Kind::Raw:
            break;
        }
        layout.elements.push_back(el);
      }
    }
    layout.descriptor = descriptor;
    Put32(out, layout.descriptor_offset, descriptor);
    if (p.has_run) {
      layout.run_start = run_start;
      layout.run = p.run;
      for (std::size_t k = 0; k < p.run.size(); ++k) {
        Put16(out, image.size_table + sizeof(SIZE_TABLE_ENTRY) * (run_start + static_cast<std::uint32_t>(k)), p.run[k]);
      }
      run_start += static_cast<std::uint32_t>(p.run.size());
    }
    image.tokens.push_back(std::move(layout));
  }
  return image;
}

Bytes Image::WorkingDatabase() const {
  Bytes working = bytes;
  working.resize(bytes.size() + zero_init_length, 0);
  return working;
}

std::string Image::Describe() const {
  std::string text;
  for (const TokenLayout &t : tokens) {
    text += fmt::format("token {} {} {}{}{} descriptor {:#010x} offset {:#x}", t.number, t.name.empty() ? "-" : t.name,
                        KindName(t.kind), t.sku ? "+sku" : "", t.external ? " external" : "", t.descriptor, t.head);
    if (t.sku_list) text += fmt::format(" sku_list {:#x}", *t.sku_list);
    for (const ElementLayout &e : t.elements) {
      text += t.sku ? fmt::format(" [sku {}: value {:#x}", e.sku, e.value) : fmt::format(" [value {:#x}", e.value);
      if (t.sku) text += fmt::format(" element {:#x}", e.element);
      if (e.pool) text += fmt::format(" pool {:#x}", *e.pool);
      if (e.pool_name) text += fmt::format(" name pool {:#x}", *e.pool_name);
      text += "]";
    }
    if (t.run_start) {
      text += fmt::format(" run {} [", *t.run_start);
      for (std::size_t k = 0; k < t.run.size(); ++k) text += fmt::format("{}{}", k ? " " : "", t.run[k]);
      text += "]";
    }
    text += "\n";
  }
  text += fmt::format(
      "tables: token_table {:#x} external_map {:#x} guid_table {:#x} size_table {:#x} data {:#x} string_pool {:#x} "
      "image_length {:#x} zero_init_length {:#x}\n",
      token_table, external_map, guid_table, size_table, data_area, string_pool, image_length, zero_init_length);
  return text;
}

}  // namespace cfgdb::image
