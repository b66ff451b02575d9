#include "batch/recipient_list.h"

#include <optional>

#include <fmt/format.h>

#include "base/strings.h"

namespace postwick {
namespace {

// Blanks and tabs: a field's line breaks are data, checked apart.
std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Why `address` (trimmed) cannot be sent to; empty when it can. The cell
// holds one address: a list in it would send one message to several people.
std::string addressProblem(std::string_view raw, std::string_view address) {
  if (hasLineBreakOrNul(raw)) return "the address holds a line break or NUL";
  if (address.empty()) return "no address";
  if (splitAddressList(address).size() > 1) {
    return fmt::format("more than one address in {:?}", address);
  }
  if (auto parsed = parseAddress(address); !parsed) return parsed.error().message();
  return "";
}

}  // namespace

Result<RecipientList> RecipientList::open(std::string_view text) {
  CsvReader reader(text);
  CsvRecord header;
  auto read = reader.next(header);
  if (!read) return fail(read.error());
  if (!*read) return fail("the recipient list is empty");
  std::vector<std::string> columns;
  std::optional<std::size_t> email;
  for (const std::string& name : header.fields) {
    std::string column(trimBlanks(name));
    if (!email && equalFoldAscii(column, "email")) {
      email = columns.size();
      column = "email";
    }
    columns.push_back(std::move(column));
  }
  if (!email) return fail("the recipient list has no \"email\" column");
  return RecipientList(reader, std::move(columns), *email);
}

Result<bool> RecipientList::next(RecipientRow& row) {
  auto read = reader_.next(record_);
  if (!read) return fail(read.error());
  if (!*read) return false;

  row.number = record_.number;
  row.vars.clear();
  row.check = RowCheck::Valid;
  row.problem.clear();
  const std::vector<std::string>& fields = record_.fields;
  const std::string raw = emailColumn_ < fields.size() ? fields[emailColumn_] : "";
  row.address = trimBlanks(raw);
  for (std::size_t i = 0; i < columns_.size() && i < fields.size(); ++i) {
    row.vars.emplace(columns_[i], i == emailColumn_ ? row.address : fields[i]);
  }
  // Fields that do not line up with the header would fill the wrong variables.
  if (fields.size() != columns_.size()) {
    row.check = RowCheck::Invalid;
    row.problem = fmt::format("{} fields where the header has {}", fields.size(), columns_.size());
    return true;
  }
  if (std::string problem = addressProblem(raw, row.address); !problem.empty()) {
    row.check = RowCheck::Invalid;
    row.problem = std::move(problem);
    return true;
  }
  auto [first, added] = seen_.emplace(addressKey(row.address), row.number);
  if (!added) {
    row.check = RowCheck::Duplicate;
    row.problem = fmt::format("duplicate of row {}", first->second);
  }
  return true;
}

}  // namespace postwick
