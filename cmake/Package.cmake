# The release package (CPack, `cmake --build <build> --target package`):
#   Windows: fwupdater-<version>-win32.zip with fwupdater.exe, fwtool.exe, fwsim.dll (the
#            virtual device), examples/ (the settings files and the station batch files),
#            README.txt (docs/windows-readme.txt), SHA256SUMS;
#   native:  fwupdater-<version>-linux-<processor>.tar.gz with fwupdater, fwtool,
#            libfwsim.so, examples/, README.txt, README.md, docs/, SHA256SUMS.
# The native README.txt is README.md's introduction with the operators' and the line's
# documents, made at build time by cmake/package-texts.cmake; SHA256SUMS is written last,
# over every other file.
# Windows also: `--target msi` makes fwupdater-<version>-win32.msi (cmake/make-msi, with wixl
# and msibuild of msitools) from the same files, installed into a folder of the build.
# In the Windows build also the tests of what the package ships: the executables' version
# resources and manifests (windows-resources) and the batch files under Wine (batch-files).

set(fwu_package_texts ${CMAKE_BINARY_DIR}/package-texts)
file(GLOB fwu_examples ${PROJECT_SOURCE_DIR}/examples/*.ini ${PROJECT_SOURCE_DIR}/examples/*.bat
     ${PROJECT_SOURCE_DIR}/examples/*.sh)
file(GLOB fwu_documents ${PROJECT_SOURCE_DIR}/docs/*.md)
add_custom_command(
  OUTPUT ${fwu_package_texts}/README.txt
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT_DIR=${fwu_package_texts}
          -DVERSION=${PROJECT_VERSION} -DWINDOWS=${FWU_WINDOWS}
          -P ${PROJECT_SOURCE_DIR}/cmake/package-texts.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/package-texts.cmake
          ${PROJECT_SOURCE_DIR}/docs/windows-readme.txt ${fwu_documents} ${fwu_examples}
  COMMENT "The package's README.txt and examples/"
  VERBATIM)
add_custom_target(fwu_package_texts ALL DEPENDS ${fwu_package_texts}/README.txt)

install(TARGETS fwupdater fwtool RUNTIME DESTINATION .)
# The virtual device, to rehearse without hardware (README.txt's first update).
install(TARGETS fwsim LIBRARY DESTINATION . RUNTIME DESTINATION .)
if(NOT FWU_WINDOWS)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${fwu_documents} DESTINATION docs)
endif()
install(FILES ${fwu_package_texts}/README.txt DESTINATION .)
install(DIRECTORY ${fwu_package_texts}/examples DESTINATION .)
# Last: the sums of everything installed above, in the form sha256sum -c reads.
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(REMOVE_ITEM files SHA256SUMS)
  list(SORT files)
  set(sums "")
  foreach(file IN LISTS files)
    file(SHA256 "${root}/${file}" sum)
    string(APPEND sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE "${root}/SHA256SUMS" "${sums}")
]])

set(CPACK_PACKAGE_NAME fwupdater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware and CIS block updater for USB mass-storage controllers")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
# The executables without their symbol tables (the version resource and manifest stay).
set(CPACK_STRIP_FILES TRUE)
if(FWU_WINDOWS)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME fwupdater-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" fwu_system)
  set(CPACK_PACKAGE_FILE_NAME fwupdater-${PROJECT_VERSION}-${fwu_system})
endif()
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

if(FWU_WINDOWS)
  find_package(Python3 COMPONENTS Interpreter)
  set(fwu_msi_stage ${CMAKE_BINARY_DIR}/msi-stage)
  add_custom_target(msi
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${fwu_msi_stage}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${fwu_msi_stage} --strip
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/make-msi ${fwu_msi_stage}
            ${PROJECT_VERSION} ${CMAKE_BINARY_DIR}/fwupdater-${PROJECT_VERSION}-win32.msi
    DEPENDS fwupdater fwtool fwu_package_texts ${PROJECT_SOURCE_DIR}/cmake/fwupdater.wxs
    COMMENT "fwupdater-${PROJECT_VERSION}-win32.msi"
    VERBATIM)
endif()

if(FWU_WINDOWS AND CMAKE_CROSSCOMPILING)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME windows-resources
             COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check-windows-resources
                     ${PROJECT_VERSION} $<TARGET_FILE:fwupdater>:requireAdministrator
                     $<TARGET_FILE:fwtool>:asInvoker)
    set_tests_properties(windows-resources PROPERTIES
      ENVIRONMENT "WINDRES=${CMAKE_RC_COMPILER}")
  endif()
  # The batch files in a folder of their own beside fwupdater.exe and fwtool.exe, its path
  # with a space and non-ASCII letters.
  set(fwu_batch_dir "${CMAKE_BINARY_DIR}/batch test/Prüfstand ü")
  add_test(NAME batch-files
           COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && cp \"$2\" \"$3\" \"$1/\" && exec \"$4\" \"$1\" \"$5\" \"$6\""
                   batch-files ${fwu_batch_dir} $<TARGET_FILE:fwupdater> $<TARGET_FILE:fwtool>
                   ${PROJECT_SOURCE_DIR}/cmake/check-batch-files ${PROJECT_SOURCE_DIR}/examples
                   $<TARGET_FILE:fwsim>)
  set_tests_properties(batch-files PROPERTIES
    ENVIRONMENT "FWU_WINE_BUILD_DIR=${CMAKE_BINARY_DIR}" TIMEOUT 300)
endif()
