// The three settings readers on the same bytes, as DefaultCIS.ini, KALMORECIS.ini and the
// settings file of the command line, through the fake platform; then the CIS rebuild from
// what they read, as an update of an invalid block does.
#include <string>

#include "config/cis_rebuild.h"
#include "config/settings.h"
#include "fuzz_support.h"
#include "platform/fake_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fwu::fuzz::Require;
  const std::string file(fwu::fuzz::AsText(data, size));
  fwu::FakePlatform platform;
  platform.AddExeFile(u"DefaultCIS.ini", file);
  platform.AddExeFile(u"KALMORECIS.ini", file);
  platform.AddExeFile(u"sub/Settings.ini", file);

  fwu::ConfigState state;
  fwu::TextSettings texts;
  Require(fwu::ReadDefaultCis(platform, platform, state), "DefaultCIS.ini is found");
  Require(fwu::ReadCustomerOverlay(platform, platform, state, texts), "KALMORECIS.ini is found");
  Require(fwu::ReadCommandLineSettings(platform, platform, state, texts, u"sub/Settings.ini"),
          "the settings file is found");
  Require(platform.console.empty(), "a readable file gives no console line");

  const fwu::RebuiltCis rebuilt =
      fwu::RebuildCisBlock(state.default_cis, texts, platform.Now(), platform.NewUuid());
  Require(fwu::CisHalfWordSum(rebuilt.block, 0) == 0, "the rebuilt head half sums to 0");
  return 0;
}
