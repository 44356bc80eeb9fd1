#pragma once

#include <span>
#include <string_view>

namespace vorn {

class BatchContext;
struct StatementEntry;

using StatementHandler = void (*)(BatchContext& ctx, const StatementEntry& entry);

// One RIB statement the batch program knows: the keyword it is looked up by,
// its canonical RIB spelling, and its handler.
struct StatementEntry {
    std::string_view keyword;  // lower case; unsupported requests keep RIB spelling
    std::string_view rib;      // canonical spelling written on output
    StatementHandler handler;  // null for unsupported requests
    bool unsupported;          // passed through in mode 0, skipped otherwise
    int valuesPerLine;         // layout hint of the pass-through
};

// The 55 statements, in table order.
std::span<const StatementEntry> statementTable();

// Case-insensitive lookup; null for a statement the table does not know.
const StatementEntry* findStatement(std::string_view word);

}  // namespace vorn
