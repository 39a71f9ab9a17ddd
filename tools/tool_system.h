// What fwtool needs of the system beyond the standard library, one implementation per
// platform (tool_system_posix.cc, tool_system_windows.cc): what a name is without following
// a final symbolic link, files read and written in blocks of any size with the system's own
// reason on failure (read also at offsets, from several threads at once), the replacing
// rename, and text for a console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace fwu::tool {

enum class PathKind {
  kMissing,
  kRegularFile,
  kFolder,
  kOther,  // a symbolic link, FIFO, device, socket: nothing fwtool reads or replaces
};

// What `path` names, the final symbolic link itself rather than its target. Throws
// ToolError(kExitBadFile) with the system's reason when the system cannot tell.
PathKind KindOf(const std::filesystem::path& path);

// A regular file open for reading (a symbolic link to one is followed).
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Throws ToolError(kExitBadFile): missing, a folder, not a regular file (opening never
  // waits for a FIFO's writer), or the system's reason.
  static std::unique_ptr<InputFile> Open(const std::filesystem::path& path);

  // The size when it was opened.
  virtual uint64_t size() const = 0;
  // Fills `buffer` with up to `length` bytes; fewer only at the end of the file. Throws
  // ToolError(kExitBadFile) with the system's reason.
  virtual size_t Read(uint8_t* buffer, size_t length) = 0;
  // Fills `buffer` with up to `length` bytes of the file from `offset` on (64-bit: any
  // offset); fewer only at the end of the file as it is now, 0 at or past it. Read's
  // position stays where it is. Several threads may call it at once on the same file, each
  // with its own buffer (where the system takes such reads one at a time, they are still
  // right). Throws as Read.
  virtual size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t length) const = 0;
};

// A file created new (never an existing one) for writing; removed again unless Commit was
// called and succeeded.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Creates `path`. With `mode_of` naming an existing regular file, the new file gets that
  // file's permission bits (POSIX; Windows files have none to keep). Throws
  // ToolError(kExitBadFile) with the system's reason; an existing `path` fails as such.
  static std::unique_ptr<OutputFile> Create(const std::filesystem::path& path,
                                            const std::filesystem::path& mode_of = {});

  // Throws ToolError(kExitBadFile) with the system's reason (full disk, ...).
  virtual void Write(const uint8_t* data, size_t length) = 0;
  // Closes the file; it stays. Throws ToolError(kExitBadFile).
  virtual void Commit() = 0;
};

// Renames `from` over `to`, replacing a regular file there in one step. Throws
// ToolError(kExitBadFile) naming `to`, with the system's reason.
void ReplaceByRename(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes UTF-8 text to standard output (`error` false) or standard error: to a console as
// UTF-16 (Windows), anywhere else as the bytes given. False when writing failed.
bool WriteStandardText(std::string_view text, bool error);

}  // namespace fwu::tool
