/*
 * Renders the service health document as plain text for a person to read. The first lines carry
 * the status, its reason, the start time and the configuration counters. A reader table and a
 * destination table follow, plus a node table when any destination lists nodes. Cell turns each
 * JSON value into one line of text, with "-" for anything absent. TTextTable collects the rows,
 * sizes each column to its widest cell and pads the cells to fit.
 */
#include "management/StatusReport.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace zor {

namespace {

// A table of text cells, each column as wide as its widest cell; columns
// flagged as numbers are aligned right.
class TTextTable {
 public:
  // The headings are row 0 and fix the column count; ANumeric needs an entry for each heading
  // because AppendTo indexes it per column.
  TTextTable(std::initializer_list<const char*> AHeadings, std::vector<bool> ANumeric)
      : FNumeric(std::move(ANumeric)) {
    FRows.emplace_back(AHeadings.begin(), AHeadings.end());
  }

  void Add(std::vector<std::string> ARow) { FRows.push_back(std::move(ARow)); }

  void AppendTo(std::string& AOut) const {
    // Cells beyond the headings are ignored and missing cells print blank, so every line has the
    // same columns.
    std::vector<size_t> widths(FRows[0].size(), 0);
    for (const auto& row : FRows)
      for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    for (const auto& row : FRows) {
      std::string line;
      for (size_t i = 0; i < widths.size(); ++i) {
        const std::string& cell = i < row.size() ? row[i] : std::string();
        // Widths come from every row, so the pad is never negative.
        const std::string pad(widths[i] - cell.size(), ' ');
        if (i > 0) line += "  ";
        // Example: a number column 5 wide shows "42" as "   42", while a text column shows "ab" as
        // "ab   ".
        line += FNumeric[i] ? pad + cell : cell + pad;
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      AOut += line + "\n";
    }
  }

 private:
  std::vector<bool> FNumeric;
  std::vector<std::vector<std::string>> FRows;
};

// A value of the document as a cell: texts as they are (line breaks made
// blanks), numbers in decimal, true/false as yes/no, missing or null as "-".
std::string Cell(const TJSONValue& AObject, const char* AKey) {
  // A non-object item, such as a number inside a list, shows "-" in every column.
  if (!AObject.is_object() || !AObject.contains(AKey)) return "-";
  const TJSONValue& value = AObject[AKey];
  if (value.is_null()) return "-";
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  // Unsigned values are read as uint64_t, so counters above the int64_t range print exactly.
  if (value.is_number_integer()) return value.is_number_unsigned() ? std::to_string(value.get<uint64_t>())
                                                                   : std::to_string(value.get<int64_t>());
  // std::to_string prints six decimals: 1.5 becomes "1.500000".
  if (value.is_number()) return std::to_string(value.get<double>());
  if (!value.is_string()) return "-";
  std::string text = value.get<std::string>();
  // An empty text shows "-", the same as a missing value.
  if (text.empty()) return "-";
  // Line breaks and tabs become blanks so that each row stays on a single line.
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
  return text;
}

const TJSONValue& ArrayOf(const TJSONValue& AHealth, const char* AKey) {
  // A missing or non-array key yields this shared empty array, so the loops below simply run zero
  // times.
  static const TJSONValue empty = TJSONValue::array();
  return AHealth.is_object() && AHealth.contains(AKey) && AHealth[AKey].is_array() ? AHealth[AKey] : empty;
}

// "TIME TEXT" of an item's last error, or "-".
std::string LastErrorCell(const TJSONValue& AItem) {
  const std::string error = Cell(AItem, "lastError");
  // The time is only added when an error exists, so an item without one shows "-" and not "- -".
  return error == "-" ? error : Cell(AItem, "lastErrorTime") + " " + error;
}

}  // namespace

std::string TStatusReport::Format(const TJSONValue& AHealth, const std::string& AURL) {
  std::string out = "Service " + AURL + ": " + Cell(AHealth, "status");
  const std::string reason = Cell(AHealth, "reason");
  // A missing reason adds nothing; a present one goes in parentheses after the status.
  if (reason != "-") out += " (" + reason + ")";
  out += "\nStarted " + Cell(AHealth, "startTime") + ", configuration " + Cell(AHealth, "configGeneration") + ", " +
         Cell(AHealth, "reconfigurations") + " reconfigurations\n\n";

  TTextTable readers({"READER", "READ", "EXCLUDED", "BATCHES", "BOOKMARK", "BEHIND", "LAST EVENT", "ERRORS",
                      "LAST ERROR"},
                     {false, true, true, true, true, true, false, true, false});
  // The reader and destination tables always print their headings, even when they have no rows.
  for (const TJSONValue& reader : ArrayOf(AHealth, "readers"))
    readers.Add({Cell(reader, "reader"), Cell(reader, "recordsRead"), Cell(reader, "recordsExcluded"),
                 Cell(reader, "batches"), Cell(reader, "bookmarkRecordId"), Cell(reader, "recordsBehind"),
                 Cell(reader, "lastEventTime"), Cell(reader, "errors"), LastErrorCell(reader)});
  readers.AppendTo(out);
  out += "\n";

  TTextTable destinations({"DESTINATION", "OUTPUT", "TRANSPORT", "CONNECTED", "QUEUED", "SENT", "RETRIED", "DROPPED",
                           "LAST ERROR"},
                          {false, false, false, false, true, true, true, true, false});
  for (const TJSONValue& destination : ArrayOf(AHealth, "destinations")) {
    destinations.Add({Cell(destination, "destination"), Cell(destination, "output"), Cell(destination, "transport"),
                      Cell(destination, "connected"), Cell(destination, "queued"), Cell(destination, "sent"),
                      Cell(destination, "retried"), Cell(destination, "dropped"), LastErrorCell(destination)});
  }
  destinations.AppendTo(out);

  // The nodes of beat destinations, when there are any.
  TTextTable nodes({"NODE", "DESTINATION", "REACHABLE", "REQUESTS", "DOCUMENTS", "FAILURES", "LAST ERROR"},
                   {false, false, false, true, true, true, false});
  // The node table is only appended when at least one node was found.
  bool anyNode = false;
  for (const TJSONValue& destination : ArrayOf(AHealth, "destinations"))
    for (const TJSONValue& node : ArrayOf(destination, "nodes")) {
      anyNode = true;
      // The owning destination's name is repeated on each node row, so nodes of different
      // destinations can be told apart.
      nodes.Add({Cell(node, "node"), Cell(destination, "destination"), Cell(node, "reachable"),
                 Cell(node, "requests"), Cell(node, "documents"), Cell(node, "failures"), LastErrorCell(node)});
    }
  if (anyNode) {
    out += "\n";
    nodes.AppendTo(out);
  }
  return out;
}

}  // namespace zor
