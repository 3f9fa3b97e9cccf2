// What `cfgdb inspect` says about a board, as one JSON document: the data
// behind the table, `--json`, `diff` and the fuzz target. docs/inspect.md
// documents its shape; the shape only grows.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "board.h"

namespace cfgdb::readback {

// What the read-back commands print at most unless told otherwise (--max-output).
inline constexpr std::size_t kMaxOutputBytes = 16u << 20;

// The whole board: header, GUIDs, external map, every token with its values
// (one per SKU list position, or the one serving Sku when given), the zero
// tail, and the image checker's errors ("violations") and warnings. Never
// reads outside the image. Tokens stop once their text would pass MaxBytes;
// "cut" then says how many were left out.
nlohmann::ordered_json BoardReport(const Board &Read, std::optional<std::uint8_t> Sku = std::nullopt,
                                   std::size_t MaxBytes = kMaxOutputBytes);

// The report as the table a firmware engineer reads.
std::string ReportText(const nlohmann::ordered_json &Report);

// A decoded value in one short line: "0x0007 (7)", "\"text\"", "0a 0b".
std::string ValueText(const nlohmann::ordered_json &Value);

}  // namespace cfgdb::readback
