#include "mail/media_types.h"

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

// Tabs and blanks, a comment line, a trailing comment, a type without
// extensions, CR LF line ends and an extension named twice.
constexpr std::string_view kTable =
    "# media types\n"
    "application/pdf\t\t\t\t\tpdf\n"
    "image/png  png # portable\n"
    "text/csv\t\tcsv\r\n"
    "application/x-empty\n"
    "text/plain\t\ttxt text\n"
    "application/x-other\ttxt\n"
    "not-a-type  zzz\n";

TEST(MediaTypes, LooksUpByExtensionInAnyCase) {
  MediaTypes table = parseMediaTypes(kTable);
  struct Case {
    std::string_view name, type;
  } cases[] = {
      {"report.pdf", "application/pdf"},
      {"Photo.PNG", "image/png"},
      {"data.Csv", "text/csv"},
      {"notes.txt", "text/plain"},  // the first line that names it wins
      {"archive.tar.text", "text/plain"},
      {"folder.pdf/file", "application/octet-stream"},
      {"unknown.xyz", "application/octet-stream"},
      {"file.zzz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".pdf", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(mediaTypeFor(table, c.name), c.type) << c.name;
}

TEST(MediaTypes, MissingTableKnowsNothing) {
  testing::ScratchDir dir;
  MediaTypes none = readMediaTypes(dir / "absent");
  EXPECT_TRUE(none.byExtension.empty());
  EXPECT_EQ(mediaTypeFor(none, "a.pdf"), "application/octet-stream");
  testing::spit(dir / "types", std::string(kTable));
  EXPECT_EQ(mediaTypeFor(readMediaTypes(dir / "types"), "a.PDF"), "application/pdf");
}

}  // namespace
}  // namespace postwick
