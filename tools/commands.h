// The fwtool commands. Each takes the arguments after its two command words (with --json
// already removed), fills `report`, and throws ToolError when it cannot report at all.
#pragma once

#include <string>
#include <vector>

#include "report.h"

namespace fwu::tool {

using Arguments = std::vector<std::u16string>;

void ImageInfo(const Arguments& arguments, Report& report);
void ImageSeal(const Arguments& arguments, Report& report);
void CisShow(const Arguments& arguments, Report& report);
void SimCreate(const Arguments& arguments, Report& report);
void SimSet(const Arguments& arguments, Report& report);

// True for an argument that looks like an option ("--..."); a file of such a name is given
// as ./--name.
inline bool IsOption(const std::u16string& argument) {
  return argument.starts_with(u"--");
}

// Throws the usage error for a command given the wrong operands.
[[noreturn]] void WrongOperands(const char* usage);

}  // namespace fwu::tool
