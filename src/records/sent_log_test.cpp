/*
 * Checks the sent log through its files as well as its API: the exact bytes written, what reading
 * tolerates, what it rejects, file modes, and appends from several threads. Every test gets a
 * fresh scratch home and an environment built on it, so nothing carries over between tests.
 * Reading the log with slurp and planting it with spit catches mistakes that writing and reading
 * might share. Where the log cannot be read, the tests follow the appended record into the journal
 * beside it.
 */
#include "records/sent_log.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::slurp;
using testing::spit;

class SentLogTest : public ::testing::Test {
 protected:
  // Declared before env and logPath, whose initialisers use it: members are built in the order of
  // declaration.
  ScratchDir home;
  Environment env = makeEnvironment(home.path());
  std::string logPath = home / ".local/state/postwick/sent.json";

  // Plants a log without the code under test, so the folder has to be made here too.
  void writeLog(const std::string& text) {
    std::filesystem::create_directories(home / ".local/state/postwick");
    spit(logPath, text);
  }
};

// The smallest record used here. Files stays unset and is written as null, while the fields left
// at their defaults, such as From or OpenCount, do not appear in the output at all.
SentEntry plainEntry() {
  SentEntry e;
  e.To = {"ann@example.com"};
  e.Subject = "Hi";
  e.Body = "Body";
  e.Timestamp = "2025-01-31T14:05:09+01:00";
  e.Status = "sent";
  e.TrackingToken = "0123456789abcdef0123456789abcdef";
  return e;
}

TEST_F(SentLogTest, FileFormatIsExact) {
  SentEntry failed = plainEntry();
  failed.To = {"a@x.org", "b@x.org"};
  failed.Subject = "<b>Q3</b> & more";
  // U+2028 is valid UTF-8 yet is expected back as an escape; the lone byte 0xFF is not valid and
  // turns into U+FFFD.
  failed.Body = "line\u2028sep \xff";
  failed.From = "me@x.org";
  failed.HTML = "<p>Q3</p>";
  failed.Files = std::vector<std::string>{"/tmp/r.pdf"};
  failed.FileNames = {"Übersicht.pdf"};
  // Above 4294967295, so a size squeezed through 32 bits would show.
  failed.FileSizes = {5000000000};
  failed.Status = "failed";
  failed.Error = "auth: 535 denied";
  failed.WebhookURL = "https://hooks.example.com/x?a=1&b=2";
  failed.TrackingToken.clear();

  SentEntry tracked = plainEntry();
  // Set but empty, which is written as [] where an unset list gives null.
  tracked.Files = std::vector<std::string>{};
  tracked.WebhookURL = "http://h/";
  tracked.WebhookStatus = "sent";
  tracked.WebhookAttempts = 3;
  tracked.OpenCount = 2;
  tracked.LastOpened = "2025-02-01T08:00:00Z";
  tracked.BounceCount = 1;
  tracked.BouncedAt = "2025-02-02T08:00:00Z";
  tracked.UniqueOpens = {"r1"};
  tracked.Links = {"https://a.example/?x=1&y=2", "http://b.example/"};
  tracked.ClickCount = 3;
  tracked.FirstClickAt = "2025-02-01T09:00:00Z";
  tracked.Batch = "00ff00ff00ff00ff";

  ASSERT_TRUE(appendSentLog(env, plainEntry()));
  ASSERT_TRUE(appendSentLog(env, failed));
  // Invalid UTF-8 goes to the journal as the escape \ufffd, which reads back as
  // U+FFFD and is written raw from then on.
  EXPECT_NE(slurp(logPath).find("\"line\\u2028sep \xef\xbf\xbd\""), std::string::npos);
  ASSERT_TRUE(appendSentLog(env, tracked));
  EXPECT_EQ(slurp(logPath), R"([
  {
    "to": [
      "ann@example.com"
    ],
    "subject": "Hi",
    "body": "Body",
    "files": null,
    "timestamp": "2025-01-31T14:05:09+01:00",
    "status": "sent",
    "tracking_token": "0123456789abcdef0123456789abcdef"
  },
  {
    "to": [
      "a@x.org",
      "b@x.org"
    ],
    "from": "me@x.org",
    "subject": "\u003cb\u003eQ3\u003c/b\u003e \u0026 more",
    "body": "line\u2028sep �",
    "html_body": "\u003cp\u003eQ3\u003c/p\u003e",
    "files": [
      "/tmp/r.pdf"
    ],
    "file_names": [
      "Übersicht.pdf"
    ],
    "file_sizes": [
      5000000000
    ],
    "timestamp": "2025-01-31T14:05:09+01:00",
    "status": "failed",
    "error": "auth: 535 denied",
    "webhook_url": "https://hooks.example.com/x?a=1\u0026b=2"
  },
  {
    "to": [
      "ann@example.com"
    ],
    "subject": "Hi",
    "body": "Body",
    "files": [],
    "timestamp": "2025-01-31T14:05:09+01:00",
    "status": "sent",
    "webhook_url": "http://h/",
    "webhook_status": "sent",
    "webhook_attempts": 3,
    "tracking_token": "0123456789abcdef0123456789abcdef",
    "open_count": 2,
    "last_opened": "2025-02-01T08:00:00Z",
    "bounce_count": 1,
    "bounced_at": "2025-02-02T08:00:00Z",
    "unique_opens": [
      "r1"
    ],
    "links": [
      "https://a.example/?x=1\u0026y=2",
      "http://b.example/"
    ],
    "click_count": 3,
    "first_click_at": "2025-02-01T09:00:00Z",
    "batch": "00ff00ff00ff00ff"
  }
])");

  // What was written reads back to the same records and bytes.
  auto loaded = loadSentLog(env);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->size(), 3u);
  EXPECT_EQ((*loaded)[1].Subject, "<b>Q3</b> & more");
  EXPECT_EQ((*loaded)[1].HTML, "<p>Q3</p>");
  EXPECT_EQ((*loaded)[1].FileSizes, std::vector<std::int64_t>{5000000000});
  // null and [] have to stay apart in memory, or encoding the loaded records would not give the
  // same bytes again.
  EXPECT_FALSE((*loaded)[0].Files.has_value());
  EXPECT_EQ((*loaded)[2].Files, std::vector<std::string>{});
  EXPECT_EQ(encodeSentEntries(*loaded, JsonStyle::Indented), slurp(logPath));
  EXPECT_EQ(encodeSentEntries({plainEntry()}, JsonStyle::Compact),
            R"([{"to":["ann@example.com"],"subject":"Hi","body":"Body","files":null,)"
            R"("timestamp":"2025-01-31T14:05:09+01:00","status":"sent",)"
            R"("tracking_token":"0123456789abcdef0123456789abcdef"}])");
  EXPECT_EQ(encodeSentEntries({}, JsonStyle::Indented), "[]");
}

// Keys match in any letter case, so "TO" fills To, but only as a whole: "to_do" is unknown
// although it starts with "to". A null leaves its field at the default, and a null element still
// counts as a record, an empty one.
TEST_F(SentLogTest, ReadingIsLenient) {
  writeLog(R"([{"TO":["x@y"],"Subject":"s","files":null,"unique_opens":null,"to_do":1,
               "extra":{"deep":[1,2]},"open_count":null,"bounce_count":4,"subject":"later"},
              null])");
  auto loaded = loadSentLog(env);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->size(), 2u);
  const SentEntry& e = (*loaded)[0];
  EXPECT_EQ(e.To, std::vector<std::string>{"x@y"});
  EXPECT_EQ(e.Subject, "later");  // the later of two keys for one field wins
  // The 4 stands behind a nested unknown value and a null, so it is read only if both were passed
  // over whole.
  EXPECT_EQ(e.BounceCount, 4);
  EXPECT_EQ(e.OpenCount, 0);
  EXPECT_FALSE(e.Files.has_value());
  EXPECT_TRUE((*loaded)[1].To.empty());

  // Unknown keys are gone after the next append.
  ASSERT_TRUE(appendSentLog(env, plainEntry()));
  std::string text = slurp(logPath);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("to_do"), std::string::npos);

  // Sizes are whole numbers.
  writeLog(R"([{"file_sizes":[1,"2"]}])");
  // One bad element fails the whole load; the list is not cut short to the 1 before it.
  EXPECT_FALSE(loadSentLog(env));

  // A bare null counts as an empty log, whereas a file with no text at all is an error in the test
  // below.
  writeLog("null");
  loaded = loadSentLog(env);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->empty());
}

// An append to a damaged log still succeeds, because the record is kept in the journal. The log
// keeps its bytes, one warning is given, and loading goes on failing rather than returning the
// journal's record alone.
TEST_F(SentLogTest, DamagedFileIsAnErrorAndIsNeverOverwritten) {
  struct Case {
    const char* content;
    const char* message;  // a part of the error text
  };
  // Entries are numbered from 1 in the messages. 9223372036854775808 is one more than a signed
  // 64-bit integer holds, so it is a whole number but out of range. In "[] []" the first array is
  // valid, and the text after it must still fail the parse.
  for (const Case& c : {
           Case{"not json", "parsing "},
           Case{"", "parsing "},
           Case{R"({"to":[]})", "cannot decode object into the list of sent entries"},
           Case{R"([{"subject":5}])", "entry 1: cannot decode number into field \"subject\""},
           Case{R"([{"open_count":"3"}])", "field \"open_count\" of type integer"},
           Case{R"([{"open_count":1.5}])", "field \"open_count\" of type integer"},
           Case{R"([{"open_count":9223372036854775808}])", "out of range"},
           Case{R"([{"to":"a@b"}])", "field \"to\" of type list of strings"},
           Case{R"([{"files":[1]}])", "field \"files\" element of type string"},
           Case{"[1]", "cannot decode number into a sent entry"},
           Case{"[] []", "parsing "},
       }) {
    SCOPED_TRACE(c.content);
    writeLog(c.content);
    auto loaded = loadSentLog(env);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message().find(c.message), std::string::npos)
        << loaded.error().message();
    // The record is kept in the journal, and the log is not folded over.
    std::vector<std::string> warnings;
    // Set anew on each pass, since it captures that pass's vector by reference.
    env.warn = [&](std::string_view line) { warnings.emplace_back(line); };
    EXPECT_TRUE(appendSentLog(env, plainEntry()));
    EXPECT_EQ(slurp(logPath), c.content);
    ASSERT_EQ(warnings.size(), 1u);
    // A search that may start only at position 0 tests for a prefix; the reason after it is left
    // open.
    EXPECT_EQ(warnings[0].rfind("Warning: the sent log's journal was not folded into it: ", 0), 0u);
    EXPECT_FALSE(loadSentLog(env));
    // The journal still holds the record just appended; without this the next case would start
    // with it.
    std::filesystem::remove(logPath + ".journal");
  }
}

TEST_F(SentLogTest, UnreadableLogIsAnError) {
  // Reading then fails with EISDIR and not as a missing file.
  std::filesystem::create_directories(logPath);  // a folder where the file should be
  auto loaded = loadSentLog(env);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().has(std::errc::is_a_directory));
  // The append must also succeed when there is no function to take the warning.
  env.warn = nullptr;
  EXPECT_TRUE(appendSentLog(env, plainEntry()));  // kept in the journal
  EXPECT_FALSE(loadSentLog(env));
}

// Under umask 022 a plain create would give 0755 and 0644, so 0700 and 0600 show that the modes
// are asked for. The second append finds a mode changed by hand and has to keep it.
TEST_F(SentLogTest, ModesOfNewAndExistingFiles) {
  ::umask(022);
  auto modeOf = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // The mask includes the setuid, setgid and sticky bits, so a stray one fails the comparison
    // too.
    return st.st_mode & 07777;
  };
  ASSERT_TRUE(appendSentLog(env, plainEntry()));
  EXPECT_EQ(modeOf(home / ".local/state"), 0700u);
  EXPECT_EQ(modeOf(home / ".local/state/postwick"), 0700u);
  EXPECT_EQ(modeOf(logPath), 0600u);
  ASSERT_EQ(::chmod(logPath.c_str(), 0644), 0);
  ASSERT_TRUE(appendSentLog(env, plainEntry()));
  EXPECT_EQ(modeOf(logPath), 0644u);
  EXPECT_EQ(loadSentLog(env)->size(), 2u);
}

TEST_F(SentLogTest, AppendKeepsCallersEntryAndSaveReplaces) {
  SentEntry mine = plainEntry();
  ASSERT_TRUE(appendSentLog(env, mine));
  EXPECT_EQ(mine.Subject, "Hi");
  // Saving replaces the whole log, so an empty list drops the record appended above.
  ASSERT_TRUE(saveSentLog(env, {}));
  EXPECT_EQ(slurp(logPath), "[]");
}

// Four threads with 25 appends each must leave 100 records. If two of them could read the same
// state and each write its own version, one record would be lost and the count would fall short.
TEST_F(SentLogTest, ThreadsAppendingAtOnceLoseNothing) {
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        SentEntry e = plainEntry();
        e.Subject = std::to_string(t) + "/" + std::to_string(i);
        // A failed ASSERT returns from this lambda only: this thread stops appending and the
        // others go on.
        ASSERT_TRUE(appendSentLog(env, e));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto loaded = loadSentLog(env);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace postwick
