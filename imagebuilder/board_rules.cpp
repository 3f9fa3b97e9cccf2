// The rules of a sound board: what the module relies on and never tests
// (docs/image-source.md, "What compile refuses"). Each rule is checked where
// the builder still knows which description broke it, so that a message can
// name the token, the field and, for a clash, both places. An image that
// passes them all is then checked once more as `cfgdb check` reads it.
#include <algorithm>
#include <map>
#include <set>

#include <cfgdb_format/database_format.h>
#include <cfgdb_imagecheck/check_image.h>
#include <fmt/format.h>

#include "build_steps.h"
#include "image_builder.h"

namespace cfgdb::image {

namespace {

// The data of one GUID-extension HOB: a 16-bit HobLength less its 24-byte head.
constexpr std::uint64_t kHobDataLimit = 65535 - 24;

std::string Named(const std::string &name, std::uint32_t id) {
  return name.empty() ? fmt::format("token #{} (unnamed)", id + 1) : fmt::format("token \"{}\"", name);
}

// "ORIGIN: WHAT", or WHAT alone for a description made in code.
std::string At(const std::string &origin, const std::string &what) {
  return origin.empty() ? what : origin + ": " + what;
}

std::string Elsewhere(const std::string &origin) { return origin.empty() ? "an earlier entry" : origin; }

std::string SkuIdList(const std::set<std::uint8_t> &ids) {
  std::string text;
  for (std::uint8_t id : ids) text += fmt::format("{}{}", text.empty() ? "" : ", ", id);
  return text;
}

}  // namespace

ErrorOr<void> ImageBuilder::CheckGuids() const {
  for (std::size_t k = 0; k < guids_.size(); ++k) {
    for (std::size_t j = 0; j < k; ++j) {
      if (guids_[j] != guids_[k]) continue;
      const GuidSource &first = guid_sources_[j], &again = guid_sources_[k];
      return Error{
          At(again.origin, fmt::format("guid{}: field \"guid\": {} is already GUID-table entry {}{}{}; every "
                                       "search finds the first, so whatever names this one is never reached",
                                       again.name.empty() ? "" : " \"" + again.name + "\"", guids_[k].ToString(), j,
                                       first.name.empty() ? "" : " \"" + first.name + "\"",
                                       first.origin.empty() ? "" : " at " + first.origin))};
    }
  }
  return {};
}

ErrorOr<void> ImageBuilder::CheckMap(const std::vector<bool> &external) const {
  std::map<std::uint32_t, std::size_t> entry_of_token;
  std::map<std::pair<std::uint16_t, std::uint32_t>, std::size_t> entry_of_pair;
  auto label = [this](const MapEntry &entry, std::size_t k) {
    const std::string token = entry.token ? " (" + Named(defs_[entry.token->id].name, entry.token->id) + ")" : "";
    return At(entry.origin, fmt::format("map entry {}{}", k + 1, token));
  };
  for (std::size_t k = 0; k < map_.size(); ++k) {
    const MapEntry &entry = map_[k];
    if (!entry.token) {
      return Error{label(entry, k) + ": field \"local\": a literal local token number builds an odd image"};
    }
    if (entry.space_index >= guids_.size()) {
      return Error{label(entry, k) +
                   fmt::format(": field \"space_index\": {} is not below the {} entries of the GUID table",
                               entry.space_index, guids_.size())};
    }
    if (entry.number == 0) {
      return Error{label(entry, k) +
                   ": field \"number\": 0 is no external token number: enumeration "
                   "takes 0 for the end of a space, so external numbers start at 1"};
    }
    const auto [pair, fresh_pair] = entry_of_pair.emplace(std::pair{entry.space_index, entry.number}, k);
    if (!fresh_pair) {
      const std::size_t first = pair->second;
      const std::string space = guid_sources_[entry.space_index].name.empty()
                                    ? fmt::format("{}", guids_[entry.space_index].ToString())
                                    : "\"" + guid_sources_[entry.space_index].name + "\"";
      return Error{label(entry, k) + fmt::format(": field \"number\": space {} number {:#x} is already map entry {} "
                                                 "at {}; this entry would never be reached",
                                                 space, entry.number, first + 1, Elsewhere(map_[first].origin))};
    }
    const auto [token, fresh_token] = entry_of_token.emplace(entry.token->id, k);
    if (!fresh_token) {
      const std::size_t first = token->second;
      return Error{label(entry, k) + fmt::format(": field \"token\": the token is already mapped by map entry {} at "
                                                 "{}; a token has one external number, in one space",
                                                 first + 1, Elsewhere(map_[first].origin))};
    }
  }
  for (std::uint32_t id = 0; id < defs_.size(); ++id) {
    if (external[id] && !entry_of_token.count(id)) {
      return Error{At(defs_[id].origin, Named(defs_[id].name, id) +
                                            ": field \"external\": no [[map]] entry names the token, so no "
                                            "space reaches it; map it, or drop external")};
    }
  }
  return {};
}

ErrorOr<void> ImageBuilder::CheckTokens(const Plan &plan, std::vector<std::string> &warnings) const {
  if (plan.planned.size() * CALLBACK_ROW_BYTES > kHobDataLimit) {
    const Planned &first_over = plan.planned[kHobDataLimit / CALLBACK_ROW_BYTES];
    return Error{
        At(first_over.def->origin,
           fmt::format("{}: token number {} is one too many: the callback table of {} tokens takes {} bytes, more "
                       "than the {} one HOB holds, so the module would install nothing (at most {} tokens)",
                       Named(first_over.def->name, first_over.id), kHobDataLimit / CALLBACK_ROW_BYTES + 1,
                       plan.planned.size(), plan.planned.size() * CALLBACK_ROW_BYTES, kHobDataLimit,
                       kHobDataLimit / CALLBACK_ROW_BYTES))};
  }

  // The SKU ids the board knows: the declared ones, or else the current one
  // and every id a list holds, since SetSku may make any of them current.
  std::set<std::uint8_t> known{header_.current_sku};
  std::string known_why = "the header makes current or other lists name";
  const std::set<std::uint8_t> declared =
      header_.skus ? std::set<std::uint8_t>(header_.skus->begin(), header_.skus->end()) : std::set<std::uint8_t>{};
  if (header_.skus) {
    known.insert(header_.skus->begin(), header_.skus->end());
    known_why = "the board declares";
    if (std::find(header_.skus->begin(), header_.skus->end(), header_.current_sku) == header_.skus->end()) {
      return Error{At(header_.skus_origin, fmt::format("header: field \"skus\": the current SKU id {} is not declared "
                                                       "in [{}]",
                                                       header_.current_sku, SkuIdList(declared)))};
    }
  }
  for (const Planned &p : plan.planned) {
    if (p.def->sku && !header_.skus) {
      for (const Element &element : p.elements) known.insert(element.sku);
    }
  }

  struct Range {
    std::uint64_t begin = 0, end = 0;
    std::uint32_t id = 0;
    const Element *element = nullptr;
  };
  std::vector<Range> fixed;
  std::map<std::pair<std::uint16_t, std::u16string>, std::vector<Range>> variables;
  for (const Planned &p : plan.planned) {
    const TokenDef &def = *p.def;
    const std::string label = At(def.origin, Named(def.name, p.id));
    if (def.kind == Kind::Raw) return Error{label + ": field \"kind\": a raw descriptor builds an odd image"};
    if (def.sku) {
      if (p.elements.empty()) {
        return Error{label + ": field \"sku\": the list is empty, so no SKU has a value"};
      }
      std::map<std::uint8_t, const Element *> seen;
      for (const Element &element : p.elements) {
        const auto [first, fresh] = seen.emplace(element.sku, &element);
        if (!fresh) {
          return Error{At(element.origin.empty() ? def.origin : element.origin,
                          fmt::format("{}: field \"sku.id\": SKU id {} is listed twice (first at {}); the module "
                                      "always serves the first",
                                      Named(def.name, p.id), element.sku, Elsewhere(first->second->origin)))};
        }
        if (header_.skus && !known.count(element.sku)) {
          return Error{At(element.origin.empty() ? def.origin : element.origin,
                          fmt::format("{}: field \"sku.id\": SKU id {} is not one of the declared skus [{}]",
                                      Named(def.name, p.id), element.sku, SkuIdList(declared)))};
        }
      }
      if (!seen.count(0)) {
        std::set<std::uint8_t> missing;
        for (std::uint8_t id : known) {
          if (id != 0 && !seen.count(id)) missing.insert(id);
        }
        if (!missing.empty()) {
          return Error{label + fmt::format(": field \"sku\": the list holds neither SKU 0 nor SKU id {}, which {}; "
                                           "the module would serve SKU {}'s value for it",
                                           SkuIdList(missing), known_why, p.elements[0].sku)};
        }
        warnings.push_back(label + fmt::format(": field \"sku\": the list has no SKU 0; an unknown SKU id is served "
                                               "list position 0 (SKU {})",
                                               p.elements[0].sku));
      }
    }
    for (std::size_t e = 0; e < p.elements.size(); ++e) {
      const Element &element = p.elements[e];
      const std::string where = At(element.origin.empty() ? def.origin : element.origin, Named(def.name, p.id));
      if (def.kind == Kind::Fixed) {
        if (element.address == 0) {
          return Error{where + ": field \"address\": a fixed-address value needs its address (0 reads nothing)"};
        }
        const std::uint64_t end = std::uint64_t{element.address} + p.area;
        if (end > 0x100000000ull) {
          return Error{where +
                       fmt::format(": field \"address\": {} bytes at {:#x} run past 4 GiB", p.area, element.address)};
        }
        fixed.push_back({element.address, end, p.id, &element});
      }
      if (def.kind == Kind::Variable || def.kind == Kind::VariableString) {
        if (element.variable_name.empty()) {
          return Error{where + ": field \"variable\": an empty name finds no variable"};
        }
        if (p.vendor_index[e] >= plan.guids.size()) {
          return Error{where + fmt::format(": field \"vendor_index\": {} is not below the {} entries of the GUID "
                                           "table",
                                           p.vendor_index[e], plan.guids.size())};
        }
        variables[{p.vendor_index[e], element.variable_name}].push_back(
            {element.value_offset, std::uint64_t{element.value_offset} + p.area, p.id, &element});
      }
    }
  }

  // Two tokens whose bytes overlap: a change to one shows in the other.
  // Elements of one token may share bytes, since only one of them is served.
  auto clash = [&](std::vector<Range> &ranges) -> std::optional<std::pair<Range, Range>> {
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) { return a.begin < b.begin; });
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      for (std::size_t j = k + 1; j < ranges.size() && ranges[j].begin < ranges[k].end; ++j) {
        if (ranges[j].id != ranges[k].id) return std::pair{ranges[k], ranges[j]};
      }
    }
    return std::nullopt;
  };
  auto origin_of = [this](const Range &range) {
    return range.element->origin.empty() ? defs_[range.id].origin : range.element->origin;
  };
  if (const auto both = clash(fixed)) {
    const auto &[first, second] = *both;
    return Error{At(
        origin_of(second),
        fmt::format("{}: field \"address\": bytes {:#x} to {:#x} overlap those of {} at {} ({:#x} to "
                    "{:#x})",
                    Named(defs_[second.id].name, second.id), second.begin, second.end - 1,
                    Named(defs_[first.id].name, first.id), Elsewhere(origin_of(first)), first.begin, first.end - 1))};
  }
  for (auto &[variable, ranges] : variables) {
    if (const auto both = clash(ranges)) {
      const auto &[first, second] = *both;
      return Error{At(
          origin_of(second),
          fmt::format("{}: field \"value_offset\": bytes {} to {} of its variable overlap those that {} at {} "
                      "reads ({} to {})",
                      Named(defs_[second.id].name, second.id), second.begin, second.end - 1,
                      Named(defs_[first.id].name, first.id), Elsewhere(origin_of(first)), first.begin, first.end - 1))};
    }
  }
  return {};
}

ErrorOr<void> ImageBuilder::CheckHobLimits(const Plan &plan, const Image &image,
                                           const std::vector<std::uint64_t> &footprint) const {
  const std::uint64_t working = std::uint64_t{image.image_length} + image.zero_init_length;
  if (working <= kHobDataLimit) return {};
  const auto largest = std::max_element(footprint.begin(), footprint.end());
  std::string what = fmt::format(
      "the working database would take {} bytes ({} image and {} zero bytes), more than "
      "the {} one HOB holds, so the module would install nothing",
      working, image.image_length, image.zero_init_length, kHobDataLimit);
  if (largest == footprint.end() || (header_.zero_init_length > *largest)) {
    return Error{"header: field \"zero_init_length\": " + what};
  }
  const Planned &p = plan.planned[static_cast<std::size_t>(largest - footprint.begin())];
  return Error{
      At(p.def->origin, fmt::format("{}: field \"{}\": {}; this token, the largest, takes {} bytes",
                                    Named(p.def->name, p.id), p.buffer ? "max_size" : "type", what, *largest))};
}

ErrorOr<void> ImageBuilder::CheckBuilt(const Plan &plan, const Image &image) const {
  const std::vector<check::Violation> found = check::CheckImage(image.bytes);
  if (found.empty()) return {};
  const check::Violation &first = found.front();
  std::string where;
  if (first.Token && *first.Token >= 1 && *first.Token <= plan.planned.size()) {
    const Planned &p = plan.planned[*first.Token - 1];
    where = At(p.def->origin, Named(p.def->name, p.id)) + ": ";
  }
  return Error{where +
               "internal error: the image built breaks a rule of the format that the compiler should have "
               "refused first (" +
               check::FormatViolation(first) + "); no image is written"};
}

}  // namespace cfgdb::image
