# CIS backup and download tests, against the virtual device in process.
if(TARGET fwsim_model)
  fwu_add_test(cis_transfer_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cis_transfer_test.cc
    LIBS fwu_device fwu_platform_fake fwsim_model)
endif()
