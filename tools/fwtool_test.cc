// fwtool as an operator runs it: the built executable as a child process in a temporary
// folder, its output parsed back in both forms (lines and --json), its files checked. Also
// the example settings files, read by the updater's own settings readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/cis_block.h"
#include "config/cis_rebuild.h"
#include "config/settings.h"
#include "device/cis_transfer.h"
#include "device/device_access.h"
#include "device/device_context.h"
#include "firmware/crc32.h"
#include "firmware/firmware.h"
#include "fwu_version.h"
#include "platform/byte_order.h"
#include "platform/fake_platform.h"
#include "platform/text.h"
#include "sim/device_config.h"
#include "sim/virtual_device.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_files.h"
#include "tools/whole_file.h"

namespace fwu::tool {
namespace {

namespace fs = std::filesystem;
namespace support = fwu::testing;
using Bytes = std::vector<uint8_t>;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::u16string>;

// ---- Reading the output back ----

// `key: value` lines (CR LF tolerated) into pairs, in order.
Pairs ParseLines(const std::string& text) {
  // A line without ": " fails the running test and is left out of the result, while the lines
  // after it are still read. The pairs keep their order and any repeated key, so comparing two
  // results compares both.
  Pairs pairs;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line feed still counts; `start` then moves past the end of the text
    // and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first ": " separates key from value, so a value may hold another one: "a: b: c" gives
    // the key "a" and the value "b: c".
    const size_t colon = line.find(": ");
    EXPECT_NE(colon, std::string::npos) << "not a key: value line: " << line;
    if (colon != std::string::npos)
      pairs.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    start = end + 1;
  }
  return pairs;
}

// A small JSON reader for what fwtool prints: one object whose values are strings.
class JsonReader {
 public:
  // Only a reference to the text is kept, so the string must outlive the reader.
  explicit JsonReader(const std::string& text) : text_(text) {}

  // False (with the reason in `error`) when the text is not such an object.
  bool ReadObject(Pairs* pairs, std::string* error) {
    // Reading restarts at the beginning on each call, but `pairs` is added to and not cleared; the
    // caller passes an empty list.
    pos_ = 0;
    if (!Expect('{')) return Fail("no '{'", error);
    SkipBlanks();
    // The empty object needs a case of its own, because the loop below expects a key first.
    if (Peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        std::string key;
        std::string value;
        // After a comma the loop comes back here, so a trailing comma as in {"a":"b",} fails with
        // "bad key".
        if (!ReadString(&key)) return Fail("bad key", error);
        if (!Expect(':')) return Fail("no ':'", error);
        if (!ReadString(&value)) return Fail("bad value for " + key, error);
        // Repeated keys are kept in order and not merged, so the list can be compared with the one
        // ParseLines makes from the text form.
        pairs->emplace_back(key, value);
        if (Expect(',')) continue;
        if (Expect('}')) break;
        return Fail("no ',' or '}'", error);
      }
    }
    SkipBlanks();
    // Fail returns false, so this one expression both records the reason and gives the result when
    // something follows the closing brace.
    return pos_ == text_.size() || Fail("text after the object", error);
  }

 private:
  // Returns false so that callers can report and leave in one statement. The offset is where
  // reading stopped, which can be just after the offending character.
  bool Fail(const std::string& reason, std::string* error) {
    *error = reason + " at offset " + std::to_string(pos_);
    return false;
  }
  // At the end of the text this gives a zero character instead of reading past it, so an Expect
  // for any punctuation simply fails there.
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void SkipBlanks() {
    while (pos_ < text_.size() && std::strchr(" \t\r\n", text_[pos_]) != nullptr) ++pos_;
  }
  // Blanks are skipped whether or not the character follows; the character itself is consumed only
  // on a match. ReadObject relies on this to try ',' and then '}' at the same place.
  bool Expect(char c) {
    SkipBlanks();
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  bool ReadHex4(unsigned* value) {
    // An escape cut off by the end of the text is refused before any digit is converted, and the
    // position stays where it was.
    if (pos_ + 4 > text_.size()) return false;
    *value = static_cast<unsigned>(std::stoul(text_.substr(pos_, 4), nullptr, 16));
    pos_ += 4;
    return true;
  }
  // Appends the decoded text to `out`, which the caller passes empty. False means a missing
  // opening quote, a raw control character, an unknown escape or a text that ended before the
  // closing quote.
  bool ReadString(std::string* out) {
    if (!Expect('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;  // must have been escaped
      if (c != '\\') {
        *out += c;
        continue;
      }
      const char e = Peek();
      // Moves past the escape letter before the switch, so that case 'u' finds the four
      // hexadecimal digits at the current position.
      ++pos_;
      switch (e) {
        case '"':
          *out += '"';
          break;
        case '\\':
          *out += '\\';
          break;
        case '/':
          *out += '/';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          unsigned unit = 0;
          if (!ReadHex4(&unit)) return false;
          std::u16string units(1, static_cast<char16_t>(unit));
          if (unit >= 0xD800 && unit < 0xDC00 && text_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            if (!ReadHex4(&unit)) return false;
            units += static_cast<char16_t>(unit);
          }
          *out += Utf8FromUtf16(units);
          break;
        }
        default:
          // JSON has no other escapes, so an unknown letter is an error of the writer and not a
          // character to pass through.
          return false;
      }
    }
    // The text ended inside the string.
    return false;
  }

  const std::string& text_;
  size_t pos_ = 0;
};

Pairs ParseJson(const std::string& text) {
  Pairs pairs;
  std::string error;
  // The offset of a failure and the whole text go into the test's message; the pairs read before
  // the failure are still returned.
  EXPECT_TRUE(JsonReader(text).ReadObject(&pairs, &error)) << error << " in:\n" << text;
  return pairs;
}

// Gives the first value under `key`. A missing key fails the test but does not stop it, and the
// empty result then usually makes the caller's comparison fail as well.
std::string Value(const Pairs& pairs, const std::string& key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  ADD_FAILURE() << "no key " << key;
  return "";
}

// ---- Files ----

std::string Hex32(uint32_t value) {
  return Format("0x%08X", value);
}

// An unsealed image of `size` bytes: a pattern, FWVer at 0x1003 (when it fits).
Bytes RawImage(size_t size, uint8_t fw_ver0 = 0x13) {
  Bytes image(size);
  // The factor 31 is odd, so 256 bytes in a row take all 256 values before the pattern repeats: 7,
  // 38, 69 and so on. A byte dropped or moved by one place therefore shows up in a comparison.
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
  const uint8_t version[4] = {fw_ver0, 0x01, 0x02, 0x03};
  // The second condition drops the version bytes that lie beyond a short image instead of writing
  // past its end.
  for (size_t i = 0; i < 4 && kFwVersionOffset + i < size; ++i)
    image[kFwVersionOffset + i] = version[i];
  return image;
}

// `image` followed by its checksum, big-endian: what the updater accepts.
Bytes Sealed(Bytes image) {
  // The checksum is taken before the image grows, so it covers the raw bytes alone. It counts
  // whole words: of 8193 raw bytes the last one is stored in the result but not covered.
  const uint32_t crc = CalcCRC32(image.data(), static_cast<uint32_t>(image.size()));
  image.resize(image.size() + 4);
  StoreBe32(image.data() + image.size() - 4, crc);
  return image;
}

std::string FamilyName(uint8_t fw_ver0) {
  // Only the low half of the byte counts: 0x13 and 0xF3 both give "3", while 0x52 has the low half
  // 2 and gives "unknown".
  const int nibble = fw_ver0 & 0x0F;
  return nibble >= 3 && nibble <= 5 ? std::to_string(nibble) : "unknown";
}

uint32_t DownloadCrcOf(const Bytes& image) {
  // The expected value is worked out as if for a download: a 40 KB buffer full of the filler with
  // the start of the image laid over it. A shorter image leaves filler behind it; of a longer one
  // only the first 40 KB count.
  Bytes buffer(kProgrammedAreaSize, kImageFiller);
  std::copy_n(image.begin(), std::min<size_t>(image.size(), buffer.size()), buffer.begin());
  return CalcCRC32(buffer.data(), kProgrammedAreaSize);
}

Bytes ToBytes(const CisBlock& block) {
  return Bytes(block.begin(), block.end());
}

std::string ReadText(const fs::path& path) {
  // A file that cannot be read gives an empty text, so the caller's comparison fails rather than
  // the helper.
  return tool::ReadWholeFile(path).contents.value_or("");
}

// Gives each test an empty folder of its own and runs the built program inside it, so the short
// relative names in the tests mean files of that folder. RunOk and ExpectError cover the plain
// successes and failures in both output forms; a test uses Run where a second run would change the
// result or where a failing command still prints a report.
class FwtoolTest : public ::testing::Test {
 protected:
  static fs::path Fwtool() {
    // The program is looked for beside the test's own folder: a test at /b/tests/t finds /b/bin
    // and the file name the build passes in.
    return support::RunningExecutable().parent_path().parent_path() / "bin" / FWTOOL_FILE_NAME;
  }

  support::ChildResult Run(const Args& args) {
    std::vector<std::string> words;
    // The arguments are handed over as UTF-8; names beyond ASCII in the tests depend on this
    // conversion and on its reverse in the child.
    for (const std::u16string& arg : args) words.push_back(Utf8FromUtf16(arg));
    support::ChildOptions options;
    options.folder = root_;
    return support::RunChild(Fwtool(), words, options);
  }

  // A command that must succeed: the lines and the --json object must carry the same keys
  // and values. Returns them. A command that creates the folder `created` makes a second
  // one for its --json run (removed again), whose report differs only in "folder".
  Pairs RunOk(const Args& args, const std::u16string& created = u"") {
    // The command runs twice, first for lines and then for JSON. It must therefore give the same
    // report the second time: sealing a file in place does not, since the second run would seal
    // the sealed file, and such tests call Run.
    const auto text = Run(args);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    Args json_args = args;
    const std::u16string json_folder = created + u"-json";
    // Replaces whole arguments equal to `created`, so the name has to be passed exactly as it
    // stands in `args`. With "dev0" the second run makes "dev0-json", as the folder "dev0" is
    // already filled by then.
    if (!created.empty()) std::replace(json_args.begin(), json_args.end(), created, json_folder);
    json_args.push_back(u"--json");
    const auto json = Run(json_args);
    EXPECT_EQ(json.status, 0) << json.err;
    const Pairs pairs = ParseLines(text.out);
    Pairs json_pairs = ParseJson(json.out);
    if (!created.empty()) {
      for (auto& [key, value] : json_pairs) {
        // Puts the first folder's name back, so that the two reports can be compared as a whole; a
        // different value under "folder" is left alone and fails the comparison.
        if (key == "folder" && value == Utf8FromUtf16(json_folder)) value = Utf8FromUtf16(created);
      }
      // Removed here so that a later Listing shows the first folder alone.
      fs::remove_all(root_ / fs::path(json_folder));
    }
    // Compares order and repeated keys too, not just the set of values.
    EXPECT_EQ(json_pairs, pairs);
    return pairs;
  }

  // A command that must fail before reporting anything: `status`, nothing on standard
  // output, one line "fwtool: ..." on standard error. Checked in both output forms.
  void ExpectError(const Args& args, int status) {
    for (bool json : {false, true}) {
      Args run_args = args;
      // Put in front here, while RunOk puts it at the end, so both places on the command line are
      // exercised throughout. For an empty `args` the line is then `--json` alone, which still
      // names no command.
      if (json) run_args.insert(run_args.begin(), u"--json");
      const auto result = Run(run_args);
      std::string err = result.err;
      if (err.size() >= 2 && err.compare(err.size() - 2, 2, "\r\n") == 0)
        err.erase(err.size() - 2, 1);
      EXPECT_EQ(result.status, status) << Utf8FromUtf16(run_args.empty() ? u"" : run_args[0]);
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(err.starts_with("fwtool: ")) << err;
      // One line feed in all: a message spread over two lines, or one without its line end, fails
      // here.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
  }

  void Write(const fs::path& name, const Bytes& bytes) {
    // An existing file is replaced by the new content. The folder part of `name` must exist
    // already, since the stream does not create folders.
    std::ofstream(root_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  Bytes Read(const fs::path& name) {
    const std::string text = ReadText(root_ / name);
    return Bytes(text.begin(), text.end());
  }
  // Names directly inside the folder, without those deeper down. Tests compare it with an exact
  // set, which also reveals a temporary file or folder left behind.
  std::set<std::string> Listing(const fs::path& folder = {}) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  support::ScratchFolder scratch_{"fwtool-test"};
  // Initialized from scratch_, so it has to stay declared after it: members are initialized in the
  // order of their declaration.
  const fs::path root_ = scratch_.path();
};

// ---- The command line ----

TEST_F(FwtoolTest, UsageErrorsExitWithTwo) {
  // A valid sealed image, so that the cases naming it fail because of their command line and not
  // because of the file.
  Write("x.bin", Sealed(RawImage(0x2000)));
  // Besides missing, surplus and unknown words, the cases hold values just out of range
  // (0x100000000 needs 33 bits), an option or key given twice, a key in the wrong letter case and
  // keys named under the wrong section.
  const std::vector<Args> cases = {
      {},
      {u"image"},
      {u"image", u"info"},
      {u"image", u"info", u"x.bin", u"y.bin"},
      {u"image", u"info", u"--verbose"},
      {u"image", u"frob", u"x.bin"},
      {u"image", u"seal", u"x.bin"},
      {u"image", u"seal", u"x.bin", u"y.bin", u"z.bin"},
      {u"cis", u"show"},
      {u"cis", u"edit", u"x.bin"},
      {u"sim", u"create"},
      {u"sim", u"create", u"dev0", u"dev1"},
      {u"sim", u"create", u"dev0", u"--vid"},
      {u"sim", u"create", u"dev0", u"--speed", u"1"},
      {u"sim", u"create", u"dev0", u"--vid", u"1", u"--vid", u"2"},
      {u"sim", u"create", u"dev0", u"--present", u"2"},
      {u"sim", u"create", u"dev0", u"--erase-ms", u"-1"},
      {u"sim", u"create", u"dev0", u"--latency-us", u"0x100000000"},
      {u"sim", u"set"},
      {u"sim", u"set", u"dev0"},
      {u"sim", u"set", u"dev0", u"Present"},
      {u"sim", u"set", u"dev0", u"Colour=red"},
      {u"sim", u"set", u"dev0", u"present=0"},
      {u"sim", u"set", u"dev0", u"Fail=TransferFlash#1"},  // a [Faults] key without Faults.
      {u"sim", u"set", u"dev0", u"Faults.Present=0"},
      {u"sim", u"set", u"dev0", u"Present=2"},
      {u"sim", u"set", u"dev0", u"Faults.Fail=Frob#1"},
      {u"sim", u"set", u"dev0", u"Present=0", u"Present=1"},
      {u"sim", u"set", u"dev0", u"--force", u"Present=0"},
      {u"frob"},
  };
  for (const Args& args : cases) ExpectError(args, 2);
  // The refused `sim create` lines must not have made a folder, nor the refused `seal` lines an
  // output file.
  EXPECT_EQ(Listing(), std::set<std::string>{"x.bin"});
}

// Our spellings and the Windows ones, in any case; a word that only starts like one is an
// unknown command. The text fits an 80-column console.
TEST_F(FwtoolTest, HelpAndVersion) {
  for (const char16_t* help :
       {u"--help", u"-h", u"help", u"/?", u"-?", u"/h", u"/H", u"/help", u"/HELP", u"--HELP"}) {
    const auto result = Run({help});
    EXPECT_EQ(result.status, 0) << Utf8FromUtf16(help);
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      // On Windows the child writes CR LF and getline removes the line feed alone; a CR left in
      // place would count as an 80th column.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      EXPECT_LE(line.size(), 79u) << line;
    }
    EXPECT_NE(result.out.find("fwtool image info FILE"), std::string::npos);
    EXPECT_NE(result.out.find("fwtool sim create DIR"), std::string::npos);
    EXPECT_NE(result.out.find("fwtool sim set DIR KEY=VALUE"), std::string::npos);
    EXPECT_EQ(result.err, "");
  }
  for (const char16_t* version : {u"--version", u"/version", u"/Version", u"/VERSION"}) {
    const auto result = Run({version});
    EXPECT_EQ(result.status, 0) << Utf8FromUtf16(version);
    std::string out = result.out;
    std::erase(out, '\r');  // Windows writes CR LF into a pipe
    EXPECT_EQ(out, std::string("fwtool ") + kProgramVersion + "\n");
  }
  for (const char16_t* other : {u"/?x", u"/hel", u"-version", u"?"}) {
    const auto result = Run({other});
    // These words differ from the accepted ones by a missing, extra or doubled character, so they
    // show that whole words are compared and not their beginnings.
    EXPECT_EQ(result.status, 2) << Utf8FromUtf16(other);
    EXPECT_NE(result.err.find("unknown command"), std::string::npos) << result.err;
  }
}

// The option is taken out before the command is looked up, so its place cannot matter: in front,
// between group and name, and at the end, the output must be the same byte for byte.
TEST_F(FwtoolTest, JsonIsAcceptedAnywhere) {
  Write("fw.bin", Sealed(RawImage(0x2000)));
  const auto first = Run({u"--json", u"image", u"info", u"fw.bin"});
  EXPECT_EQ(first.status, 0);
  for (const Args& args : {Args{u"image", u"--json", u"info", u"fw.bin"},
                           Args{u"image", u"info", u"fw.bin", u"--json"}}) {
    const auto result = Run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, first.out);
  }
}

// ---- image info ----

TEST_F(FwtoolTest, ImageInfoReportsWhatTheUpdaterSees) {
  // 0x2000 - 4 raw bytes and the 4 of the checksum make the 8192 reported as size.
  const Bytes image = Sealed(RawImage(0x2000 - 4, 0x13));
  Write("fw.bin", image);
  const Pairs pairs = RunOk({u"image", u"info", u"fw.bin"});
  // Covers everything but the last four bytes, which hold the checksum itself. The download
  // checksum below, by contrast, is taken over the sealed image, its stored checksum included,
  // with filler up to 40 KB.
  const uint32_t crc = CalcCRC32(image.data(), 0x2000 - 4);
  EXPECT_EQ(pairs, (Pairs{{"size", "8192"},
                          {"fwver", "13 01 02 03"},
                          {"family", "3"},
                          {"stored_crc", Hex32(crc)},
                          {"computed_crc", Hex32(crc)},
                          {"crc_ok", "yes"},
                          {"download_crc", Hex32(DownloadCrcOf(image))}}));
}

// The high half of the byte varies as well (0x03 and 0xF3, 0x3F), so a lookup by the whole byte or
// by the wrong half would be noticed. The values 3, 4 and 5 have a family; 0, 2, 6 and 15 stand
// for those without.
TEST_F(FwtoolTest, ImageInfoFamilyIsTheLowNibbleOfFwVer0) {
  const std::pair<uint8_t, const char*> cases[] = {
      {0x03, "3"},       {0xF3, "3"},       {0x14, "4"},       {0x25, "5"},
      {0x00, "unknown"}, {0x06, "unknown"}, {0x3F, "unknown"}, {0x52, "unknown"},
  };
  for (const auto& [fw_ver0, family] : cases) {
    Write("fw.bin", Sealed(RawImage(0x1800, fw_ver0)));
    EXPECT_EQ(Value(RunOk({u"image", u"info", u"fw.bin"}), "family"), family)
        << "FWVer[0] " << int{fw_ver0};
  }
}

TEST_F(FwtoolTest, ImageInfoFailsAWrongChecksumButStillReports) {
  Bytes image = RawImage(0x2000 - 4);
  const uint32_t crc = CalcCRC32(image.data(), static_cast<uint32_t>(image.size()));
  image.resize(0x2000);
  // With the bytes reversed the stored word no longer matches the computed one, although the
  // covered content is intact.
  StoreLe32(image.data() + 0x2000 - 4, crc);  // appended the wrong way round
  Write("fw.bin", image);
  for (bool json : {false, true}) {
    Args args = {u"image", u"info", u"fw.bin"};
    if (json) args.push_back(u"--json");
    const auto result = Run(args);
    // Neither RunOk nor ExpectError fits here: the status is 1, yet the report stands on standard
    // output, in both forms, next to the line on standard error.
    EXPECT_EQ(result.status, 1);
    const Pairs pairs = json ? ParseJson(result.out) : ParseLines(result.out);
    EXPECT_EQ(Value(pairs, "crc_ok"), "no");
    EXPECT_EQ(Value(pairs, "computed_crc"), Hex32(crc));
    // The stored word is reported as the file has it, read big-endian, so it shows the reversed
    // value and not the computed one.
    EXPECT_EQ(Value(pairs, "stored_crc"), Hex32(LoadBe32(image.data() + 0x2000 - 4)));
    EXPECT_TRUE(result.err.starts_with("fwtool: fw.bin: stored checksum")) << result.err;
  }
}

// The updater takes any image that reaches FWVer[0] at 0x1003 (4100 bytes); image info
// takes the same and shows the version bytes the file has (in the smallest images they are
// also bytes of the stored checksum).
TEST_F(FwtoolTest, ImageInfoTakesEveryImageTheUpdaterTakes) {
  // The sizes reach from one version byte in the file to four. At 4100 bytes the checksum fills
  // 0x1000 to 0x1003, so its last byte is also the first version byte; at 4104 it begins at 0x1004
  // and that first byte is image content.
  for (size_t size : {4100, 4101, 4102, 4103, 4104}) {
    SCOPED_TRACE(size);
    const Bytes image = Sealed(Bytes(size - 4, 0xAB));
    Write("small.bin", image);
    const Pairs pairs = RunOk({u"image", u"info", u"small.bin"});
    EXPECT_EQ(Value(pairs, "size"), std::to_string(size));
    EXPECT_EQ(Value(pairs, "crc_ok"), "yes");
    std::string fwver;
    // Bounded by the file's end as well as by the field's: size 4101 is 0x1005, so the bytes at
    // 0x1003 and 0x1004 are expected.
    for (size_t i = 0x1003; i < std::min<size_t>(size, 0x1007); ++i) {
      // The separating blank is put before each byte but the first, which gives "AB 01" without a
      // blank at either end.
      fwver += Format(fwver.empty() ? "%02X" : " %02X", image[i]);
    }
    EXPECT_EQ(Value(pairs, "fwver"), fwver);
    EXPECT_EQ(Value(pairs, "family"), FamilyName(image[0x1003]));
  }

  Write("short.bin", Sealed(Bytes(4095, 0xAB)));  // 4099 bytes: the updater's "Too Short"
  Write("empty.bin", {});
  // A folder can often be opened or asked for its size like a file, so it is tried beside the
  // short, empty and missing ones.
  fs::create_directory(root_ / "folder.bin");
  for (const char16_t* name : {u"short.bin", u"empty.bin", u"missing.bin", u"folder.bin"}) {
    ExpectError({u"image", u"info", name}, 1);
  }
}

TEST_F(FwtoolTest, ImageInfoDownloadCrcCoversOnly40KiB) {
  // With 50004 bytes the image is longer than the 40960 the download checksum covers, so no filler
  // takes part and the stored checksum at the end lies outside it.
  const Bytes image = Sealed(RawImage(50000));
  Write("big.bin", image);
  const Pairs pairs = RunOk({u"image", u"info", u"big.bin"});
  EXPECT_EQ(Value(pairs, "crc_ok"), "yes");
  EXPECT_EQ(Value(pairs, "download_crc"), Hex32(CalcCRC32(image.data(), kProgrammedAreaSize)));
}

// image seal copies the file in pieces of 128 KiB and image info checksums it in segments
// of at least 8 MiB, one thread each (up to four, as many as the machine has hardware
// threads): an image that ends just before, at or just after a piece's end (here 4 MiB and
// 8 MiB), or not on a whole word, and one whose covered part is just too short for two
// segments, just long enough, or long enough for four with a longer last one, is checked
// and sealed whole.
TEST_F(FwtoolTest, ImageInfoAndSealAcrossBlockAndSegmentBoundaries) {
  constexpr size_t kMiB = size_t{1} << 20;
  // The raw size decides the number of segments: 16 MiB - 4 is one word short of two segments of 8
  // MiB, 16 MiB is just enough. Sizes such as 4 MiB - 1 leave three bytes after the last whole
  // word, which must be copied but not counted.
  for (size_t raw_size : {4 * kMiB - 4, 4 * kMiB - 1, 4 * kMiB, 4 * kMiB + 3, 8 * kMiB + 4,
                          16 * kMiB - 4, 16 * kMiB, 16 * kMiB + 3, 32 * kMiB + 128 * 1024 + 5}) {
    SCOPED_TRACE(raw_size);
    const Bytes raw = RawImage(raw_size);
    Write("raw.bin", raw);
    const Pairs sealed = RunOk({u"image", u"seal", u"raw.bin", u"fw.bin"});
    // The expected file is sealed in one piece in this process, so a block lost, repeated or
    // swapped by the program shows up as a difference.
    EXPECT_EQ(Read("fw.bin"), Sealed(raw));
    const Pairs info = RunOk({u"image", u"info", u"fw.bin"});
    EXPECT_EQ(Value(info, "size"), std::to_string(raw_size + 4));
    EXPECT_EQ(Value(sealed, "crc"),
              Hex32(CalcCRC32(raw.data(), static_cast<uint32_t>(raw.size()))));
    // The two commands reach the checksum along different paths, one while copying and one in
    // segments, and must agree.
    EXPECT_EQ(Value(info, "computed_crc"), Value(sealed, "crc"));
    EXPECT_EQ(Value(info, "crc_ok"), "yes");
  }
}

// ---- image seal ----

TEST_F(FwtoolTest, SealedImagePassesImageInfo) {
  // 0x3000 is 12288, a multiple of 4: no byte stays uncovered, and the four checksum bytes make
  // the size 12292.
  const Bytes raw = RawImage(0x3000);
  Write("raw.bin", raw);
  const Pairs sealed = RunOk({u"image", u"seal", u"raw.bin", u"fw.bin"});
  const uint32_t crc = CalcCRC32(raw.data(), 0x3000);
  EXPECT_EQ(sealed, (Pairs{{"input", "raw.bin"},
                           {"output", "fw.bin"},
                           {"size", "12292"},
                           {"crc", Hex32(crc)},
                           {"uncovered_bytes", "0"},
                           {"input_was_sealed", "no"}}));
  EXPECT_EQ(Read("fw.bin"), Sealed(raw));
  const Pairs info = RunOk({u"image", u"info", u"fw.bin"});
  EXPECT_EQ(Value(info, "crc_ok"), "yes");
  EXPECT_EQ(Value(info, "stored_crc"), Hex32(crc));
  EXPECT_EQ(Listing(), (std::set<std::string>{"raw.bin", "fw.bin"}));  // no temporary left
}

TEST_F(FwtoolTest, SealReplacesAndSealsInPlace) {
  const Bytes raw = RawImage(0x2001);  // one byte past whole words
  Write("fw.bin", raw);
  Write("out.bin", Bytes(100, 0x55));
  // 0x2001 bytes are 2048 words and one byte more, so one byte is reported as uncovered. The
  // output held 100 other bytes before and must be replaced whole, not overwritten at its start.
  EXPECT_EQ(Value(RunOk({u"image", u"seal", u"fw.bin", u"out.bin"}), "uncovered_bytes"), "1");
  EXPECT_EQ(Read("out.bin"), Sealed(raw));

  // In place, twice: the second run sees an already sealed input.
  const auto first = Run({u"image", u"seal", u"fw.bin", u"fw.bin"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Read("fw.bin"), Sealed(raw));
  const auto second = Run({u"image", u"seal", u"fw.bin", u"fw.bin"});
  // Sealing an already sealed file is reported but not refused, so the file grows by a second
  // checksum: 8193 raw bytes become 8197 and then 8201.
  EXPECT_EQ(Value(ParseLines(second.out), "input_was_sealed"), "yes");
  EXPECT_EQ(Read("fw.bin"), Sealed(Sealed(raw)));
  EXPECT_EQ(Listing(), (std::set<std::string>{"fw.bin", "out.bin"}));
}

TEST_F(FwtoolTest, SealFailureWritesNothing) {
  Write("raw.bin", RawImage(0x2000));
  // Serves as an output name that is taken by a folder. It must stay, and stay empty, which the
  // last check confirms.
  fs::create_directory(root_ / "folder");
  ExpectError({u"image", u"seal", u"missing.bin", u"out.bin"}, 1);
  // The output's folder does not exist, and `seal` does not create it, unlike `sim create` with
  // its parents.
  ExpectError({u"image", u"seal", u"raw.bin", u"no-such-folder/out.bin"}, 1);
  ExpectError({u"image", u"seal", u"raw.bin", u"folder"}, 1);
  EXPECT_EQ(Listing(), (std::set<std::string>{"raw.bin", "folder"}));
  EXPECT_TRUE(fs::is_empty(root_ / "folder"));
}

// OUT that exists and is not a regular file is never replaced: a symbolic link (its target
// stays as it was), a FIFO (no wait for a reader either), a device. A FIFO as IN is refused
// without waiting for a writer.
TEST_F(FwtoolTest, SealRefusesAnOutThatIsNotARegularFile) {
  Write("raw.bin", RawImage(0x2000));
  // The link points here. Its content is checked afterwards, since writing through the link would
  // change this file and leave the link itself intact.
  Write("target.bin", Bytes(10, 0x55));
  std::error_code error;
  fs::create_symlink("target.bin", root_ / "link.bin", error);
  // Not every system or account may create links or FIFOs, so each is tested only where it could
  // be made, and a note is printed otherwise.
  const bool have_link = !error;
  const bool have_fifo = support::MakeFifo(root_ / "fifo.bin");
  const fs::path device = support::DeviceLikeFile(root_);
  ASSERT_TRUE(support::IsDevice(device));
  std::vector<std::u16string> outs = {device.u16string()};
  if (have_link) outs.push_back(u"link.bin");
  if (have_fifo) outs.push_back(u"fifo.bin");
  for (const std::u16string& out : outs) {
    SCOPED_TRACE(Utf8FromUtf16(out));
    // Finishing at all is part of the check: opening a FIFO for writing normally waits until
    // somebody reads from it.
    const auto result = Run({u"image", u"seal", u"raw.bin", out});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("is not a regular file"), std::string::npos) << result.err;
  }
  // Looked at again after the run, because replacing by rename would have put a regular file in
  // the device's place.
  EXPECT_TRUE(support::IsDevice(device));
  if (have_link) {
    // symlink_status looks at the link itself; status would follow it and describe target.bin.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root_ / "link.bin")));
    EXPECT_EQ(Read("target.bin"), Bytes(10, 0x55));
  }
  if (have_fifo) {
    EXPECT_EQ(fs::status(root_ / "fifo.bin").type(), fs::file_type::fifo);
    const auto result = Run({u"image", u"info", u"fifo.bin"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("is not a regular file"), std::string::npos) << result.err;
  }
  // Nothing was left beside them.
  std::set<std::string> expected = {"raw.bin", "target.bin"};
  if (have_link) expected.insert("link.bin");
  if (have_fifo) expected.insert("fifo.bin");
  // The helper may give a device inside the test folder or one elsewhere on the system; only the
  // first kind appears in the listing.
  if (device.parent_path() == root_) expected.insert(device.filename().string());
  EXPECT_EQ(Listing(), expected);
  if (!have_link) std::printf("note: no symbolic links here\n");
  if (!have_fifo) std::printf("note: no FIFOs here\n");
}

// Sealing in place, or over another file, keeps that file's permissions.
TEST_F(FwtoolTest, SealKeepsThePermissionsOfTheFileItReplaces) {
  Write("fw.bin", RawImage(0x2000));
  Write("out.bin", Bytes(4, 0));
  // An uncommon combination, 0741 in octal, which a newly created file would not get by default.
  // The file that `seal` renames into place therefore has to be given it on purpose.
  const auto perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec |
                     fs::perms::group_read | fs::perms::others_exec;
  fs::permissions(root_ / "fw.bin", perms);
  fs::permissions(root_ / "out.bin", perms);
  // Read back instead of using `perms`, since a file system may keep only some of the bits asked
  // for.
  const fs::perms before = fs::status(root_ / "fw.bin").permissions();
  EXPECT_EQ(Run({u"image", u"seal", u"fw.bin", u"fw.bin"}).status, 0);
  EXPECT_EQ(Run({u"image", u"seal", u"fw.bin", u"out.bin"}).status, 0);
  EXPECT_EQ(fs::status(root_ / "fw.bin").permissions(), before);
  EXPECT_EQ(fs::status(root_ / "out.bin").permissions(), before);
}

// Names the file system allows, however long or odd: a name of 255 characters, the longest
// there is (the temporary name beside it must fit too), and on POSIX control characters,
// which the key: value lines show as \xHH (one line each) and JSON gives exactly.
TEST_F(FwtoolTest, SealTakesAnyNameTheFileSystemAllows) {
  Write("raw.bin", RawImage(0x2000));
  // 251 letters and the 4 of ".bin" make 255. A temporary name formed by adding to the target's
  // name would be too long here.
  const std::u16string long_name = std::u16string(251, u'n') + u".bin";
  const auto result = Run({u"image", u"seal", u"raw.bin", long_name});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Read(fs::path(long_name)), Sealed(RawImage(0x2000)));
  EXPECT_EQ(Listing(), (std::set<std::string>{"raw.bin", Utf8FromUtf16(long_name)}));

  const std::u16string odd = u"line\nbreak\tand\x1b.bin";
  // Tries the name by creating the file. Where that fails the rest of the test is skipped, as
  // there is nothing to seal into.
  if (!std::ofstream(root_ / fs::path(odd))) {
    std::printf("note: no control characters in names here\n");
    return;
  }
  // Removed again so that `seal` creates the file itself.
  fs::remove(root_ / fs::path(odd));
  const auto lines = Run({u"image", u"seal", u"raw.bin", odd});
  EXPECT_EQ(lines.status, 0) << lines.err;
  // The text form shows the line feed as \x0A, the tab as \x09 and the escape character as \x1B,
  // so the report keeps one line for each key. JSON has escapes of its own, and reading them back
  // gives the exact name.
  EXPECT_EQ(Value(ParseLines(lines.out), "output"), "line\\x0Abreak\\x09and\\x1B.bin");
  EXPECT_EQ(Value(ParseJson(Run({u"--json", u"image", u"seal", u"raw.bin", odd}).out), "output"),
            Utf8FromUtf16(odd));
  const auto missing = Run({u"image", u"info", u"no\nsuch.bin"});
  // The line feed in the name is escaped on standard error too, which leaves the message's own
  // line end as the only one.
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
}

// Failures the system reports carry its reason after the fixed words.
TEST_F(FwtoolTest, ErrorsCarryTheSystemsReason) {
  Write("raw.bin", RawImage(0x2000));
  const auto result = Run({u"image", u"seal", u"raw.bin", u"no-such-folder/out.bin"});
  EXPECT_EQ(result.status, 1);
  const std::string prefix = "cannot be created: ";
  const size_t at = result.err.find(prefix);
  // An ASSERT, because the comparison below would mean nothing with npos as the position.
  ASSERT_NE(at, std::string::npos) << result.err;
  // At least four characters must follow the prefix. The line end takes one or two of them, so a
  // message that stops after the colon fails.
  EXPECT_GT(result.err.size(), at + prefix.size() + 3) << result.err;  // a reason, not nothing
}

// CalcCRC32 over `words` zero words without reading them: each zero word multiplies the
// register by x^32 modulo the generator, so the result is kCrc32Seed * x^(32 * words).
uint32_t ZeroWordsChecksum(uint64_t words) {
  auto multiply = [](uint32_t a, uint32_t b) {  // a * b mod P, one bit of b at a time
    uint32_t product = 0;
    for (int bit = 31; bit >= 0; --bit) {
      // Shifting by one multiplies by x. When the top bit is set, the shift yields an x^32, which
      // is replaced by its remainder 0x04C11DB7. Multiplying 0x80000000 (x^31) by 2 (x) shows it:
      // bit 1 sets the product to 0x80000000, and the step for bit 0 shifts that out and leaves
      // 0x04C11DB7.
      product = (product & 0x80000000u) ? (product << 1) ^ 0x04C11DB7u : product << 1;
      if ((b >> bit) & 1) product ^= a;
    }
    return product;
  };
  uint32_t power = 1;             // x^0
  uint32_t square = 0x04C11DB7u;  // x^32 mod P
  // Raises x^32 to the power `words` by repeated squaring, one round for each binary digit. For 5
  // words (101 in binary) the first round takes x^32, the second only squares, and the third
  // multiplies by x^128, giving x^160, which is 32 * 5. A file of 4 GiB thus needs about thirty
  // rounds.
  for (uint64_t n = words; n > 0; n >>= 1) {
    if (n & 1) power = multiply(power, square);
    square = multiply(square, square);
  }
  return multiply(kCrc32Seed, power);
}

// Compares the shortcut with the real checksum where both are quick, before the test below relies
// on it. Zero words must give the seed unchanged; 999 and 1000 mix set and clear binary digits.
TEST(ZeroWordsChecksumTest, MatchesCalcCRC32) {
  const Bytes zeros(4000, 0);
  for (uint64_t words : {0, 1, 2, 3, 999, 1000}) {
    EXPECT_EQ(ZeroWordsChecksum(words), CalcCRC32(zeros.data(), static_cast<uint32_t>(4 * words)));
  }
}

// A file beyond 4 GiB (sparse, so it costs no disk): its size and checksum are whole.
TEST_F(FwtoolTest, ImageInfoReadsFilesBeyond4GiB) {
  // Cut to 32 bits this size would be 8, so a size or offset kept in a narrower type gives a
  // visibly wrong report.
  const uint64_t size = (uint64_t{1} << 32) + 8;
  const fs::path path = root_ / "huge.bin";
  { std::ofstream(path, std::ios::binary); }
  std::error_code error;
  // resize_file needs an existing file, hence the empty one created above. The added range reads
  // as zeros, and four bytes are left out for the checksum appended below.
  fs::resize_file(path, size - 4, error);
  if (error) GTEST_SKIP() << "no sparse file of 4 GiB here: " << error.message();
  // 2^32 + 4 bytes are 1073741825 words; the expected value is calculated without reading them.
  const uint32_t crc = ZeroWordsChecksum((size - 4) / 4);
  uint8_t stored[4];
  StoreBe32(stored, crc);
  std::ofstream(path, std::ios::binary | std::ios::app).write(reinterpret_cast<char*>(stored), 4);
  // Makes sure the file really has the intended length before the program is judged by it.
  ASSERT_EQ(fs::file_size(path), size);
  // Run once only: the program has to read more than 4 GiB, and RunOk would do that twice.
  const auto result = Run({u"image", u"info", u"huge.bin"});
  EXPECT_EQ(result.status, 0) << result.err;
  const Pairs pairs = ParseLines(result.out);
  EXPECT_EQ(Value(pairs, "size"), std::to_string(size));
  EXPECT_EQ(Value(pairs, "computed_crc"), Hex32(crc));
  EXPECT_EQ(Value(pairs, "crc_ok"), "yes");
}

// ---- cis show ----

// A block as the updater writes it: the head half as a rebuild leaves it, the tail half
// completed by the CIS download.
CisBlock UpdaterStyleBlock() {
  CisBlock block{};
  PutCisText(block, cis::kCisMark, cis::kCisMarkSize, u"VD3CIS");
  block[cis::kLedCtl0] = 0x12;
  block[cis::kLedCtl1] = 0x34;
  block[cis::kUsbMaxLun] = 1;
  StoreLe16(block.data() + cis::kUsbVid, 0x1234);
  StoreLe16(block.data() + cis::kUsbPid, 0xABCD);
  // Each of the four units gets values of its own, so a report that mixed up two entries or two
  // fields would differ.
  for (uint32_t i = 0; i < 4; ++i) {
    StoreLe32(block.data() + cis::kLunStartLba + 4 * i, 0x1000 * i);
    StoreLe32(block.data() + cis::kLunCapacity + 4 * i, 0x123 + i);
    block[cis::kLunAttribute + i] = static_cast<uint8_t>(0x80 + i);
    block[cis::kLunType + i] = static_cast<uint8_t>(i);
  }
  StoreLe32(block.data() + cis::kSysStartLba, 0x00ABCDEF);
  StoreLe32(block.data() + cis::kSysCapacity, 0x10000);
  PutCisText(block, cis::kManufactureStr, cis::kManufactureStrSize, u"Example Storage");
  PutCisText(block, cis::kProductStr, cis::kProductStrSize, u"USB Flash Disk");
  PutCisText(block, cis::kUsbSerialNumber, cis::kUsbSerialNumberSize, u"2026122009301512");
  PutCisText(block, cis::kPassWordStr, cis::kPassWordStrSize, u"secret");
  const uint8_t uuid[16] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x4D, 0xEF,
                            0x81, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::copy(std::begin(uuid), std::end(uuid), block.begin() + cis::kDeviceUuid);
  // A field of nothing but 0xFF bytes, which the report gives as "(all 0xFF)" and not as text.
  std::fill_n(block.begin() + cis::kInquiryVid, cis::kInquiryVidSize, 0xFF);  // "Default"
  PutCisText(block, cis::kInquiryPid, cis::kInquiryPidSize, u"Flash Disk 16 ch");
  // Must follow the last change to the head half, since the sum covers those bytes. The fields set
  // after it lie in the tail half and are covered by the sum stored at the end.
  StoreHeadChecksum(block);
  StoreLe32(block.data() + cis::kFwCrc32, 0xCAFEF00D);
  block[cis::kTailTag] = 0x02;
  block[cis::kTailTag + 1] = 0x01;
  StoreTailChecksum(block);
  return block;
}

TEST_F(FwtoolTest, CisShowNamesEveryField) {
  const CisBlock block = UpdaterStyleBlock();
  Write("cis.bin", ToBytes(block));
  const Pairs pairs = RunOk({u"cis", u"show", u"cis.bin"});
  // The whole list is compared, so a field that is missing, added or moved fails the test. Both
  // checksum words are read big-endian here while the numeric fields were stored little-endian,
  // and of the password only the length appears.
  EXPECT_EQ(pairs, (Pairs{
                       {"HeadChecksum", Format("0x%04X", LoadBe16(block.data()))},
                       {"head_sum_ok", "yes"},
                       {"CIS_Mark", "VD3CIS"},
                       {"LED_CTL0", "0x12"},
                       {"LED_CTL1", "0x34"},
                       {"USB_MaxLUN", "1"},
                       {"USB_VID", "0x1234"},
                       {"USB_PID", "0xABCD"},
                       {"LunStartLBA[0]", "0x00000000"},
                       {"LunStartLBA[1]", "0x00001000"},
                       {"LunStartLBA[2]", "0x00002000"},
                       {"LunStartLBA[3]", "0x00003000"},
                       {"LunCapacity[0]", "0x00000123"},
                       {"LunCapacity[1]", "0x00000124"},
                       {"LunCapacity[2]", "0x00000125"},
                       {"LunCapacity[3]", "0x00000126"},
                       {"LunAttribute[0]", "0x80"},
                       {"LunAttribute[1]", "0x81"},
                       {"LunAttribute[2]", "0x82"},
                       {"LunAttribute[3]", "0x83"},
                       {"LunType[0]", "0x00"},
                       {"LunType[1]", "0x01"},
                       {"LunType[2]", "0x02"},
                       {"LunType[3]", "0x03"},
                       {"SysStartLBA", "0x00ABCDEF"},
                       {"SysCapacity", "0x00010000"},
                       {"ManufactureStr", "Example Storage"},
                       {"ProductStr", "USB Flash Disk"},
                       {"USB_SerialNumber", "2026122009301512"},
                       {"PassWordStr", "(set, 6 characters)"},
                       {"DeviceUUID", "12345678-9abc-4def-8123-456789abcdef"},
                       {"Inquiry_VID", "(all 0xFF)"},
                       {"Inquiry_PID", "Flash Disk 16 ch"},
                       {"TailChecksum", Format("0x%04X", LoadBe16(block.data() + 0x100))},
                       {"tail_sum_ok", "yes"},
                       {"TailTag", "02 01"},
                       {"FW_CRC32", "0xCAFEF00D"},
                       {"valid", "yes"},
                   }));
}

TEST_F(FwtoolTest, CisShowBlankStorage) {
  // Storage that was never written. Showing it is still a success with status 0: the block's
  // validity is a line of the report and not a failure of the command.
  Write("cis.bin", Bytes(512, 0xFF));
  const Pairs pairs = RunOk({u"cis", u"show", u"cis.bin"});
  EXPECT_EQ(Value(pairs, "head_sum_ok"), "no");  // 128 words of 0xFFFF sum to 0xFF80
  EXPECT_EQ(Value(pairs, "tail_sum_ok"), "no");
  EXPECT_EQ(Value(pairs, "valid"), "no");
  EXPECT_EQ(Value(pairs, "CIS_Mark"), "(all 0xFF)");
  EXPECT_EQ(Value(pairs, "ManufactureStr"), "(all 0xFF)");
  EXPECT_EQ(Value(pairs, "USB_VID"), "0xFFFF");
  EXPECT_EQ(Value(pairs, "USB_MaxLUN"), "255");
  EXPECT_EQ(Value(pairs, "DeviceUUID"), "ffffffff-ffff-ffff-ffff-ffffffffffff");
  EXPECT_EQ(Value(pairs, "TailTag"), "FF FF");
}

TEST_F(FwtoolTest, CisShowEscapesTextBytes) {
  CisBlock block = UpdaterStyleBlock();
  // One byte for each rule. The opening parenthesis at the start is written as \x28, which keeps
  // such text apart from the tool's own remarks like "(not set)"; the quote stays, the backslash
  // is doubled, and control bytes and those beyond ASCII become \xHH.
  const uint8_t product[] = {'(', 'a', '"', 'b', '\\', 'c', 0x01, 0xE9, '\t'};
  // The field still holds "USB Flash Disk", which is longer than the nine new bytes; without
  // clearing, its end would show after them.
  std::fill_n(block.begin() + cis::kProductStr, cis::kProductStrSize, 0);
  std::copy(std::begin(product), std::end(product), block.begin() + cis::kProductStr);
  std::fill_n(block.begin() + cis::kManufactureStr, cis::kManufactureStrSize, 0);
  block[cis::kManufactureStr] = 'A';
  block[cis::kManufactureStr + 2] = 'B';  // a zero inside the text is shown, the padding not
  // A password field of zeros is what "(not set)" stands for.
  std::fill_n(block.begin() + cis::kPassWordStr, cis::kPassWordStrSize, 0);
  // The changes above lie in the head half, so its sum is stored anew; otherwise "valid" below
  // would be "no".
  StoreHeadChecksum(block);
  Write("cis.bin", ToBytes(block));
  const Pairs pairs = RunOk({u"cis", u"show", u"cis.bin"});  // JSON must carry the same text
  EXPECT_EQ(Value(pairs, "ProductStr"), "\\x28a\"b\\\\c\\x01\\xE9\\x09");
  EXPECT_EQ(Value(pairs, "ManufactureStr"), "A\\x00B");
  EXPECT_EQ(Value(pairs, "PassWordStr"), "(not set)");
  EXPECT_EQ(Value(pairs, "valid"), "yes");
}

TEST_F(FwtoolTest, CisShowValidityFollowsTheUpdatersRule) {
  struct Case {
    const char* name;
    void (*change)(CisBlock&);
    const char* valid;
  };
  // The changes to VID, PID and mark store the head sum again, so each of them makes the block
  // invalid by its own rule and not by a wrong sum. The tail is changed without a new sum and the
  // block stays valid: the rule does not look at the tail half.
  const Case cases[] = {
      {"as written", [](CisBlock&) {}, "yes"},
      {"head sum off", [](CisBlock& b) { b[cis::kLedCtl0] ^= 1; }, "no"},
      {"VID 0", [](CisBlock& b) { StoreLe16(b.data() + cis::kUsbVid, 0), StoreHeadChecksum(b); },
       "no"},
      {"PID 0", [](CisBlock& b) { StoreLe16(b.data() + cis::kUsbPid, 0), StoreHeadChecksum(b); },
       "no"},
      {"other mark", [](CisBlock& b) { b[cis::kCisMark] = 'X', StoreHeadChecksum(b); }, "no"},
      {"tail broken", [](CisBlock& b) { b[cis::kFwCrc32] ^= 1; }, "yes"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that no change carries over into the next.
    CisBlock block = UpdaterStyleBlock();
    c.change(block);
    Write("cis.bin", ToBytes(block));
    // RunOk also states that an invalid block ends with status 0.
    EXPECT_EQ(Value(RunOk({u"cis", u"show", u"cis.bin"}), "valid"), c.valid) << c.name;
  }
}

// One byte too few, one too many, an empty file and a missing one: a block is taken only at
// exactly 512 bytes, neither padded nor cut.
TEST_F(FwtoolTest, CisShowRefusesWhatIsNotABlock) {
  Write("511.bin", Bytes(511, 0));
  Write("513.bin", Bytes(513, 0));
  Write("0.bin", {});
  for (const char16_t* name : {u"511.bin", u"513.bin", u"0.bin", u"missing.bin"}) {
    ExpectError({u"cis", u"show", name}, 1);
  }
}

// ---- sim create ----

fwsim::DeviceConfig ParseDeviceIniFile(const fs::path& path) {
  // Read with the virtual device's own parser, so the tests check what the device will understand
  // and not how the lines are spelled. A file that does not parse fails the test with the parser's
  // reason.
  fwsim::DeviceConfig config;
  std::string error;
  EXPECT_TRUE(fwsim::ParseDeviceIni(ReadText(path), &config, &error)) << error;
  return config;
}

TEST_F(FwtoolTest, SimCreateMakesABlankDevice) {
  // Naming the folder a second time tells RunOk to use another one for the JSON run, since `sim
  // create` refuses a folder that already has content.
  const Pairs pairs = RunOk({u"sim", u"create", u"dev0"}, u"dev0");
  EXPECT_EQ(pairs, (Pairs{{"folder", "dev0"},
                          {"UsbVid", "0x1234"},
                          {"UsbPid", "0x5678"},
                          {"ChipId", "0x30"},
                          {"Reg00EB", "0x00"},
                          {"FlashSize", "0x10000"},
                          {"flash", "erased"},
                          {"cis", "blank"},
                          {"cis_valid", "no"}}));
  EXPECT_EQ(Listing(), std::set<std::string>{"dev0"});
  // These three files and nothing else, so a temporary name left inside the folder would be
  // noticed.
  EXPECT_EQ(Listing("dev0"), (std::set<std::string>{"device.ini", "flash.bin", "cis.bin"}));
  EXPECT_EQ(Read("dev0/flash.bin"), Bytes(0x10000, 0xFF));
  EXPECT_EQ(Read("dev0/cis.bin"), Bytes(512, 0xFF));
  const fwsim::DeviceConfig config = ParseDeviceIniFile(root_ / "dev0" / "device.ini");
  EXPECT_EQ(config.usb_vid, 0x1234);
  EXPECT_EQ(config.usb_pid, 0x5678);
  EXPECT_EQ(config.chip_id, 0x30);
  EXPECT_EQ(config.reg_00eb, 0x00);
  EXPECT_EQ(config.flash_size, 0x10000u);
  EXPECT_TRUE(config.fail.empty());

  // The virtual device presents it.
  fwsim::Options options;
  options.device_folders = {(root_ / "dev0").string()};
  fwsim::VirtualComponent component(options);
  // QueryDevices gets a bare pointer without a length, so the buffer has room for the full list of
  // records although one folder is given.
  std::vector<uint8_t> records(kDeviceListLength * kDeviceRecordSize, 0);
  component.device()->QueryDevices(records.data());
  // An ASSERT, as the fields of a record that is not present say nothing.
  ASSERT_TRUE(RecordPresent(records.data()));
  EXPECT_EQ(RecordUsbVid(records.data()), 0x1234);
  EXPECT_EQ(records[record::kChipId], 0x30);
}

TEST_F(FwtoolTest, SimCreateTakesTheGivenValues) {
  const Bytes content = RawImage(5000);
  const CisBlock block = UpdaterStyleBlock();
  Write("content.bin", content);
  Write("block.bin", ToBytes(block));
  // Mixes the forms an operator may use: options before and after the folder, a value after a
  // blank or after '=', hexadecimal and decimal. The decimal 4660 comes back as 0x1234 and 32 as
  // 0x20.
  const Pairs pairs =
      RunOk({u"sim", u"create", u"--vid", u"0x0451", u"dev0", u"--pid", u"4660", u"--chip-id=0x40",
             u"--reg-eb", u"32", u"--flash", u"content.bin", u"--cis", u"block.bin"},
            u"dev0");
  EXPECT_EQ(pairs, (Pairs{{"folder", "dev0"},
                          {"UsbVid", "0x0451"},
                          {"UsbPid", "0x1234"},
                          {"ChipId", "0x40"},
                          {"Reg00EB", "0x20"},
                          {"FlashSize", "0x10000"},
                          {"flash", "content.bin"},
                          {"cis", "block.bin"},
                          {"cis_valid", "yes"}}));
  Bytes flash = content;
  // The 5000 bytes given are the start of the flash; the rest up to 64 KiB is filled with 0xFF,
  // the erased state.
  flash.resize(0x10000, 0xFF);
  EXPECT_EQ(Read("dev0/flash.bin"), flash);
  EXPECT_EQ(Read("dev0/cis.bin"), ToBytes(block));
  const fwsim::DeviceConfig config = ParseDeviceIniFile(root_ / "dev0" / "device.ini");
  EXPECT_EQ(config.usb_vid, 0x0451);
  EXPECT_EQ(config.usb_pid, 0x1234);
  EXPECT_EQ(config.chip_id, 0x40);
  EXPECT_EQ(config.reg_00eb, 0x20);

  // A flash file larger than 64 KiB makes the flash that large.
  Write("large.bin", RawImage(70000));
  // 70000 is 0x11170, more than the usual 0x10000, so the flash takes the file's size and nothing
  // is filled up.
  EXPECT_EQ(
      Value(RunOk({u"sim", u"create", u"dev1", u"--flash", u"large.bin"}, u"dev1"), "FlashSize"),
      "0x11170");
  EXPECT_EQ(Read("dev1/flash.bin"), RawImage(70000));
  EXPECT_EQ(ParseDeviceIniFile(root_ / "dev1" / "device.ini").flash_size, 70000u);
}

// Presence and timing for a rehearsal, written only when given (the blank device above has
// none of them).
TEST_F(FwtoolTest, SimCreateTakesPresenceAndTiming) {
  const Pairs pairs = RunOk({u"sim", u"create", u"dev0", u"--present", u"0", u"--erase-ms=300",
                             u"--latency-us", u"0x1F4"},
                            u"dev0");
  EXPECT_EQ(Value(pairs, "Present"), "0");
  EXPECT_EQ(Value(pairs, "EraseMs"), "300");
  // 0x1F4 is 500: the report gives these keys in decimal, whichever way the number was typed.
  EXPECT_EQ(Value(pairs, "CallLatencyUs"), "500");
  EXPECT_EQ(Value(pairs, "flash"), "erased");  // the keys after them stay in their place
  const fwsim::DeviceConfig config = ParseDeviceIniFile(root_ / "dev0" / "device.ini");
  EXPECT_FALSE(config.present);
  EXPECT_EQ(config.erase_ms, 300u);
  EXPECT_EQ(config.call_latency_us, 500u);
}

TEST_F(FwtoolTest, SimCreateRefusesBadNumbers) {
  // The numbers are taken as a whole or not at all: an empty value, a bare "0x", a trailing blank
  // or letter, a sign and a binary prefix are refused. So is the first value beyond each field,
  // 65536 for 16 bits and 256 for 8.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"--vid", u""},        {u"--vid", u"0x"},      {u"--vid", u"12a"},
      {u"--vid", u"-1"},      {u"--vid", u"0x10000"}, {u"--vid", u"65536"},
      {u"--pid", u"0x1234 "}, {u"--pid", u"0X12G4"},  {u"--chip-id", u"0x100"},
      {u"--chip-id", u"256"}, {u"--reg-eb", u"0b1"},  {u"--reg-eb", u"+1"},
  };
  for (const auto& [option, value] : cases) {
    ExpectError({u"sim", u"create", u"dev0", option, value}, 2);
  }
  // What the error says: a number too large however many digits it has, else not a number.
  const std::pair<const char16_t*, const char*> said[] = {
      {u"65536", "too large"},
      {u"99999999999999999999999999", "too large"},
      {u"0xFFFFFFFFFFFFFFFFFFFFFFFF", "too large"},
      {u"12a", "not a number"},
      {u"0x", "not a number"},
      {u"-1", "not a number"},
  };
  for (const auto& [value, words] : said) {
    // The very long numbers would overflow 64 bits. They still have to be called too large, so the
    // digits must be checked as digits even after the value has left the range.
    const auto result = Run({u"sim", u"create", u"dev0", u"--vid", value});
    EXPECT_NE(result.err.find(words), std::string::npos) << result.err;
  }
  // No refused command has left a folder behind.
  EXPECT_TRUE(Listing().empty());
}

// The page's name forgotten, or a log given as the page: refused before anything is
// written, the logs byte for byte as they were (tools/log_report_test.cc has every case).
TEST_F(FwtoolTest, LogReportHtmlNeverOverwritesALog) {
  const std::string record =
      R"({"time":"2026-12-21T09:00:00.000Z","station":"line-1","result":"success"})"
      "\n";
  Write("line-1.jsonl", Bytes(record.begin(), record.end()));
  Write("line-2.jsonl", Bytes(record.begin(), record.end()));
  const std::set<std::string> before = Listing();
  // Here `--html` takes line-1.jsonl as its value, which leaves line-2.jsonl as the only log. The
  // first file exists and is not a page written before, so it is refused.
  ExpectError({u"log", u"report", u"--html", u"line-1.jsonl", u"line-2.jsonl"}, 2);
  // The same file under two spellings, so comparing the names as text would not be enough.
  ExpectError({u"log", u"report", u"line-1.jsonl", u"--html", u"./line-1.jsonl"}, 2);
  EXPECT_EQ(Listing(), before);
  for (const char* log : {"line-1.jsonl", "line-2.jsonl"}) {
    // The listing alone would not show a file that was emptied or rewritten under its old name.
    EXPECT_EQ(Read(log), Bytes(record.begin(), record.end())) << log;
  }
}

// A line's figures through the executable (the wide command line, the build's own reader): a
// tag's value beyond ASCII as its group, a port's figures, an update with no verdict.
TEST_F(FwtoolTest, LogReportByTagPortAndUnfinished) {
  const std::string log =
      R"({"time":"2026-12-21T06:00:00.000Z","station":"st-a","result":"started",)"
      R"("device_path":"/dev/a1","tags":{"lot":"Los-\u00c4"},"port":"P1","attempt":"u-1"})"
      "\n"
      R"({"time":"2026-12-21T06:00:40.000Z","station":"st-a","result":"success","serial":"1",)"
      R"("uuid":"u","duration_ms":40000,"device_path":"/dev/a1","tags":{"lot":"Los-\u00c4"},)"
      R"("port":"P1","attempt":"U-1"})"
      "\n"
      R"({"time":"2026-12-21T06:01:00.000Z","station":"st-a","result":"started",)"
      R"("device_path":"/dev/a2","tags":{},"port":"P2","attempt":"u-2"})"
      "\n";
  Write("line.jsonl", Bytes(log.begin(), log.end()));
  const auto result = Run({u"log", u"report", u"line.jsonl", u"--by", u"lot"});
  EXPECT_EQ(result.status, 0) << result.err;
  const Pairs pairs = ParseLines(result.out);
  EXPECT_EQ(Value(pairs, "by_tag"), "lot");
  EXPECT_EQ(Value(pairs, "by_tag.Los-\xC3\x84.passed"), "1");
  // The second update carries no lot, so it is counted under "(none)" instead of being dropped
  // from the figures per tag.
  EXPECT_EQ(Value(pairs, "by_tag.(none).unfinished"), "1");
  EXPECT_EQ(Value(pairs, "port.P1.duration_ms_max"), "40000");
  // The total is 1, not 2: the success was joined to its start although the attempt's letter case
  // differs.
  EXPECT_EQ(Value(pairs, "total.unfinished"), "1");
  EXPECT_EQ(Value(pairs, "unfinished_update"), "2026-12-21T06:01:00.000Z  st-a  P2  /dev/a2  u-2");
  EXPECT_EQ(Value(pairs, "slowest_update"),
            "2026-12-21T06:00:40.000Z  st-a  P1  /dev/a1  1  40000 ms");
}

TEST_F(FwtoolTest, SimCreateRefusalsLeaveNothingBehind) {
  Write("511.bin", Bytes(511, 0xFF));
  Write("empty.bin", {});
  fs::create_directory(root_ / "full");
  Write("full/keep.txt", Bytes{'k'});
  Write("file", Bytes{'f'});
  // Taken after the input files are made and before the first command, so whatever differs later
  // was left by a refused command.
  const std::set<std::string> before = Listing();
  ExpectError({u"sim", u"create", u"dev0", u"--cis", u"511.bin"}, 1);
  ExpectError({u"sim", u"create", u"dev0", u"--cis", u"missing.bin"}, 1);
  ExpectError({u"sim", u"create", u"dev0", u"--flash", u"missing.bin"}, 1);
  ExpectError({u"sim", u"create", u"dev0", u"--flash", u"empty.bin"}, 1);
  // A folder with content is refused as a target, while an empty one is accepted by a test below.
  ExpectError({u"sim", u"create", u"full"}, 1);
  ExpectError({u"sim", u"create", u"file"}, 1);
  ExpectError({u"sim", u"create", u"file/dev0"}, 1);  // a parent that is a file
  // A refusal for another reason makes no parent folder either.
  ExpectError({u"sim", u"create", u"new/dev0", u"--flash", u"missing.bin"}, 1);
  EXPECT_EQ(Listing(), before);
  EXPECT_EQ(Listing("full"), std::set<std::string>{"keep.txt"});
  // The refused targets keep their content, not merely their names.
  EXPECT_EQ(Read("full/keep.txt"), Bytes{'k'});
  EXPECT_EQ(Read("file"), Bytes{'f'});
}

TEST_F(FwtoolTest, SimCreateMakesMissingParentFolders) {
  // Run and not RunOk, since the check below expects dev0 as the only entry of its parent. The
  // blank in the path has to arrive as part of one argument.
  const auto result = Run({u"sim", u"create", u"line/station 1/dev0"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Listing("line/station 1/dev0"),
            (std::set<std::string>{"device.ini", "flash.bin", "cis.bin"}));
  EXPECT_EQ(Listing("line/station 1"), std::set<std::string>{"dev0"});
}

TEST_F(FwtoolTest, SimCreateFillsAnEmptyFolder) {
  fs::create_directory(root_ / "empty");
  // The trailing slash leaves an empty last component in the path; the report must still name the
  // folder "empty".
  const auto result = Run({u"sim", u"create", u"empty/"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Value(ParseLines(result.out), "folder"), "empty");
  EXPECT_EQ(Listing("empty"), (std::set<std::string>{"device.ini", "flash.bin", "cis.bin"}));
  // Nothing was left beside the folder, where a temporary one would stand.
  EXPECT_EQ(Listing(), std::set<std::string>{"empty"});
}

// ---- sim set ----

// What a virtual device component sees of a folder now: present, and the faults it has.
struct Seen {
  bool present;
  // Stays false as well when the device could not be opened, so it tells something only together
  // with `present`.
  bool flash_read_fails;
};

// Builds a new component on each call, so the answer reflects the folder's files at that moment
// and nothing remembered from an earlier call.
Seen SeenBy(const fs::path& folder) {
  fwsim::Options options;
  options.device_folders = {folder.string()};
  fwsim::VirtualComponent component(options);
  std::vector<uint8_t> records(kDeviceListLength * kDeviceRecordSize, 0);
  component.device()->QueryDevices(records.data());
  Seen seen{RecordPresent(records.data()), false};
  int32_t handle = 0;
  if (component.device()->OpenDevice(&handle, 0, folder.string().c_str()) == 1) {
    uint8_t byte = 0;
    // Reads a single byte; a result of 0 means the call failed. This is the call that the tests
    // break through Faults.Fail.
    seen.flash_read_fails = component.device()->TransferFlash(&handle, 30, 1, 0, 0, 1, &byte) == 0;
    // Closed only after a successful open, before the component goes out of scope.
    component.device()->CloseDevice(&handle, 0);
  }
  return seen;
}

// Attach, remove and break a device: each command replaces device.ini whole, keeps every
// other line, and the virtual device follows.
TEST_F(FwtoolTest, SimSetChangesKeysOfDeviceIni) {
  ASSERT_EQ(Run({u"sim", u"create", u"dev0"}).status, 0);
  const fs::path ini = root_ / "dev0" / "device.ini";
  const std::string made = ReadText(ini);
  // RunOk sends the same change twice, so setting a key to the value it already has must work and
  // report the same. The section may be written before the key, as in Device.EraseMs, yet the
  // report names keys of [Device] without it.
  EXPECT_EQ(RunOk({u"sim", u"set", u"dev0", u"Present=0", u"Faults.Fail=TransferFlash#1+",
                   u"Device.EraseMs=300"}),
            (Pairs{{"folder", "dev0"},
                   {"Present", "0"},
                   {"Faults.Fail", "TransferFlash#1+"},
                   {"EraseMs", "300"}}));
  fwsim::DeviceConfig config = ParseDeviceIniFile(ini);
  EXPECT_FALSE(config.present);
  EXPECT_EQ(config.fail.size(), 1u);
  EXPECT_EQ(config.erase_ms, 300u);
  EXPECT_EQ(config.usb_vid, 0x1234);
  EXPECT_EQ(SeenBy(root_ / "dev0").present, false);
  // Every line of the file as made is still there, in its order.
  const std::string now = ReadText(ini);
  size_t at = 0;
  for (size_t start = 0; start < made.size();) {
    const size_t end = made.find('\n', start);
    const std::string line = made.substr(start, end - start + 1);
    // Each search begins where the previous line was found, so a line that is still there but
    // moved ahead of an earlier one is not found.
    at = now.find(line, at);
    EXPECT_NE(at, std::string::npos) << line;
    start = end + 1;
  }
  EXPECT_EQ(Listing("dev0"), (std::set<std::string>{"device.ini", "flash.bin", "cis.bin"}));

  ASSERT_EQ(Run({u"sim", u"set", u"dev0", u"Present=1"}).status, 0);
  EXPECT_TRUE(SeenBy(root_ / "dev0").present);
  // The fault was set by the earlier command, not by this one: changing Present leaves the other
  // keys in force.
  EXPECT_TRUE(SeenBy(root_ / "dev0").flash_read_fails);
  // An empty value removes the key: its default applies.
  EXPECT_EQ(Value(RunOk({u"sim", u"set", u"dev0", u"Faults.Fail="}), "Faults.Fail"), "(default)");
  // The line feed in front ties the search to the start of a line, so the key must be gone and not
  // merely left without a value.
  EXPECT_EQ(ReadText(ini).find("\nFail="), std::string::npos);
  EXPECT_FALSE(SeenBy(root_ / "dev0").flash_read_fails);
}

// device.ini in any form the device reads: missing (made), UTF-16 with CR LF (written as
// UTF-8 with its CR LF), without the section of the key (added).
TEST_F(FwtoolTest, SimSetTakesDeviceIniInEveryForm) {
  fs::create_directory(root_ / "none");
  ASSERT_EQ(Run({u"sim", u"set", u"none", u"Present=0"}).status, 0);
  // A missing file is built from the given key alone, with its section, and is not filled with
  // default values.
  EXPECT_EQ(ReadText(root_ / "none" / "device.ini"), "[Device]\nPresent=0\n");

  fs::create_directory(root_ / "wide");
  const std::string text = "[Device]\r\nUsbVid=0x0451\r\n";
  // The two bytes mark UTF-16 little-endian. Each ASCII character then becomes its own byte
  // followed by a zero.
  Bytes wide = {0xFF, 0xFE};
  for (char c : text) wide.insert(wide.end(), {static_cast<uint8_t>(c), 0});
  Write("wide/device.ini", wide);
  ASSERT_EQ(Run({u"sim", u"set", u"wide", u"Faults.SpiBusyReads=2", u"Present=1"}).status, 0);
  // Present joins the [Device] section that exists, although it was given last, and [Faults] is
  // added at the end. The new lines take the CR LF of the old ones, and the UTF-16 mark is gone.
  EXPECT_EQ(ReadText(root_ / "wide" / "device.ini"),
            "[Device]\r\nUsbVid=0x0451\r\nPresent=1\r\n[Faults]\r\nSpiBusyReads=2\r\n");
}

// Nothing is written when the folder, its device.ini or the result cannot be used.
TEST_F(FwtoolTest, SimSetRefusalsLeaveDeviceIniAsItWas) {
  ExpectError({u"sim", u"set", u"missing", u"Present=0"}, 1);
  ASSERT_EQ(Run({u"sim", u"create", u"dev0"}).status, 0);
  const fs::path ini = root_ / "dev0" / "device.ini";
  // Keys that do not fit together, a flash size that flash.bin does not have.
  const std::string made = ReadText(ini);
  // The flash has 0x10000 bytes, so its last offset is 0xFFFF and this one lies just behind it.
  // The values contradict each other, which is a usage error with status 2.
  ExpectError({u"sim", u"set", u"dev0", u"Faults.DirtyAfterErase=0x10000"}, 2);
  // The value is fine in itself, but flash.bin is 0x10000 bytes long; a mismatch with a file gives
  // status 1.
  ExpectError({u"sim", u"set", u"dev0", u"FlashSize=0x20000"}, 1);
  EXPECT_EQ(ReadText(ini), made);
  EXPECT_EQ(Listing("dev0"), (std::set<std::string>{"device.ini", "flash.bin", "cis.bin"}));
  // A device.ini the device cannot read either.
  Write("dev0/device.ini", Bytes{'[', 'X', ']', '\n'});
  // The section is unknown to the device's parser. The file is left as it is, byte for byte, and
  // not replaced by one that would parse.
  ExpectError({u"sim", u"set", u"dev0", u"Present=0"}, 1);
  EXPECT_EQ(Read("dev0/device.ini"), (Bytes{'[', 'X', ']', '\n'}));
  // Together with a larger FlashSize, the offset fits.
  fs::remove(root_ / "dev0" / "flash.bin");
  // With flash.bin gone no file contradicts the new size, and with device.ini gone both keys come
  // from the command alone.
  fs::remove(ini);
  // The same offset as refused above now lies inside 0x20000 bytes: the keys are judged together
  // after all are applied, not one after the other.
  EXPECT_EQ(Run({u"sim", u"set", u"dev0", u"FlashSize=0x20000", u"Faults.DirtyAfterErase=0x10000"})
                .status,
            0);
}

// Names beyond ASCII reach the file system intact (on Windows through the wide command line).
TEST_F(FwtoolTest, NamesBeyondAscii) {
  const std::u16string folder = u"ger\u00e4t-\u00fc";
  const auto created = Run({u"sim", u"create", folder});
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(Value(ParseLines(created.out), "folder"), Utf8FromUtf16(folder));
  // Looks at the file system itself, since the report could show the right name although the
  // folder was made under a wrongly converted one.
  EXPECT_TRUE(fs::is_directory(root_ / fs::path(folder)));

  Write("raw.bin", RawImage(0x2000));
  const std::u16string image = u"bild-\u00e9.bin";
  EXPECT_EQ(Run({u"image", u"seal", u"raw.bin", image}).status, 0);
  EXPECT_EQ(Value(RunOk({u"image", u"info", image}), "crc_ok"), "yes");
  // Standard error too is UTF-8 when it is not a console.
  const std::u16string missing = u"fehlt-\u00e4\U0001F600.bin";
  const auto error = Run({u"image", u"info", missing});
  EXPECT_EQ(error.status, 1);
  EXPECT_NE(error.err.find(Utf8FromUtf16(missing) + ": no such file"), std::string::npos)
      << error.err;
}

// ---- With the updater's own code ----

std::string ExampleFile(const char* name) {
  const std::string text = ReadText(fs::path(FWU_SOURCE_DIR) / "examples" / name);
  // An example that is missing or empty is named here; otherwise the settings readers would fail
  // later for a less obvious reason.
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

// The block the updater rebuilds on a blank virtual device and DownloadCIS writes, with the
// settings of the examples, shown by cis show.
TEST_F(FwtoolTest, CisShowReadsTheBlockTheUpdaterWrote) {
  ASSERT_EQ(Run({u"sim", u"create", u"dev0"}).status, 0);
  FakePlatform platform;
  // The settings files exist only inside the fake platform, under the names the readers ask for;
  // the folder on disk holds just the virtual device.
  platform.AddExeFile(u"DefaultCIS.ini", ExampleFile("DefaultCIS-mode3.ini"));
  platform.AddExeFile(u"DeviceSettings.ini", ExampleFile("DeviceSettings.ini"));
  ConfigState config;
  TextSettings texts;
  ASSERT_TRUE(ReadDefaultCis(platform, platform, config));
  ASSERT_TRUE(ReadCommandLineSettings(platform, platform, config, texts, u"DeviceSettings.ini"));
  {
    // The inner scope ends the component before `cis show` opens cis.bin, so the program reads
    // what reached the disk after the device was closed.
    fwsim::Options options;
    options.device_folders = {(root_ / "dev0").string()};
    fwsim::VirtualComponent component(options);
    DeviceContext context;
    context.access = component.device();
    context.registers = component.registers();
    std::vector<uint8_t> records(kDeviceListLength * kDeviceRecordSize, 0);
    context.access->QueryDevices(records.data());
    ASSERT_TRUE(RecordPresent(records.data()));
    context.access->OpenDevice(&context.handle, 0, RecordDevicePath(records.data()));
    // The open has to leave a usable handle, as each call below works through it.
    ASSERT_NE(context.handle, 0);
    // The device is blank, so the updater rebuilds its block from the settings.
    CisBlock read{};
    ASSERT_NE(ReadCisBlock(context, 0x00, read), 0);
    // The fresh cis.bin holds 0xFF throughout and fails the validity rule; that is the case in
    // which a block is rebuilt from the settings.
    ASSERT_FALSE(IsCisBlockValid(read));
    const CisBlock block = RebuildCisBlock(config.default_cis, texts,
                                           ClockSerialNumber(platform.Now()), platform.NewUuid())
                               .block;
    // The rebuilt block is passed on together with the checksum of a firmware image, here a
    // recognizable number. DownloadCIS completes the tail half with it, so the tag, the tail sum
    // and FW_CRC32 checked below come from this call.
    ASSERT_EQ(DownloadCIS(platform, platform, context, 0xCAFEF00D, block, 0x00), 1);
    context.access->CloseDevice(&context.handle, 0);
  }
  // From here the program judges a file that the updater's code wrote, so the two would disagree
  // if their layouts or sums differed.
  const Pairs pairs = RunOk({u"cis", u"show", u"dev0/cis.bin"});
  EXPECT_EQ(Value(pairs, "valid"), "yes");
  EXPECT_EQ(Value(pairs, "head_sum_ok"), "yes");
  EXPECT_EQ(Value(pairs, "tail_sum_ok"), "yes");
  EXPECT_EQ(Value(pairs, "CIS_Mark"), "VD3CIS");
  EXPECT_EQ(Value(pairs, "TailTag"), "02 01");
  EXPECT_EQ(Value(pairs, "FW_CRC32"), "0xCAFEF00D");
  EXPECT_EQ(Value(pairs, "USB_SerialNumber"), "2026122009301512");  // the fake clock's stamp
  // The identity of examples/DeviceSettings.ini.
  EXPECT_EQ(Value(pairs, "USB_VID"), "0x1234");
  EXPECT_EQ(Value(pairs, "USB_PID"), "0x5678");
  EXPECT_EQ(Value(pairs, "ManufactureStr"), "Example Storage");
  EXPECT_EQ(Value(pairs, "ProductStr"), "USB Flash Disk");
}

// ---- The example settings files ----

TEST(ExamplesTest, EachDefaultCisSelectsItsRunMode) {
  const std::pair<const char*, int> cases[] = {{"DefaultCIS-mode0.ini", 0},
                                               {"DefaultCIS-mode1.ini", 1},
                                               {"DefaultCIS-mode2.ini", 2},
                                               {"DefaultCIS-mode3.ini", 3}};
  for (const auto& [name, mode] : cases) {
    FakePlatform platform;
    platform.AddExeFile(u"DefaultCIS.ini", ExampleFile(name));
    // New for each file, so a mode cannot be left over from the one before.
    ConfigState config;
    ASSERT_TRUE(ReadDefaultCis(platform, platform, config)) << name;
    EXPECT_EQ(config.read_ini_file, mode) << name;
    // The mark has no closing zero, so the text is cut by the field's size and not by a
    // terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(config.default_cis.data() + cis::kCisMark),
                          cis::kCisMarkSize),
              "VD3CIS")
        << name;
    EXPECT_LE(config.flash_type_index, 3) << name;
  }
}

TEST(ExamplesTest, IdentityFilesFillEveryText) {
  FakePlatform platform;
  platform.AddExeFile(u"KALMORECIS.ini", ExampleFile("KALMORECIS.ini"));
  platform.AddExeFile(u"DeviceSettings.ini", ExampleFile("DeviceSettings.ini"));
  ConfigState config;
  TextSettings overlay;
  // The two readers fill separate TextSettings, so a text missing from one file cannot be covered
  // by the other.
  ASSERT_TRUE(ReadCustomerOverlay(platform, platform, config, overlay));
  TextSettings named;
  ASSERT_TRUE(ReadCommandLineSettings(platform, platform, config, named, u"DeviceSettings.ini"));
  // Checks presence and not content: an example that lost one of its keys would leave that text
  // empty.
  for (const TextSettings* texts : {&overlay, &named}) {
    EXPECT_FALSE(texts->usb_vid_text.empty());
    EXPECT_FALSE(texts->usb_pid_text.empty());
    EXPECT_FALSE(texts->manufacturer_text.empty());
    EXPECT_FALSE(texts->product_text.empty());
    EXPECT_FALSE(texts->inquiry_vendor_text.empty());
    EXPECT_FALSE(texts->inquiry_product_text.empty());
  }
}

}  // namespace
}  // namespace fwu::tool
