# The Windows installation (cmake --install, into one directory) and, when DOVRANE_PACKAGES is on
# (the windows preset), the zip dovrane-<version>-win64.zip with its SHA256SUMS in the build
# directory: the two programs, which need no DLL beside them, the README, the Windows notes and
# the licence, in one directory dovrane-<version>-win64. packaging/make_packages.sh packs it with
# the same bytes from every build of the same sources with the same SOURCE_DATE_EPOCH.
install(TARGETS dovrane dovrane-queue RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/windows.md
  ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

if(DOVRANE_PACKAGES)
  find_program(DOVRANE_ZIP zip)
  if(NOT DOVRANE_ZIP)
    message(FATAL_ERROR "The Windows package needs zip (Debian: zip)")
  endif()
  # No file path of the build in the programs, the debug information's included.
  foreach(target dovrane_core dovrane dovrane-queue)
    target_compile_options(${target} PRIVATE
      -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
  endforeach()
  add_custom_target(zip ALL
    COMMAND ${CMAKE_COMMAND} -E env
      DOVRANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}
      DOVRANE_OUTPUT_DIR=${CMAKE_BINARY_DIR}
      DOVRANE_VERSION=${PROJECT_VERSION}
      DOVRANE_STRIP=${CMAKE_STRIP}
      DOVRANE_PROGRAMS=$<TARGET_FILE:dovrane>:$<TARGET_FILE:dovrane-queue>
      bash ${CMAKE_SOURCE_DIR}/packaging/make_packages.sh windows
    DEPENDS dovrane dovrane-queue
    VERBATIM)
endif()
