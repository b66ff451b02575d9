// The floor of a whole-log read: the file read into a padded buffer and parsed
// once by simdjson's DOM parser, nothing decoded. Prints the number of entries.
//   bench_parse_floor FILE
#include <simdjson.h>

#include <cstdio>

#include "base/files.h"
#include "base/json_record.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto text = postwick::readFile(argv[1], postwick::jsonReadPadding());
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().message().c_str());
    return 1;
  }
  simdjson::dom::parser parser;
  simdjson::dom::array entries;
  auto error = parser.parse(simdjson::padded_string_view(*text, text->capacity())).get(entries);
  if (error) {
    std::fprintf(stderr, "%s\n", simdjson::error_message(error));
    return 1;
  }
  std::printf("%zu\n", entries.size());
  return 0;
}
