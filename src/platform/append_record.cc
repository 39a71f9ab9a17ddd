#include "platform/append_record.h"

namespace fwu {

bool AppendRecord(AppendTarget& target, std::string_view record, bool* line_open,
                  std::string* error) {
  const std::optional<uint64_t> length = target.Length();
  bool line_end_first = *line_open;
  if (!line_end_first && length.value_or(0) > 0) {
    const std::optional<char> last = target.ByteAt(*length - 1);
    line_end_first = last.has_value() && *last != '\n';
  }
  std::string bytes;
  bytes.reserve(record.size() + 1);
  if (line_end_first) bytes += '\n';
  bytes.append(record);
  if (target.Write(bytes, error) && target.Flush(error)) {
    *line_open = false;
    return true;
  }
  // Whatever part of the record reached the file goes again; the file is as it was.
  if (!length.has_value() || !target.Truncate(*length)) *line_open = true;
  return false;
}

}  // namespace fwu
