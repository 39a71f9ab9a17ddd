# The INI profile lookup's table of tricky files, run against FindProfileValue and, through
# SystemPlatform(), against this build's real lookup: ours natively, the Windows function
# (GetPrivateProfileStringW) under Wine. Included by this folder's CMakeLists.txt.
fwu_add_test(ini_profile_test
  SOURCES ini_profile_test.cc
  LIBS fwu_platform)
