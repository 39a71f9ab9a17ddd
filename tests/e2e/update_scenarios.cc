// The update scenarios: whole updates that succeed, in every run mode and on a blank or a
// sound CIS block, and each way an update fails, produced by a file or a fault of the
// virtual device. Expected call logs, traces and device files are worked out by
// update_support.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/scenario.h"
#include "e2e/update_support.h"

namespace fwu::e2e {
namespace {

const std::string kPrompt = "<key prompt>";
// 12 KiB: padded with 0x33 up to 40 KB on the device.
const std::string kImage = MakeImage(0x3000, 1);
const uint32_t kImageAreaCrc = ImageCrc(ProgrammedArea(kImage), kProgrammedArea);
// An image some other update left on the device.
const std::string kOldFlash = FlashAfterUpdate(MakeImage(0x2000, 9));

// The report of the update devices (IDs 1234/5678 unless the scenario says otherwise).
std::string Report(const std::string& vid_pid = "1234/5678") {
  return std::string(kBanner) + DeviceLine(vid_pid, " 23.1.0.7\n") + kWarningBox;
}

// A device with an old image and the given CIS storage; `faults` is its [Faults] section.
DeviceFolder UpdateDevice(std::optional<std::string> cis, const std::string& device = "",
                          const std::string& faults = "") {
  DeviceFolder d;
  d.ini = "[Device]\nFwVersion=0x23,0x01,0x00,0x07\n" + device;
  if (!faults.empty()) *d.ini += "[Faults]\n" + faults;
  d.flash = kOldFlash;
  d.cis = std::move(cis);
  return d;
}

// A five-argument run of kImage against a device whose CIS block is sound: what the
// sequence does is the point, not the identity.
Scenario SoundDeviceRun(std::string name, const std::string& device = "",
                        const std::string& faults = "", int flash_type_index = 0) {
  Scenario s;
  s.name = std::move(name);
  s.files = {{"DefaultCIS.ini", DefaultCisIni(0, flash_type_index)}, {"QB342.bin", kImage}};
  s.args = {"0x1234", "0x5678", "SN0001", "Disk", "Maker"};
  s.devices = {UpdateDevice(SoundCis(), device, faults)};
  return s;
}

// A run that succeeds on a sound device: the block comes back with its tail completed.
void ExpectSoundSuccess(Scenario& s, const std::string& image) {
  s.out = Report() + kSuccessOut;
  s.status = 0;
  s.devices[0].flash_after = FlashAfterUpdate(image);
  s.devices[0].cis_after =
      CompleteTail(SoundCis(), ImageCrc(ProgrammedArea(image), kProgrammedArea));
}

// The traces of a failed run: those of a successful one up to and including `last`.
std::string TracesUpTo(const std::string& all, const std::string& last) {
  size_t at = all.find(last);
  return at == std::string::npos ? "(no " + last + ")" : all.substr(0, at + last.size());
}

std::vector<Scenario> SuccessScenarios() {
  std::vector<Scenario> v;
  {
    // A blank CIS storage gets a block rebuilt from DefaultCIS.ini and the five arguments:
    // IDs without a prefix and with a leading x, both INQUIRY fields 0xFF (the arguments
    // give none), the serial number from the command line.
    Scenario s;
    s.name = "Update_BlankDevice";
    s.files = {{"DefaultCIS.ini", DefaultCisIni(0)}, {"QB342.bin", kImage}};
    s.args = {"1234", "xabcd", "SN-0001", "Flash Disk", "Maker Inc"};
    DeviceFolder d = UpdateDevice(std::string(512, '\xFF'));
    d.flash.reset();  // erased
    d.flash_after = FlashAfterUpdate(kImage);
    d.cis_after_by_check = true;
    s.devices = {d};
    s.out = Report() + kSuccessOut;
    s.status = 0;
    s.traces = UpdateTraces(kImage, 0x00, false);
    s.calls = ExpectedCalls().Query().WholeUpdate().Text();
    const Identity identity{0x1234, 0xABCD, "Maker Inc", "Flash Disk", "SN-0001", {}, {}};
    s.check = [identity](const Outcome& o) {
      ExpectRebuiltCis(o.devices[0].cis, identity, kImageAreaCrc, o);
    };
    v.push_back(s);
  }
  {
    // A sound block is kept: only bytes 256 to 263 and the tail checksum change. Flash
    // type 1 (code 0x33) reaches every transfer and adds the enable-write-status command.
    // The image is larger than the programmed area: its first 40 KB are programmed, and
    // the block carries their checksum, not the file's.
    const std::string large = MakeImage(0xC000, 2);
    Scenario s = SoundDeviceRun("Update_SoundCisKept", "", "", 1);
    s.files["QB342.bin"] = large;
    ExpectSoundSuccess(s, large);
    s.traces = UpdateTraces(large, 0x33, true);
    s.calls = ExpectedCalls(0x33).Query().WholeUpdate().Text();
    v.push_back(s);
  }
  // Flash types 2 and 3: codes 0x34 (erase 0xC7) and 0x35 (erase 0x60).
  for (const auto& [index, code] : {std::pair{2, 0x34}, std::pair{3, 0x35}}) {
    Scenario s = SoundDeviceRun("Update_FlashTypeIndex" + std::to_string(index), "", "", index);
    ExpectSoundSuccess(s, kImage);
    s.traces = UpdateTraces(kImage, static_cast<uint8_t>(code), true);
    s.calls = ExpectedCalls(static_cast<uint8_t>(code)).Query().WholeUpdate().Text();
    v.push_back(s);
  }
  {
    // Only the first device is updated; the second keeps its files.
    Scenario s = SoundDeviceRun("Update_FirstOfTwoDevices");
    s.devices.push_back(UpdateDevice(std::string(512, '\xFF'), "UsbVid=0x4321\n"));
    ExpectSoundSuccess(s, kImage);
    s.traces = UpdateTraces(kImage, 0x00, true);
    s.calls = ExpectedCalls().Query().WholeUpdate().Text();
    v.push_back(s);
  }
  return v;
}

// Each run mode reaches the device with the identity it names.
std::vector<Scenario> RunModeUpdateScenarios() {
  const std::string identity_file =
      "[CIS_Setting]\nUSB_VID=0x1111\nUSB_PID=0x2222\nManufactureStr=Named Maker\n"
      "ProductStr=Named Disk\nInquiry_VID=ACME\nInquiry_PID=default\n";
  struct Row {
    std::string name;
    int run_mode;
    std::vector<std::string> args;
    std::string image_name;
    Identity identity;
  };
  const std::vector<Row> rows = {
      // KALMORECIS.ini: its serial number (cut to 16), "Default" INQUIRY vendor, a product
      // text one longer than its field.
      {"Update_Mode1_CustomerIdentity",
       1,
       {},
       "QB342.bin",
       {0x3333,
        0x4444,
        "Kalmore Customer",
        "Secure Drive",
        "KAL-SERIAL-00000",
        {},
        "ABCDEFGHIJKLMNOP"}},
      // The named settings file, the image named on the command line and the serial
      // number after it.
      {"Update_Mode2_SerialOnCommandLine",
       2,
       {"identity.ini", "fw.bin", "SN-MODE2"},
       "fw.bin",
       {0x1111, 0x2222, "Named Maker", "Named Disk", "SN-MODE2", "ACME", {}}},
      // No serial number anywhere: the clock gives one.
      {"Update_Mode3_ClockSerialNumber",
       3,
       {"identity.ini", "fw.bin"},
       "fw.bin",
       {0x1111, 0x2222, "Named Maker", "Named Disk", "", "ACME", {}}},
      // The five arguments: VID PID SERIAL PRODUCT MANUFACTURER.
      {"Update_Mode0_FiveArguments",
       0,
       {"0x0A0B", "0x0C0D", "FIVE-ARGS-SERIAL", "Five Product", "Five Maker"},
       "QB342.bin",
       {0x0A0B, 0x0C0D, "Five Maker", "Five Product", "FIVE-ARGS-SERIAL", {}, {}}},
  };
  std::vector<Scenario> v;
  for (const Row& row : rows) {
    Scenario s;
    s.name = row.name;
    s.files = {
        {"DefaultCIS.ini", DefaultCisIni(row.run_mode)},
        {"identity.ini", identity_file},
        {"KALMORECIS.ini",
         "[CIS_Setting]\nUSB_VID=3333\nUSB_PID=x4444\nUSB_SerialNumber=KAL-SERIAL-000000017\n"
         "ManufactureStr=Kalmore Customer\nProductStr=Secure Drive\nInquiry_VID=Default\n"
         "Inquiry_PID=ABCDEFGHIJKLMNOPQ\n"},
        {row.image_name, kImage}};
    s.args = row.args;
    // A block of zeros: its head sum is right, but its IDs are 0, so it is rebuilt.
    DeviceFolder d = UpdateDevice(std::string(512, '\0'));
    d.flash_after = FlashAfterUpdate(kImage);
    d.cis_after_by_check = true;
    s.devices = {d};
    s.out = Report() + kSuccessOut;
    s.status = 0;
    s.traces = UpdateTraces(kImage, 0x00, false);
    s.calls = ExpectedCalls().Query().WholeUpdate().Text();
    const Identity identity = row.identity;
    s.check = [identity](const Outcome& o) {
      ExpectRebuiltCis(o.devices[0].cis, identity, kImageAreaCrc, o);
    };
    v.push_back(s);
  }
  return v;
}

// Steps whose failure the sequence only traces: the update goes on and succeeds.
std::vector<Scenario> IgnoredFailureScenarios() {
  std::vector<Scenario> v;
  const std::string all = UpdateTraces(kImage, 0x00, true);
  {
    Scenario s = SoundDeviceRun("Update_LockRefused", "", "Fail=LockDisk#1\n");
    ExpectSoundSuccess(s, kImage);
    s.traces = "Disk_Lock Fail\n" + all;
    // No lock is held, so the unlock at the release fails too.
    s.calls = ExpectedCalls()
                  .Query()
                  .Open()
                  .Lock(1, 0)
                  .Register(0, 0x3CF, 0x00)
                  .Register(1, 0xF7, 0x00)
                  .Register(0, 0xF7, 0x01)
                  .AfterPrepare()
                  .Text();
    v.push_back(s);
  }
  {
    Scenario s = SoundDeviceRun("Update_HostControlWriteFails", "", "Fail=AccessRegister#1\n");
    ExpectSoundSuccess(s, kImage);
    s.traces = "Write 0x3CF Fail\n" + all;
    s.calls = ExpectedCalls()
                  .Query()
                  .Open()
                  .Lock()
                  .Register(0, 0x3CF, 0x00, 0)
                  .Register(1, 0xF7, 0x00)
                  .Register(0, 0xF7, 0x01)
                  .AfterPrepare()
                  .Text();
    v.push_back(s);
  }
  {
    // SPI control already on: register 0xF7 is not written.
    Scenario s = SoundDeviceRun("Update_SpiControlAlreadyOn", "Reg00F7=0x01\n");
    ExpectSoundSuccess(s, kImage);
    s.traces = UpdateTraces(kImage, 0x00, true, true);
    s.calls = ExpectedCalls().Query().WholeUpdate(true).Text();
    v.push_back(s);
  }
  {
    // A failed read of register 0xF7 leaves the preset 0x00, so 0x01 is written.
    Scenario s =
        SoundDeviceRun("Update_SpiControlReadFails", "Reg00F7=0x01\n", "Fail=AccessRegister#2\n");
    ExpectSoundSuccess(s, kImage);
    s.traces = all;
    s.calls = ExpectedCalls()
                  .Query()
                  .Open()
                  .Lock()
                  .Register(0, 0x3CF, 0x00)
                  .Register(1, 0xF7, 0x00, 0)
                  .Register(0, 0xF7, 0x01)
                  .AfterPrepare()
                  .Text();
    v.push_back(s);
  }
  return v;
}

// Failures that end the update: each prints its lines, releases the device and ends the
// run at the key prompt with exit status 1.
std::vector<Scenario> FailureScenarios() {
  std::vector<Scenario> v;
  const std::string all = UpdateTraces(kImage, 0x00, true);
  const std::string checked = "Enable SPI Control\n" + ChipCheckTraces() + CrcCheckTraces(kImage);
  auto prepared = [] { return ExpectedCalls().Query().Prepare(); };
  auto backed_up = [&] { return prepared().ChipCheck().Cis(1); };
  {
    // Opened without a handle: said so, and every device call after it fails; the CIS
    // read is the first failure that stops the sequence, and CloseDevice is still called.
    Scenario s = SoundDeviceRun("Update_OpenLeavesHandleZero", "", "OpenLeavesHandleZero=1\n");
    s.out = Report() +
            "Not find device\nCIS backup fail\nRead CIS Fail, Please Check The Device.\n" + kPrompt;
    s.traces = "Disk_Lock Fail\nWrite 0x3CF Fail\n" + checked + "Backup_CIS\n";
    s.calls = ExpectedCalls()
                  .Query()
                  .Open(0)
                  .Lock()
                  .Register(0, 0x3CF, 0x00)
                  .Register(1, 0xF7, 0x00)
                  .Register(0, 0xF7, 0x01)
                  .ChipCheck()
                  .Cis(1)
                  .Release()
                  .Text();
    v.push_back(s);
  }
  {
    // An image for chip family 4 on a family-3 chip: the check only traces.
    Scenario s = SoundDeviceRun("Update_ChipDoesNotFitImage");
    s.files["QB342.bin"] = MakeImage(0x3000, 1, true, 0x24);
    s.out = Report() + kPrompt;
    s.traces = "Enable SPI Control\n" + ChipCheckTraces(0x24) + "FWVer is Unknown\n";
    s.calls = prepared().ChipCheck().Release().Text();
    v.push_back(s);
  }
  {
    Scenario s = SoundDeviceRun("Update_ImageChecksumWrong");
    const std::string unsealed = MakeImage(0x3000, 1, false);
    s.files["QB342.bin"] = unsealed;
    s.out = Report() + "Check FW CRC Fail.\n" + kPrompt;
    s.traces = "Enable SPI Control\n" + ChipCheckTraces() + CrcCheckTraces(unsealed) +
               "Check FW CRC NOT Match\n";
    s.calls = prepared().ChipCheck().Release().Text();
    v.push_back(s);
  }
  {
    // No flash type for index 4: nothing is read, erased or written.
    Scenario s = SoundDeviceRun("Update_FlashTypeIndexUnknown", "", "", 4);
    s.out =
        Report() + "Unknown FlashTypeIndex 0x4 in DefaultCIS.ini, nothing was written.\n" + kPrompt;
    s.traces = checked;
    s.calls = prepared().ChipCheck().Release().Text();
    v.push_back(s);
  }
  {
    Scenario s = SoundDeviceRun("Update_CisUnreadable", "", "Fail=TransferCis#1\n");
    s.out = Report() + "CIS backup fail\nRead CIS Fail, Please Check The Device.\n" + kPrompt;
    s.traces = checked + "Backup_CIS\n";
    s.calls = prepared().ChipCheck().Cis(1, 0).Release().Text();
    v.push_back(s);
  }
  {
    // The record of the last serial stamp (FWUPDATER_STAMP_FILE, the run's last-serial.txt)
    // far ahead of the clock: the stamp after it would be no time (1000001010000000). The
    // blank device's rebuild ends with one line naming the record's file, and the summary
    // says that no serial number could be stamped; nothing is written to the device.
    Scenario s = SoundDeviceRun("Update_StampRecordFarAhead");
    s.args = {"0x1234", "0x5678", "", "Disk", "Maker"};
    s.devices[0].cis = std::string(512, '\xFF');
    s.files["last-serial.txt"] = "9999123123595999\n";
    s.out = Report() + kPrompt;
    s.traces = checked + "Backup_CIS\n";
    s.calls = backed_up().Release().Text();
    s.check = [](const Outcome& o) {
      std::string err = o.err;
      std::erase(err, '\r');  // Windows ends lines with CR LF
      for (const char* part :
           {"fwupdater: no serial number can be stamped for the rebuilt CIS block: the last "
            "serial stamp in ",
            "last-serial.txt is refused: 9999123123595999 is more than a day ahead of the "
            "clock; nothing was written\n",
            "fwupdater: nothing was written: no serial number could be stamped for the "
            "rebuilt CIS block (the reason is given above)\n"}) {
        EXPECT_NE(err.find(part), std::string::npos) << part << "\nin:\n" << err;
      }
    };
    v.push_back(s);
  }
  {
    // The controller stays busy after the first command byte: the erase fails before any
    // flash command ran.
    Scenario s = SoundDeviceRun("Update_EraseFails", "", "SpiBusyReads=100\n");
    s.out = Report() + kPrompt;
    s.traces =
        checked + "Backup_CIS\nBackup_CIS_Success\n" +
        TracesUpTo(DownloadStartTraces(kImage, 0x00), "No Need To Change SPI Module Ctrl\n") +
        "RAW SPI Send CMD Fail\n@@ RAW SPI Write Enable Fail\nDL_FW Fail\n";
    s.calls = backed_up()
                  .Register(0, 0x2800, 0x00)
                  .SpiBegin()
                  .SpiSend(0x06, 100, false)
                  .Register(0, 0xF5, 0x00)
                  .Release()
                  .Text();
    v.push_back(s);
  }
  const std::string erased_traces =
      checked + "Backup_CIS\nBackup_CIS_Success\n" + DownloadStartTraces(kImage, 0x00);
  std::string write_fw, read_fw;
  for (size_t i = 0; i < kChunks; ++i) write_fw += "Write_FW\n", read_fw += "Read_FW\n";
  {
    // A byte that stays 0x00 after the erase, in the fifth 1 KB chunk.
    Scenario s = SoundDeviceRun("Update_FlashNotBlank", "", "DirtyAfterErase=0x1234\n");
    s.out = Report() + kPrompt;
    s.traces = erased_traces + "DL_FW Fail\n";
    s.calls = backed_up().Erase().Flash(0, 1, 5).Release().Text();
    std::string flash = std::string(kFlashSize, '\xFF');
    flash[0x1234] = '\0';
    s.devices[0].flash_after = flash;
    v.push_back(s);
  }
  {
    // A blank-check read that fails ends the download without a message of its own.
    Scenario s = SoundDeviceRun("Update_BlankCheckReadFails", "", "Fail=TransferFlash#1\n");
    s.out = Report() + kPrompt;
    s.traces = erased_traces + "DL_FW Fail\n";
    s.calls = backed_up().Erase().Flash(0, 1, 1, 0).Release().Text();
    s.devices[0].flash_after = std::string(kFlashSize, '\xFF');
    v.push_back(s);
  }
  {
    Scenario s = SoundDeviceRun("Update_ProgramWriteFails", "", "Fail=TransferFlash#41\n");
    s.out = Report() + "FW Download Fail!\n" + kPrompt;
    s.traces = erased_traces + "Write_FW\nDL_FW Fail\n";
    s.calls = backed_up().Erase().Flash(0, 1).Flash(30, 0, 1, 0).Release().Text();
    s.devices[0].flash_after = std::string(kFlashSize, '\xFF');
    v.push_back(s);
  }
  {
    Scenario s = SoundDeviceRun("Update_ReadBackFails", "", "Fail=TransferFlash#81\n");
    s.out = Report() + "FW Download Fail !!\n" + kPrompt;
    s.traces = erased_traces + write_fw + "Read_FW\nDL_FW Fail\n";
    s.calls = backed_up().Erase().Flash(0, 1).Flash(30, 0).Flash(30, 1, 1, 0).Release().Text();
    s.devices[0].flash_after = FlashAfterUpdate(kImage);
    v.push_back(s);
  }
  {
    // The read-back differs: no CIS block is written and no verdict printed.
    Scenario s = SoundDeviceRun("Update_FlashCompareFails", "", "CorruptFlashRead=0x2345\n");
    s.out = Report() + "FW Compare Fail!\n" + kPrompt;
    s.traces =
        erased_traces + write_fw + read_fw + "- Device FW Download Result (0x06) -\nDL_FW Fail\n";
    s.calls = backed_up().Erase().Flash(0, 1).Flash(30, 0).Flash(30, 1).Release().Text();
    s.devices[0].flash_after = FlashAfterUpdate(kImage);
    v.push_back(s);
  }
  const std::string update_fail = "Update Fail, Please Check The Device.\n" + kPrompt;
  const std::string completed = CompleteTail(SoundCis(), kImageAreaCrc);
  auto downloaded = [&] { return backed_up().Erase().Flash(0, 1).Flash(30, 0).Flash(30, 1); };
  {
    Scenario s = SoundDeviceRun("Update_CisWriteFails", "", "Fail=TransferCis#2\n");
    s.out = Report() + "CIS write fail\n" + update_fail;
    s.traces = TracesUpTo(all, "Write_CIS\n");
    s.calls = downloaded().Cis(0, 0).Release().Text();
    s.devices[0].flash_after = FlashAfterUpdate(kImage);
    v.push_back(s);
  }
  {
    Scenario s = SoundDeviceRun("Update_CisReadBackFails", "", "Fail=TransferCis#3\n");
    s.out = Report() + "CIS Read Fail\n" + update_fail;
    s.traces = TracesUpTo(all, "Read_CIS\n");
    s.calls = downloaded().Cis(0).Cis(1, 0).Release().Text();
    s.devices[0].flash_after = FlashAfterUpdate(kImage);
    s.devices[0].cis_after = completed;
    v.push_back(s);
  }
  {
    Scenario s = SoundDeviceRun("Update_CisVerifyFails", "", "CorruptCisRead=0x20\n");
    s.out = Report() + "CIS Verify Fail\n" + update_fail;
    s.traces = TracesUpTo(all, "Read_CIS\n") + "- Device CIS Download Result (0x00) -\n";
    s.calls = downloaded().Cis(0).Cis(1).Release().Text();
    s.devices[0].flash_after = FlashAfterUpdate(kImage);
    s.devices[0].cis_after = completed;
    v.push_back(s);
  }
  return v;
}

}  // namespace

std::vector<Scenario> UpdateScenarios() {
  std::vector<Scenario> all;
  for (auto group :
       {SuccessScenarios, RunModeUpdateScenarios, IgnoredFailureScenarios, FailureScenarios}) {
    for (Scenario& s : group()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace fwu::e2e
