// The production log reader of a build without simdjson (the Windows cross build):
// nlohmann-json.
#include "log_record.h"

namespace fwu::tool {

std::unique_ptr<LogRecordReader> MakeSimdjsonLogRecordReader() {
  return nullptr;
}

std::unique_ptr<LogRecordReader> MakeLogRecordReader() {
  return MakeNlohmannLogRecordReader();
}

}  // namespace fwu::tool
