// Runs one fwtool command in process on the fuzz input, written to a file of its own in a
// scratch folder of this process, in both output forms, and checks what every command
// promises of its output: `key: value` lines without control characters, or one JSON
// object whose values are the same texts.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "fwtool.h"
#include "platform/text.h"
#include "report.h"
#include "tests/support/scratch_folder.h"

namespace fwu::fuzz {

// The file the input is written to, in a scratch folder of this process (removed at exit).
inline const std::filesystem::path& InputPath() {
  static const testing::ScratchFolder kFolder("fwu-fuzz");
  static const std::filesystem::path kPath = kFolder.path() / "input.bin";
  return kPath;
}

// Runs `fwtool COMMAND SUBCOMMAND FILE` on the input's bytes, with and without --json;
// returns the exit status (the same for both forms).
inline int RunFwtool(const char16_t* command, const char16_t* subcommand, const uint8_t* data,
                     size_t size) {
  const std::filesystem::path& path = InputPath();
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Require(file.good(), "the input file is written");
  }
  const std::u16string file_arg = Utf16FromUtf8(path.string());

  std::ostringstream text_out, text_err;
  const int status =
      tool::FwtoolMain({u"fwtool", command, subcommand, file_arg}, text_out, text_err);
  std::ostringstream json_out, json_err;
  const int json_status =
      tool::FwtoolMain({u"fwtool", u"--json", command, subcommand, file_arg}, json_out, json_err);
  Require(status == json_status, "both output forms end alike");
  Require(status == tool::kExitOk || status == tool::kExitBadFile, "no usage error for a file");
  Require(status == tool::kExitOk || !text_err.str().empty(), "a failure says why");

  // The lines: "key: value", no control characters but the line ends.
  std::vector<std::pair<std::string, std::string>> lines;
  std::istringstream text(text_out.str());
  for (std::string line; std::getline(text, line);) {
    for (char c : line) {
      Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "no control character");
    }
    const size_t colon = line.find(": ");
    Require(colon != std::string::npos && colon > 0, "each line is key: value");
    lines.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }

  if (json_out.str().empty()) {
    Require(lines.empty(), "both forms report alike");
    return status;
  }
  const nlohmann::json object = nlohmann::json::parse(json_out.str(), nullptr, false);
  Require(object.is_object(), "the JSON form is one object");
  Require(object.size() == lines.size(), "the JSON form has the lines' keys");
  for (const auto& [key, value] : lines) {
    Require(object.contains(key) && object[key].is_string(), "every key is a JSON string");
    Require(tool::EscapeControls(object[key].get<std::string>()) == value,
            "the JSON value is the line's text");
  }
  return status;
}

}  // namespace fwu::fuzz
