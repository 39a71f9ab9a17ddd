// The append rule against a file in memory whose writes, flushes and truncations fail on
// demand: what a full disk or a file-size limit does to a real one.
#include "platform/append_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fwu {
namespace {

class MemoryTarget : public AppendTarget {
 public:
  std::string contents;
  bool has_length = true;        // false: a pipe
  bool readable = true;          // false: opened for writing only
  size_t write_room = SIZE_MAX;  // bytes the next write gets onto the disk before it fails
  bool flush_fails = false;
  bool truncate_fails = false;
  std::vector<std::string> writes;  // every write, to check that a record is one write

  std::optional<uint64_t> Length() override {
    if (!has_length) return std::nullopt;
    return contents.size();
  }
  std::optional<char> ByteAt(uint64_t offset) override {
    if (!readable || offset >= contents.size()) return std::nullopt;
    return contents[offset];
  }
  bool Write(std::string_view bytes, std::string* error) override {
    writes.emplace_back(bytes);
    const size_t taken = std::min(bytes.size(), write_room);
    contents.append(bytes.substr(0, taken));
    if (taken < bytes.size()) {
      *error = "No space left on device";
      return false;
    }
    return true;
  }
  bool Flush(std::string* error) override {
    if (flush_fails) *error = "Input/output error";
    return !flush_fails;
  }
  bool Truncate(uint64_t length) override {
    if (truncate_fails) return false;
    contents.resize(length);
    return true;
  }
};

TEST(AppendRecordTest, EachRecordStartsOnALineOfItsOwn) {
  struct Case {
    const char* name;
    std::string before;
    bool readable;
    std::string after;
  };
  const Case cases[] = {
      {"a new log", "", true, "{\"b\":2}\n"},
      {"a log of whole lines", "{\"a\":1}\n", true, "{\"a\":1}\n{\"b\":2}\n"},
      {"a last line without its end", "{\"a\":1}", true, "{\"a\":1}\n{\"b\":2}\n"},
      {"a file that cannot be read back", "{\"a\":1}", false, "{\"a\":1}{\"b\":2}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTarget file;
    file.contents = c.before;
    file.readable = c.readable;
    bool line_open = false;
    std::string error;
    EXPECT_TRUE(AppendRecord(file, "{\"b\":2}\n", &line_open, &error)) << error;
    EXPECT_EQ(file.contents, c.after);
    EXPECT_EQ(file.writes.size(), 1u);
    EXPECT_FALSE(line_open);
  }
}

TEST(AppendRecordTest, ARecordThatFailsPartWayLeavesNothingBehind) {
  struct Case {
    const char* name;
    size_t write_room;
    bool flush_fails;
  };
  const Case cases[] = {
      {"nothing written", 0, false},
      {"part of it written", 4, false},
      {"written, the flush fails", SIZE_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTarget file;
    file.contents = "{\"a\":1}";  // the line end first is part of what is taken back
    file.write_room = c.write_room;
    file.flush_fails = c.flush_fails;
    bool line_open = false;
    std::string error;
    EXPECT_FALSE(AppendRecord(file, "{\"b\":2}\n", &line_open, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(file.contents, "{\"a\":1}");
    EXPECT_FALSE(line_open);

    // Room again: the next record is whole and on its own line.
    file.write_room = SIZE_MAX;
    file.flush_fails = false;
    EXPECT_TRUE(AppendRecord(file, "{\"c\":3}\n", &line_open, &error)) << error;
    EXPECT_EQ(file.contents, "{\"a\":1}\n{\"c\":3}\n");
  }
}

// Where the cut cannot be made (or a pipe has nothing to cut), the next record starts on a
// new line even when the part left behind happens to end with one.
TEST(AppendRecordTest, WhenThePartCannotBeTakenBackTheNextRecordStartsANewLine) {
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "a pipe" : "a file that cannot be cut");
    MemoryTarget file;
    file.contents = "{\"a\":1}\n";
    file.has_length = !pipe;
    file.truncate_fails = true;
    file.write_room = 4;
    bool line_open = false;
    std::string error;
    EXPECT_FALSE(AppendRecord(file, "{\"b\":2}\n", &line_open, &error));
    EXPECT_TRUE(line_open);
    file.write_room = SIZE_MAX;
    EXPECT_TRUE(AppendRecord(file, "{\"c\":3}\n", &line_open, &error)) << error;
    EXPECT_EQ(file.contents, "{\"a\":1}\n{\"b\"\n{\"c\":3}\n");
    EXPECT_FALSE(line_open);
  }
}

}  // namespace
}  // namespace fwu
