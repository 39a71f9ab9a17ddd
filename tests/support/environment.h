// Setting and removing variables of this process's environment, one implementation per
// system (system_posix.cc: UTF-8 through setenv; system_windows.cc: wide through
// SetEnvironmentVariableW).
#pragma once

#include <string>

namespace fwu::testing {

void SetEnv(const char16_t* name, const std::u16string& value);
void UnsetEnv(const char16_t* name);

}  // namespace fwu::testing
