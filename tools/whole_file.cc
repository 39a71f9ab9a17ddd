/*
 * Loads a file into memory in one go after checking its kind and size, and turns each failure it
 * detects into a phrase in the result, leaving contents unset.
 */
#include "tools/whole_file.h"

#include <fstream>
#include <system_error>

namespace fwu::tool {

namespace fs = std::filesystem;

WholeFile ReadWholeFile(const fs::path& path, uintmax_t max_size) {
  WholeFile file;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // A missing file also sets the error, so it is let through to get its own phrase below.
  if (error && error != std::errc::no_such_file_or_directory) {
    file.problem = "cannot read: " + error.message();
    return file;
  }
  if (!fs::exists(status)) {
    file.problem = "no such file";
    return file;
  }
  if (fs::is_directory(status)) {
    file.problem = "is a folder, not a file";
    return file;
  }
  const uintmax_t size = fs::file_size(path, error);
  if (error) {
    file.problem = "cannot read: " + error.message();
    return file;
  }
  if (size > max_size) {
    file.problem = std::to_string(size) + " bytes is too large (at most " +
                   std::to_string(max_size >> 20) + " MiB)";
    return file;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    file.problem = "cannot be opened";
    return file;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A short count means the file shrank or the read failed; a byte still left means it grew after
  // its size was taken.
  if (static_cast<uintmax_t>(in.gcount()) != size || in.peek() != std::char_traits<char>::eof()) {
    file.problem = "changed or failed while being read";
    return file;
  }
  file.contents = std::move(bytes);
  return file;
}

}  // namespace fwu::tool
