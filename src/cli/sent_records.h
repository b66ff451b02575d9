// What `postwick sent` shows of single records: the filters, one record in
// full, and a record as a CSV row.
#pragma once

#include <ostream>
#include <string>

#include "records/sent_log.h"

namespace postwick {

struct SentFilter {
  bool failed = false;  // only records whose status is "failed"
  std::string to;       // empty: any; else a To or Cc recipient with this addressKey
  std::string batch;    // empty: any; else this batch id
};

bool sentEntryMatches(const SentFilter& filter, const SentEntry& entry);

// Every field of the record, one labelled line each, the body last.
void printSentRecord(std::ostream& out, const SentEntry& entry);

// The header row of the CSV history, then one row per record (CR LF ends).
std::string sentCsvHeader();
std::string sentCsvRow(const SentEntry& entry);

}  // namespace postwick
