#include "server/send_form.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

// One multipart part as the library's parser hands it over: a header, then
// the content in chunks.
struct Part {
  // With an empty `filename` the part counts as a text field, even when it is named "attachments".
  std::string name;
  std::string filename;
  std::vector<std::int64_t> chunks;  // sizes of content chunks
  char fill = 'x';
};

// A ContentReader that plays `parts` to the multipart callbacks and reports
// `parsed` at the end, as the library does for a body that ends well or not.
httplib::ContentReader playing(const std::vector<Part>& parts, bool parsed = true) {
  // Captured by value, so the reader owns its script and does not depend on the caller's vector.
  auto multipart = [parts, parsed](httplib::MultipartContentHeader header,
                                   httplib::ContentReceiver receiver) {
    for (const Part& part : parts) {
      // Both callbacks must return true for every part, including those whose bytes are dropped:
      // false tells the library to stop reading, and the rest of the body would stay on the
      // connection.
      EXPECT_TRUE(header(httplib::MultipartFormData{part.name, "", part.filename, ""}));
      for (std::int64_t size : part.chunks) {
        std::string data(static_cast<size_t>(size), part.fill);
        EXPECT_TRUE(receiver(data.data(), data.size()));
      }
    }
    return parsed;
  };
  auto plain = [](httplib::ContentReceiver) -> bool { return false; };
  return httplib::ContentReader(plain, multipart);
}

httplib::Request multipartRequest() {
  httplib::Request request;
  // The header only selects multipart handling. The boundary is never searched for, because
  // `playing` delivers parts already split.
  request.headers.emplace("Content-Type", "multipart/form-data; boundary=b");
  return request;
}

std::int64_t spillSize(const SendForm& form) {
  struct stat st {};
  if (!form.spill || ::fstat(form.spill.get(), &st) != 0) return -1;
  return st.st_size;
}

TEST(SendForm, FieldsFirstValuesAndUploadsInOrder) {
  testing::ScratchDir dir;
  SendForm form = readSendForm(multipartRequest(),
                               playing({{"to", "", {3, 2}},
                                        {"attachments", "dir/sub/a.txt", {4}, 'a'},
                                        {"to", "", {9}},
                                        {"other", "skipped.bin", {7}},
                                        {"attachments", "", {5}},
                                        {"attachments", "b.txt", {2, 2}, 'b'}}),
                               dir.path());
  ASSERT_TRUE(form.multipart);
  EXPECT_EQ(form.fields.at("to"), "xxxxx");
  EXPECT_EQ(form.fields.at("attachments"), "xxxxx");  // no file name: a text field
  ASSERT_EQ(form.uploads.size(), 2u);
  EXPECT_EQ(form.uploads[0].name, "a.txt");
  EXPECT_EQ(form.uploads[1].name, "b.txt");
  EXPECT_EQ(form.uploads[1].offset, 4);
  EXPECT_EQ(form.uploads[1].size, 4);
  EXPECT_TRUE(form.uploads[0].kept && form.uploads[1].kept);
  char bytes[9] = {};
  ASSERT_EQ(::pread(form.spill.get(), bytes, 8, 0), 8);
  EXPECT_STREQ(bytes, "aaaabbbb");
  // The spill file has no name in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SendForm, UploadNamesWithoutAFileNameGetAPlainOne) {
  testing::ScratchDir dir;
  struct Case {
    const char* filename;
    const char* name;
  } cases[] = {{"dir/", "attachment"},   {"/", "attachment"},
               {".", "attachment"},      {"a/..", "attachment"},
               {"../..", "attachment"},  {"a/...", "..."},
               {"a/.hidden", ".hidden"}, {"x", "x"}};
  for (const auto& c : cases) {
    SendForm form =
        readSendForm(multipartRequest(), playing({{"attachments", c.filename, {1}}}), dir.path());
    ASSERT_EQ(form.uploads.size(), 1u) << c.filename;
    EXPECT_EQ(form.uploads[0].name, c.name) << c.filename;
  }
}

TEST(SendForm, StopsWritingOncePastTheTotalButKeepsCounting) {
  testing::ScratchDir dir;
  constexpr std::int64_t MiB = 1 << 20;
  // 20 MiB of body plus 10 MiB and 6 MiB of uploads passes 35 MiB in the second.
  SendForm form = readSendForm(multipartRequest(),
                               playing({{"body", "", {20 * MiB}},
                                        {"attachments", "one", {10 * MiB}},
                                        {"attachments", "two", {4 * MiB, 2 * MiB, 30 * MiB}},
                                        {"attachments", "three", {1}}}),
                               dir.path());
  ASSERT_TRUE(form.multipart);
  EXPECT_FALSE(form.spill);  // dropped, and with it the bytes on disk
  ASSERT_EQ(form.uploads.size(), 3u);
  EXPECT_EQ(form.uploads[0].size, 10 * MiB);
  EXPECT_EQ(form.uploads[1].size, 36 * MiB);
  EXPECT_EQ(form.uploads[2].size, 1);
  for (const Upload& upload : form.uploads) {
    EXPECT_FALSE(upload.kept) << upload.name;
    ASSERT_TRUE(upload.keepError) << upload.name;
    EXPECT_EQ(upload.keepError->message(), "the uploads are past the total message size");
  }
}

TEST(SendForm, UploadsThatCannotBeSpilledSayWhy) {
  testing::ScratchDir dir;
  const std::vector<Part> parts = {
      {"to", "", {3}}, {"attachments", "a", {50}}, {"attachments", "b", {60, 60}}};

  // No folder to spill into: the fields still come, no upload is kept.
  SendForm missing = readSendForm(multipartRequest(), playing(parts), dir / "missing");
  ASSERT_TRUE(missing.multipart);
  EXPECT_EQ(missing.fields.at("to"), "xxx");
  ASSERT_EQ(missing.uploads.size(), 2u);
  for (const Upload& upload : missing.uploads) {
    EXPECT_FALSE(upload.kept);
    ASSERT_TRUE(upload.keepError);
    EXPECT_EQ(upload.keepError->message(),
              "creating a temporary file in " + (dir / "missing") + ": No such file or directory");
  }

  // A file size limit, as on a full disk: the write that passes it fails, and
  // with it only the upload being written.
  auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit previous {};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  struct rlimit small = previous;
  small.rlim_cur = 100;
  ::setrlimit(RLIMIT_FSIZE, &small);
  SendForm full = readSendForm(multipartRequest(), playing(parts), dir.path());
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previousHandler);
  ASSERT_EQ(full.uploads.size(), 2u);
  EXPECT_TRUE(full.uploads[0].kept);
  EXPECT_FALSE(full.uploads[0].keepError);
  EXPECT_FALSE(full.uploads[1].kept);
  ASSERT_TRUE(full.uploads[1].keepError);
  EXPECT_EQ(full.uploads[1].keepError->message(),
            "writing a temporary file in " + dir.path() + ": File too large");
  EXPECT_EQ(full.uploads[1].size, 120);  // counted in full all the same
}

TEST(SendForm, ExactlyAtTheTotalEverythingIsKept) {
  testing::ScratchDir dir;
  SendForm form = readSendForm(
      multipartRequest(),
      playing({{"html_body", "", {100}}, {"attachments", "a", {kSpillLimit - 100}}}), dir.path());
  ASSERT_EQ(form.uploads.size(), 1u);
  EXPECT_TRUE(form.uploads[0].kept);
  EXPECT_EQ(spillSize(form), kSpillLimit - 100);
}

TEST(SendForm, RepeatedBodiesCountOnce) {
  testing::ScratchDir dir;
  // Only the first body is used, so a long second one must not stop the upload.
  SendForm form = readSendForm(
      multipartRequest(),
      playing({{"body", "", {1}}, {"body", "", {kSpillLimit}}, {"attachments", "a", {10}}}),
      dir.path());
  ASSERT_EQ(form.uploads.size(), 1u);
  EXPECT_TRUE(form.uploads[0].kept);
}

TEST(SendForm, UploadsPastTheCapAreDropped) {
  testing::ScratchDir dir;
  std::vector<Part> parts(kMaxUploads + 2, Part{"attachments", "a", {1}});
  parts.push_back({"to", "", {3}});
  SendForm form = readSendForm(multipartRequest(), playing(parts), dir.path());
  ASSERT_TRUE(form.multipart);
  EXPECT_TRUE(form.tooManyUploads);
  EXPECT_EQ(form.uploads.size(), kMaxUploads);
  EXPECT_EQ(spillSize(form), static_cast<std::int64_t>(kMaxUploads));
  EXPECT_EQ(form.fields.at("to"), "xxx");

  parts.resize(kMaxUploads);
  EXPECT_FALSE(readSendForm(multipartRequest(), playing(parts), dir.path()).tooManyUploads);
}

TEST(SendForm, UploadNamesCountTowardTheTextLimit) {
  testing::ScratchDir dir;
  const std::string longName(static_cast<size_t>(kFormValueLimit), 'n');
  SendForm form = readSendForm(
      multipartRequest(), playing({{"to", "", {3}}, {"attachments", longName, {1}}}), dir.path());
  EXPECT_FALSE(form.multipart);
  EXPECT_TRUE(form.fields.empty() && form.uploads.empty());
}

TEST(SendForm, UnparsedBodiesGiveNothing) {
  testing::ScratchDir dir;
  SendForm broken = readSendForm(
      multipartRequest(), playing({{"to", "", {3}}, {"attachments", "a", {3}}}, false), dir.path());
  EXPECT_FALSE(broken.multipart || broken.complete || broken.spill);
  EXPECT_TRUE(broken.fields.empty() && broken.uploads.empty());

  SendForm tooLarge =
      readSendForm(multipartRequest(),
                   playing({{"to", "", {3}}, {"subject", "", {kFormValueLimit}}}), dir.path());
  EXPECT_FALSE(tooLarge.multipart);
  EXPECT_TRUE(tooLarge.complete);
  EXPECT_TRUE(tooLarge.fields.empty());
}

httplib::ContentReader plainBody(std::string text) {
  // Delivers the text as one chunk and passes on the receiver's answer, so a receiver that refuses
  // it makes the read fail.
  auto plain = [text](httplib::ContentReceiver receiver) {
    return receiver(text.data(), text.size());
  };
  auto multipart = [](httplib::MultipartContentHeader, httplib::ContentReceiver) -> bool {
    return false;
  };
  return httplib::ContentReader(plain, multipart);
}

TEST(SendForm, UrlEncodedBodyBeforeQuery) {
  httplib::Request request;
  request.headers.emplace("Content-Type", "Application/X-WWW-Form-Urlencoded; charset=UTF-8");
  request.target = "/api/send?to=query&subject=q&&x=a=b&subject=second";
  SendForm form = readSendForm(request, plainBody("to=a%40b.test&body=1+2%3D3=4&&to=second&to"),
                               "/nonexistent");
  EXPECT_FALSE(form.multipart);
  EXPECT_EQ(formValue(form, request, "to"), "a@b.test");
  EXPECT_EQ(formValue(form, request, "body"), "1 2=3=4");
  EXPECT_EQ(formValue(form, request, "subject"), "q");
  EXPECT_EQ(formValue(form, request, "x"), "a=b");
  EXPECT_EQ(formValue(form, request, "html_body"), "");

  // Any other body is read and ignored.
  request.headers.clear();
  request.headers.emplace("Content-Type", "text/plain");
  SendForm other = readSendForm(request, plainBody("to=ignored"), "/nonexistent");
  EXPECT_TRUE(other.complete);
  EXPECT_EQ(formValue(other, request, "to"), "query");
}

}  // namespace
}  // namespace postwick
