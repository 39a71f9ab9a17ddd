// The virtual device: a device access component that models the controller chip, its SPI
// NOR flash and its CIS storage, so that the updater, fwtool and every test run without
// hardware. The same model is built as a static library for tests (fwsim_model), as the
// POSIX module libfwsim.so (module_posix.cc) and as the Windows COM in-process server
// fwsim.dll (com_server_windows.cc).
//
// Its own copy of the hardware model, on purpose: the register numbers, the SPI protocol
// and the flash opcodes below are written down here again, independently of the updater's
// src/device/register_map.h and flash_opcodes.h, and the model includes nothing of src/
// but the shared interface header. A wrong constant on either side then shows as a failed
// update against the model instead of being shared by both and passing unseen.
//
// Devices. Each entry of the folder list is one device folder holding device.ini,
// flash.bin (FlashSize bytes; missing means erased) and cis.bin (512 bytes; missing means
// blank). A folder that cannot be used (missing, unreadable, a malformed or unknown line of
// device.ini, a flash.bin or cis.bin of the wrong size, a folder listed twice (the same
// folder however its path is spelled: it is recognised by its file identity), a folder
// after the 32nd) is not presented: one line "fwsim: <folder>: <reason>" goes to the
// errors stream and none of its files is touched. The good folders fill records 0, 1, ...
// in list order, without gaps: a bad folder does not leave an empty record. "Device 0"
// below is the first good folder. The folders presented are fixed when the component is
// made (a folder that could not be used then stays out; list an absent device with
// Present=0). Making a component opens nothing but each folder's device.ini, and that only
// when no component of the process has read it unchanged before: flash.bin and cis.bin are
// checked by their stamps (a regular file of the right size, or none). A folder that a
// component of the process has loaded before is not looked at again when a later one is
// made (each parallel worker makes one): it takes the process's readings, and its first
// query or open of the device looks at device.ini as every later one does.
//
// Attach and remove at run time. device.ini, [Faults] included, is looked at again at
// every QueryDevices (every presented folder) and at every call on an open handle or
// OpenDevice (that device's folder), so that a test or a station's rehearsal attaches a
// device by writing Present=1 into its device.ini, removes it with Present=0 and breaks it
// while a caller keeps working. A look is one stat (a query's, on Linux, none while the
// system reports no change on the file's path, and one a second anyway: file_readings.h
// and host::ChangeWatch); the file is read again only when its stamp changed (size, write
// time to the nanosecond, and on POSIX status change time and inode, so a replace by
// rename is seen however alike the files are; a
// file written within the last moments is read at every look, as its stamp cannot be
// trusted yet). The record's keys, [Faults], EraseMs, CallLatencyUs and WriteProtect take
// effect at once, on an open handle as well; FlashSize, FlashStatus, Reg00EB and Reg00F7
// are what the hardware holds from power-on and take effect at the next power-on, which a
// change of them is itself while this component has the device closed. A device.ini
// caught while it is rewritten must not make the device vanish or appear: a reading that
// cannot be used (unreadable, malformed: the whole file is checked as at the start; a
// FlashSize that flash.bin does not have) keeps the last good one, and so, for one look,
// does an empty or missing device.ini where the last reading came from one with content.
// The same at the next look as well: an empty or missing file then counts (every default),
// and a broken one is reported, once until a good reading comes again, with one line
// "fwsim: <folder>: <reason>; the device shows its last good reading". A file cut short so
// that it still parses cannot be told from a whole one: write device.ini in one write, or
// beside it and rename it over (fwtool sim set does). A folder that is gone is a removal at
// once. The firmware version a record shows without FwVersion is read from flash.bin as
// a device reports it at attach: again at attach, at a change of device.ini and after a
// write to the flash by a component of this process (one by another process shows from
// the next of these), so that watching attached devices costs one stat each at most.
//
// Attaching (Present going from 0 to 1, or the folder coming back) is a power-on: the
// registers, the flash status (FlashStatus) and the CIS write that CorruptCisRead waits for
// start again, and an erase in progress is gone, as for a new device; the files keep what
// they hold. A removed device cannot be opened, and every later call on a handle opened
// before the removal fails, as on a pulled device, also after the device is attached again
// (CloseDevice releases such a handle, and fails); the device lock it held is released.
//
// Paths (FWSIM_DEVICES, FWSIM_LOG) are UTF-8 text, on Windows too, where they are read from
// the wide environment and reach the files through the wide, long-path calls; the call log
// is written in UTF-8 on both systems.
//
// device.ini. UTF-16 with its byte order mark or UTF-8 with or without one; lines end with
// CR LF, LF or CR. Sections [Device] and [Faults] with the keys of the folder format;
// numbers are 0x hexadecimal or decimal; blank lines and lines starting with ';' or '#' are
// comments. An unknown section or key, a key outside a section, a key given twice, a line
// that is neither a section, a comment nor key=value, and a number that is malformed or
// out of range for its key are errors. A missing device.ini means every default. Bit 0
// of FlashStatus (write in progress) is not stored: the flash is busy only while an
// erase runs or with FlashNeverReady.
//
// The controller. Registers 0xF7 SpiModuleCtrl (starts at Reg00F7), 0xF5 SpiSelect, 0xF6
// SpiData, 0xF0 SpiTrigger and 0xF1 SpiStatus; 0x00EB reads Reg00EB (writes ignored);
// 0x03CF and 0x2800 are plain registers starting at 0; any other register reads 0 and
// ignores writes. The four raw SPI registers read 0 and ignore writes unless bit 0 of 0xF7
// is set. An AccessRegister of n bytes accesses registers address .. address+n-1 one
// after the other. SpiSelect bit 6 is chip select, bit 7 the direction (set: send). Writing
// 4 to SpiTrigger moves one byte: sending clocks SpiData into the flash as the next byte of
// the current command; receiving latches the flash's answer into SpiData (the status
// register after opcode 0x05, 0xFF otherwise). After each trigger SpiStatus bit 0 reads
// busy SpiBusyReads times. Register state lives as long as the component, or until the
// device is attached again (see "Attach and remove at run time"); a power cycle is
// otherwise a new process.
//
// The flash. Status bit 0 write in progress, bit 1 write enable latch, bits 2 and 3 block
// protect. A command runs when chip select goes inactive, and only with its exact length:
// 0x06 sets the write enable latch; 0x50 allows the next write status; 0x01 with one data
// byte writes status bits 2-7 when the latch or the 0x50 allowance is set, and clears both;
// 0x05 reads status (answers even while busy); with WriteProtect (the write-protect pin
// held) 0x01 is ignored, so block-protect bits from FlashStatus stay and the erase is
// refused; 0xC7 and 0x60 erase the chip to 0xFF when
// the latch is set and no block-protect bit is, keeping write in progress (and the latch)
// for EraseMs on the component's clock, then clearing the latch; refused, nothing changes.
// While busy every command is ignored; other opcodes are always ignored.
//
// Transfers. TransferFlash (modes 0 and 30, direction 1 read, 0 write) fails when the flash
// is busy, when offset or length is negative, or when the range passes FlashSize; a write
// programs by AND. TransferCis moves the whole CIS storage and accepts only mode 30, sub 2,
// offset 0 and length 512; it does not depend on the flash being ready. The flash type
// argument is only logged.
//
// Storage. The model keeps no copy of flash.bin or cis.bin: every read is served from the
// file (a missing file reads as erased or blank; on POSIX the file an open handle keeps
// open, see Threads), so that several processes on one device see what the device holds,
// as with hardware. Every write
// reaches the file at its offset before the call returns and changes only the bytes it
// writes; the file keeps its size. A missing file is made whole (0xFF around the written
// bytes) under a temporary name and then put in place, so it appears complete or not at
// all. A write the file system refuses (full, read-only) fails the call and leaves the file
// as it was; one line "fwsim: <folder>: <reason>" goes to the errors stream.
//
// Handles. OpenDevice takes the path exactly as the record carries it and returns handles
// 1, 2, 3, ... (a device may be open under several handles). Every other call with a handle
// that is not open fails, and so does OpenDevice of an absent device. LockDisk
// stores a token (1, 2, ... per successful new lock) and holds an advisory lock on the file
// device.lock in the folder (removed again when released); it fails while another process,
// another component or another handle holds the device; asked again by the holder it
// returns the same token. UnlockDisk needs the holder's handle and token; CloseDevice
// releases the lock its handle holds. CloseDevice does not change *handle.
//
// Faults and latency. The counts of Fail are per operation and of all calls in the
// component, never shared with another component: with one component per worker thread
// (module_instances.h) each worker counts its own calls, and many components may run fault
// sweeps side by side in one process. A call takes the [Faults] and CallLatencyUs of the device it
// concerns, as its device.ini says at that call: the open device its handle names, or for
// OpenDevice the device of its path; calls that concern no device (QueryDevices, an unknown
// path, a handle that is not open) take those of device 0. A Fail rule written while the
// component works counts the calls from the component's start, as every rule does. A call failed by
// Fail returns 0 and changes nothing, but is timed and logged like every call. Each call lasts
// CallLatencyUs from its start; when a sleep wakes late, the following calls end that much sooner,
// so oversleeping does not add up while the caller's own time between calls still counts as its
// own.
//
// Threads. A component may be called from several threads at once: its calls take turns
// (each holds the component for its whole time, its latency included). Several components
// in one process run side by side, each with its own state (devices, handles, lock tokens,
// registers, flash state, fault counts, latency credit); nothing is shared between them but
// the files, and the readings of device.ini and of the firmware version bytes, kept by
// stamp for the whole process (file_readings.h), which are what the files hold. flash.bin and
// cis.bin are read and written at their offsets; on POSIX a component keeps them open while it
// has a handle of the device open (let go at CloseDevice, at a failure, when device.ini was
// written again or the device removed), on Windows each call opens them for itself; device.lock
// keeps out every other component, in this process or another; the call log takes each line with
// one append write (on POSIX through the file kept open from the component's start, a FIFO
// opened for each line; on Windows opened for each line, one at a time within the process as
// well), so the lines of all components sharing one log stay whole and none is lost.
// Options::errors, when several components share one stream, must take a line from several
// threads at once (std::cerr, the default, does).
//
// The call log (FWSIM_LOG). One line per call, written with one write when the call's work
// is done (before its latency is waited out, so the log costs the caller no time):
//   QueryDevices -> 1
//   OpenDevice path=devices/dev0 handle=1 -> 1
//   LockDisk handle=1 token=1 -> 1
//   AccessRegister handle=1 dir=0 reg=0x03CF len=1 data=0x00 -> 1
//   TransferFlash handle=1 mode=30 dir=0 type=0x33 off=0x400 len=1024 -> 1
//   TransferCis handle=1 mode=30 dir=1 sub=2 type=0x33 off=0x0 len=512 -> 1
//   UnlockDisk handle=1 token=1 -> 1
//   CloseDevice handle=1 -> 1
// handle is *handle when the call was made (for OpenDevice, after it; 0 for a null
// pointer); LockDisk's token is *token after the call; data is the first byte of the buffer
// after the call (the byte written, or the byte read; left out when there is none); reg is
// four hexadecimal digits at least; off and type have no leading zeros. Hexadecimal digits
// are upper case; negative arguments are shown as their 32-bit pattern.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "device/device_access.h"

namespace fwsim {

// Time as the model sees it. Tests pass their own; null means the real one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t NowMicros() = 0;
  virtual void SleepMicros(uint64_t us) = 0;
  // Returns once NowMicros() has reached `deadline_us` (at once when it has). By default a
  // SleepMicros of what is left; the real clock sleeps to the deadline itself.
  virtual void SleepUntilMicros(uint64_t deadline_us) {
    const uint64_t now = NowMicros();
    if (deadline_us > now) SleepMicros(deadline_us - now);
  }
};

// steady_clock, whose sleeps wait for an absolute deadline of the system's monotonic clock
// (host::SleepUntil), so a thread that sleeps uses no processor time until it is woken
// (on Windows, none but what the timer's own lateness needs).
Clock& RealClock();

// Paces calls that each last one latency from their own start, as a device's round trip
// does: the caller's time between calls is its own and is not hidden in the device's. What
// a sleep overslept is made up by ending the following calls that much sooner, so that
// oversleeping does not add up over an update.
class CallPacer {
 public:
  explicit CallPacer(Clock& clock) : clock_(clock) {}
  // Returns once `latency_us` has passed since `start_us`, less what is owed from earlier
  // oversleeping; at once when that moment has passed.
  void EndCall(uint64_t start_us, uint64_t latency_us);

 private:
  Clock& clock_;
  uint64_t overslept_us_ = 0;  // how much later than intended the sleeps so far have woken
};

inline constexpr int kMaxDevices = fwu::kDeviceListLength;

struct Options {
  std::vector<std::string> device_folders;  // as FWSIM_DEVICES lists them, record 0 first
  std::string log_path;                     // FWSIM_LOG; empty: no log
  Clock* clock = nullptr;                   // null: the real clock
  std::ostream* errors = nullptr;           // where bad-folder lines go; null: std::cerr
};

// Splits a FWSIM_DEVICES value at the platform's separator (':' on POSIX, ';' on
// Windows), dropping empty entries.
std::vector<std::string> SplitDeviceList(const std::string& list);

// One model, both interfaces. The interface objects live as long as the component;
// AddRef and Release do not change that.
class VirtualComponent {
 public:
  explicit VirtualComponent(Options options);
  ~VirtualComponent();
  VirtualComponent(const VirtualComponent&) = delete;
  VirtualComponent& operator=(const VirtualComponent&) = delete;

  // Options from FWSIM_DEVICES and FWSIM_LOG as they are now, the real clock and standard
  // error.
  static Options OptionsFromEnvironment();
  // A component made from OptionsFromEnvironment().
  static std::unique_ptr<VirtualComponent> FromEnvironment();

  fwu::IDeviceAccess* device();
  fwu::IRegisterAccess* registers();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace fwsim
