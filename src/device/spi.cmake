# Register access and raw SPI command tests, against the virtual device in process.
if(TARGET fwsim_model)
  fwu_add_test(raw_spi_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/raw_spi_test.cc
    LIBS fwu_device fwu_platform_fake fwsim_model)
endif()
