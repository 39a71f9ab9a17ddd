// The INI profile lookup over arbitrary file bytes: every encoding it recognises (UTF-16
// with either byte order mark, UTF-8 with its mark, Windows-1252), any line ends, and the
// copy into a caller's buffer with its truncation contract.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "platform/ini_profile.h"

namespace {

// Names the settings files and device.ini use, and a few edge cases of names.
constexpr std::array<std::pair<std::u16string_view, std::u16string_view>, 8> kLookups = {{
    {u"CIS_Setting", u"USB_VID"},
    {u"cis_setting", u"readinifile"},
    {u"CIS_Setting", u"LunStartLBA[0]"},
    {u"Device", u"UsbVid"},
    {u"Faults", u"Fail"},
    {u"a", u"b"},
    {u"", u""},
    {u" CIS_Setting ", u" USB_PID "},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fwu::fuzz::Require;
  const std::string_view file = fwu::fuzz::AsText(data, size);
  for (const auto& [section, key] : kLookups) {
    const std::optional<std::u16string> value = fwu::FindProfileValue(file, section, key);
    for (size_t capacity : {size_t{2}, size_t{3}, size_t{17}, size_t{260}}) {
      std::vector<char16_t> buffer(capacity + 1, u'#');
      const size_t copied = fwu::CopyProfileResult(value, u"default", buffer.data(), capacity);
      Require(copied < capacity, "the copy fits its buffer with its terminator");
      Require(buffer[copied] == u'\0', "the copy is terminated");
      Require(buffer[capacity] == u'#', "nothing is written past the capacity");
      const size_t whole = value ? value->size() : 7;
      Require(copied <= whole, "the copy is no longer than the value or the default");
    }
  }
  return 0;
}
