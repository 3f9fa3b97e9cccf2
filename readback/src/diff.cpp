#include "cfgdb_readback/diff.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <utility>

#include "cfgdb_readback/report.h"

namespace cfgdb::readback {
namespace {

using Json = nlohmann::ordered_json;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The label of an array entry: tokens by number and name, elements by SKU
// id or position, GUIDs by index.
std::string EntryLabel(const Json &Entry, std::size_t Index) {
  if (!Entry.is_object()) {
    return fmt::format("[{}]", Index);
  }
  if (Entry.contains("number") && Entry.contains("descriptor")) {
    return fmt::format("token {}{}", Entry["number"].get<unsigned>(),
                       Entry.contains("name") ? " " + Entry["name"].get<std::string>() : "");
  }
  if (Entry.contains("position")) {
    // A token without SKU values has its one element, which needs no label.
    return Entry.contains("sku") ? fmt::format("sku {}", Entry["sku"].get<unsigned>()) : std::string();
  }
  if (Entry.contains("index")) {
    return fmt::format("guid {}", Entry["index"].get<unsigned>());
  }
  return fmt::format("[{}]", Index);
}

// Names are labels, and "hex" restates "integer".
bool Skipped(const std::string &Key) {
  return Key == "name" || Key == "space" || Key == "vendor_name" || Key == "image" || Key == "hex";
}

// Path is where Node sits: "header.image_length", "token 4 fan_level, sku 3, value.integer".
// Entries of an array of tables are labelled and joined to their parent with ", ".
void Flatten(const Json &Node, const std::string &Path, Fields &Out, bool AfterEntry = false) {
  if (Node.is_object()) {
    for (const auto &[Key, Value] : Node.items()) {
      if (Skipped(Key)) {
        continue;
      }
      if (Value.is_array() && !Value.empty() && Value[0].is_object()) {
        std::map<std::string, bool> Labels;
        for (std::size_t Index = 0; Index < Value.size(); ++Index) {
          std::string Entry = EntryLabel(Value[Index], Index);
          // A SKU id a list holds twice labels two elements: the position tells them apart.
          if (Labels[Entry]) {
            Entry += fmt::format(" (position {})", Index);
          }
          Labels[Entry] = true;
          const bool Labelled = Entry.empty() || Entry[0] != '[';
          const std::string Parent = Labelled ? Path : (Path.empty() ? Key : Path + "." + Key);
          Flatten(Value[Index], Entry.empty() ? Parent : (Parent.empty() ? Entry : Parent + ", " + Entry), Out, true);
        }
        continue;
      }
      Flatten(Value, Path.empty() ? Key : Path + (AfterEntry ? ", " : ".") + Key, Out);
    }
    return;
  }
  Out.emplace_back(Path, Node.dump());
}

// "token 4 fan_level" for a token's path; names are not compared, so one
// side's path may carry a name the other lacks.
std::string Unnamed(const std::string &Path) {
  if (Path.rfind("token ", 0) != 0) {
    return Path;
  }
  const std::size_t Number = Path.find_first_not_of("0123456789", 6);
  const std::size_t Rest = Path.find(',', Number);
  return Path.substr(0, Number) + (Rest == std::string::npos ? "" : Path.substr(Rest));
}

}  // namespace

std::vector<std::string> DiffBoards(const Board &A, const Board &B, std::size_t MaxBytes) {
  return DiffReports(BoardReport(A, std::nullopt, MaxBytes), BoardReport(B, std::nullopt, MaxBytes), MaxBytes);
}

std::vector<std::string> DiffReports(nlohmann::ordered_json ReportA, nlohmann::ordered_json ReportB,
                                     std::size_t MaxBytes) {
  Fields Left;
  Fields Right;
  // A token equal on both sides yields no line: it is left out of the
  // walk below (kept as its label), which is what costs.
  if (ReportA.contains("tokens") && ReportB.contains("tokens")) {
    Json &TokensA = ReportA["tokens"];
    Json &TokensB = ReportB["tokens"];
    for (std::size_t Index = 0; Index < TokensA.size() && Index < TokensB.size(); ++Index) {
      if (TokensA[Index] == TokensB[Index]) {
        const Json Label = {{"number", TokensA[Index]["number"]}, {"descriptor", TokensA[Index]["descriptor"]}};
        TokensA[Index] = Label;
        TokensB[Index] = Label;
      }
    }
  }
  Flatten(ReportA, "", Left);
  Flatten(ReportB, "", Right);
  std::map<std::string, std::pair<std::string, std::string>> RightByKey;  // value, labelled path
  for (const auto &[Path, Value] : Right) {
    RightByKey.emplace(Unnamed(Path), std::make_pair(Value, Path));
  }
  std::set<std::string> LeftKeys;
  for (const auto &[Path, Value] : Left) {
    LeftKeys.insert(Unnamed(Path));
  }
  // A field only B has is shown just before the next field both have, so
  // that it stands among the lines of its own token.
  std::map<std::string, std::vector<std::string>> OnlyRightBefore;
  std::vector<std::string> OnlyRight;
  for (const auto &[Path, Value] : Right) {
    const std::string Key = Unnamed(Path);
    if (!LeftKeys.count(Key)) {
      OnlyRight.push_back(fmt::format("{}: (none) -> {}", Path, Value));
    } else if (!OnlyRight.empty()) {
      OnlyRightBefore[Key] = std::move(OnlyRight);
      OnlyRight.clear();
    }
  }
  std::vector<std::string> Lines;
  for (const auto &[Path, Value] : Left) {
    const std::string Key = Unnamed(Path);
    if (const auto Before = OnlyRightBefore.find(Key); Before != OnlyRightBefore.end()) {
      Lines.insert(Lines.end(), Before->second.begin(), Before->second.end());
    }
    const auto Found = RightByKey.find(Key);
    if (Found == RightByKey.end()) {
      Lines.push_back(fmt::format("{}: {} -> (none)", Path, Value));
    } else if (Found->second.first != Value) {
      Lines.push_back(fmt::format("{}: {} -> {}", Path, Value, Found->second.first));
    }
  }
  Lines.insert(Lines.end(), OnlyRight.begin(), OnlyRight.end());
  for (const Json *Each : {&ReportA, &ReportB}) {
    if (Each->contains("cut")) {
      Lines.push_back(fmt::format("{}: {} tokens not compared: its report would pass the {}-byte output limit",
                                  (*Each)["image"].get<std::string>(),
                                  (*Each)["cut"]["tokens_left_out"].get<std::size_t>(), MaxBytes));
    }
  }
  return Lines;
}

}  // namespace cfgdb::readback
