# The device access binding (device_binding_posix.cc or device_binding_windows.cc, listed in
# CMakeLists.txt) and its tests against the recording component module in testing/.
if(WIN32)
  target_link_libraries(fwu_device PRIVATE ole32 uuid)
else()
  target_link_libraries(fwu_device PRIVATE ${CMAKE_DL_LIBS})
endif()

# Test modules, built beside the test executables.
add_library(recording_component MODULE testing/recording_component.cc)
add_library(no_entry_module MODULE testing/no_entry_module.cc)
if(WIN32)
  # Undecorated stdcall exports, as COM looks them up.
  target_sources(recording_component PRIVATE testing/recording_component.def)
  # The toolchain's -static reaches executables and SHARED libraries, not MODULEs.
  target_link_options(recording_component PRIVATE -static)
  target_link_options(no_entry_module PRIVATE -static)
endif()
foreach(module recording_component no_entry_module)
  target_include_directories(${module} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${module} PRIVATE fwu_warnings)
  set_target_properties(${module} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endforeach()

if(WIN32)
  set(fwu_binding_platform_test device_binding_windows_test.cc)
else()
  set(fwu_binding_platform_test device_binding_posix_test.cc)
endif()
fwu_add_test(device_binding_test
  SOURCES device_binding_test.cc ${fwu_binding_platform_test}
  LIBS fwu_device fwu_platform_fake)
add_dependencies(device_binding_test recording_component no_entry_module)
set_tests_properties(device_binding_test PROPERTIES RESOURCE_LOCK wine_com_registration)
target_compile_definitions(device_binding_test PRIVATE
  RECORDING_COMPONENT_FILE="$<TARGET_FILE_NAME:recording_component>"
  RECORDING_COMPONENT_WFILE=L"$<TARGET_FILE_NAME:recording_component>"
  NO_ENTRY_MODULE_FILE="$<TARGET_FILE_NAME:no_entry_module>")
