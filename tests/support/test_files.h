// What the tests need of files beyond the standard library, one implementation per system
// (system_posix.cc, system_windows.cc): exact write times, FIFOs and device files.
#pragma once

#include <cstdint>
#include <filesystem>

namespace fwu::testing {

// A file's last write time in nanoseconds since 1970 (in 100 ns steps on Windows; 0 when
// it cannot be read), and setting it exactly, as the standard library's calls do not
// everywhere.
int64_t WriteTimeNs(const std::filesystem::path& path);
void SetWriteTimeNs(const std::filesystem::path& path, int64_t ns);

// Makes a FIFO at `path`; false where the system has none (Windows).
bool MakeFifo(const std::filesystem::path& path);

// A name for a device: a new character device node in `folder` (a second /dev/null) where
// this process may make one, else the system's own null device ("/dev/null", "NUL").
std::filesystem::path DeviceLikeFile(const std::filesystem::path& folder);

// True when `path` still names a device (a character device on POSIX).
bool IsDevice(const std::filesystem::path& path);

}  // namespace fwu::testing
