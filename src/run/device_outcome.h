// What one device's update came to, as a value: where it ended, what the device holds
// afterwards, and the facts the closing summary and the production record are made of.
// The device job (updater.h) fills it in; everything after the verdict only reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/update_stage.h"

namespace fwu {

struct DeviceOutcome {
  UpdateStage stage = UpdateStage::kNoDevice;
  ClockTime time;  // when the device's update started, UTC
  uint64_t duration_ms = 0;
  bool dry_run = false;
  // This update's own UUID, the same in its `started` record and its verdict's record.
  std::string attempt;
  // The port's label (--ports); none without a ports file.
  std::optional<std::string> port;

  // The device: its number in the list (none when no device was found) and what its
  // record reported.
  std::optional<int> device;
  std::optional<std::string> device_path;
  std::optional<uint16_t> usb_vid;
  std::optional<uint16_t> usb_pid;
  std::optional<uint8_t> chip_id;
  std::optional<std::string> fw_version_before;  // as the report shows it

  // The image as this update found it, and the checksum of the programmed area.
  std::optional<uint64_t> image_size;
  std::optional<uint32_t> image_crc;
  std::optional<uint32_t> fw_crc32;

  // The CIS block: "kept" or "rebuilt", and the serial number and UUID of the block the
  // update wrote (or a dry run would write).
  std::optional<std::string> cis;
  std::string block_serial;
  std::string block_uuid;
  // The serial number and UUID the device holds, when that is known: a valid block read
  // (kept), or the block the update wrote or tried to write.
  std::optional<std::string> serial;
  std::optional<std::string> uuid;

  // The console line with which the failing step said why it failed, without its line
  // end; none where it printed no line of its own.
  std::optional<std::string> failure_line;

  // For the summary of a failed chip check: the image's family nibble (-1: not read), the
  // family the chip needs (-1: not supported), whether the chip's variant register could
  // not be read, and, when the image named no family, what kept it from naming one.
  int image_family = -1;
  int needed_family = -1;
  bool variant_unread = false;
  std::string no_family_reason;
  // An erase that failed before the chip erase command was sent (the status register could
  // not be cleared: write protection): the flash holds what it held.
  bool erase_not_sent = false;
  // Why the device lock could not be had at all (kOpen).
  std::string lock_problem;
  // The device stopped answering (pulled, or gone dead), or the console was being closed:
  // the update ended where it was.
  bool stopped_answering = false;
  bool console_closed = false;
  // The CIS block was read but no serial number could be stamped for its rebuild (kCisBackup;
  // the reason is the failure line).
  bool stamp_failed = false;

  // "warning: ..." texts for this device, without the "fwupdater: " prefix.
  std::vector<std::string> warnings;
};

}  // namespace fwu
