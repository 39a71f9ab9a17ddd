// The three settings readers on the same bytes, as DefaultCIS.ini, KALMORECIS.ini and the
// settings file of the command line, through the fake platform; then the CIS rebuild from
// what they read, as an update of an invalid block does, and --check's findings.
#include <algorithm>
#include <string>
#include <vector>

#include "config/cis_rebuild.h"
#include "config/settings.h"
#include "fuzz_support.h"
#include "platform/fake_platform.h"
#include "platform/ini_profile.h"
#include "platform/text.h"

namespace {

// How often `word` (lower case) occurs in `text`, ASCII letters compared without case.
size_t CountFolded(const std::string& text, const std::string& word) {
  std::string folded = text;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  size_t count = 0;
  for (size_t at = folded.find(word); at != std::string::npos; at = folded.find(word, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fwu::fuzz::Require;
  const std::string file(fwu::fuzz::AsText(data, size));
  fwu::FakePlatform platform;
  platform.AddExeFile(u"DefaultCIS.ini", file);
  platform.AddExeFile(u"KALMORECIS.ini", file);
  platform.AddExeFile(u"sub/Settings.ini", file);

  fwu::ConfigState state;
  fwu::TextSettings texts;
  // An identity file is taken exactly when the section is found in it; a refused one says
  // so in one line on standard error. Warnings are kept for the run, never printed here.
  const bool has_section = fwu::HasProfileSection(file, u"CIS_Setting");
  const std::string refused_line_start = "fwupdater: KALMORECIS.ini has no [CIS_Setting] section";
  Require(fwu::ReadDefaultCis(platform, platform, state), "DefaultCIS.ini is found");
  Require(fwu::ReadCustomerOverlay(platform, platform, state, texts) == has_section,
          "KALMORECIS.ini is taken when it has the section");
  Require(fwu::ReadCommandLineSettings(platform, platform, state, texts, u"sub/Settings.ini") ==
              has_section,
          "the settings file is taken when it has the section");
  Require(platform.console.empty(), "a readable file gives no console line");
  Require(has_section ? platform.errors.empty()
                      : platform.errors.rfind(refused_line_start, 0) == 0 &&
                            std::count(platform.errors.begin(), platform.errors.end(), '\n') == 2,
          "a file without the section gives one line each on standard error, else none");
  state.read_ini_file = 3;
  texts.settings_file_name = u"sub/Settings.ini";
  std::vector<std::string> warnings = fwu::CheckSettingsFiles(platform, state, texts);
  warnings.insert(warnings.end(), state.file_warnings.begin(), state.file_warnings.end());
  // Where the password key's name occurs once in the file, as the key (so no value holds
  // it), any "PassWordStr=" in a warning would be the password shown.
  bool password_is_a_key = false;
  for (const std::u16string& key : fwu::ProfileSectionKeys(file, u"CIS_Setting")) {
    password_is_a_key = password_is_a_key || CountFolded(fwu::Utf8FromUtf16(key), "passwordstr");
  }
  const bool password_named_once =
      fwu::DetectProfileEncoding(file) != fwu::ProfileEncoding::kUtf16Le &&
      fwu::DetectProfileEncoding(file) != fwu::ProfileEncoding::kUtf16Be && password_is_a_key &&
      CountFolded(file, "passwordstr") == 1;
  for (const std::string& warning : warnings) {
    Require(warning.find_first_of("\r\n") == std::string::npos, "each warning is one line");
    Require(!password_named_once || CountFolded(warning, "passwordstr=") == 0,
            "the password is never shown");
  }

  const fwu::RebuiltCis rebuilt = fwu::RebuildCisBlock(
      state.default_cis, texts, fwu::ClockSerialNumber(platform.Now()), platform.NewUuid());
  Require(fwu::CisHalfWordSum(rebuilt.block, 0) == 0, "the rebuilt head half sums to 0");
  return 0;
}
