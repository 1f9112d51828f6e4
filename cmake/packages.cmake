# The Linux packages, made by the build when DOVRANE_PACKAGES is on (the package preset):
#
#   dovrane_<version>-<revision>_<arch>.deb   the programs linked dynamically against the system's
#                                            libc and libstdc++, built with Debian's hardening
#                                            flags, for Debian 12 and its kin
#   dovrane-<version>-linux-<cpu>.tar.gz     the programs linked statically, for any Linux of the
#                                            processor
#   SHA256SUMS                               the checksums of both, for sha256sum -c
#
# packaging/make_packages.sh stages and packs them in build/package (CMAKE_BINARY_DIR), with the
# same bytes from every build of the same sources with the same SOURCE_DATE_EPOCH, wherever the
# source and build trees are.

foreach(tool dpkg-buildflags dpkg-architecture dpkg-shlibdeps dpkg-gencontrol dpkg-deb)
  string(TOUPPER ${tool} variable)
  string(REPLACE - _ variable DOVRANE_${variable})
  find_program(${variable} ${tool})
  if(NOT ${variable})
    message(FATAL_ERROR "The packages need ${tool} (Debian: dpkg-dev)")
  endif()
endforeach()
if(NOT DOVRANE_STATIC_LINK OR NOT DOVRANE_STATIC_LINK_WORKS)
  message(FATAL_ERROR "The .tar.gz needs the static programs: DOVRANE_STATIC_LINK on a toolchain "
    "with libc.a and libstdc++.a")
endif()

# The revision of the Debian package of this version: raised when the package alone changes.
set(DOVRANE_DEBIAN_REVISION 1)
execute_process(COMMAND ${DOVRANE_DPKG_ARCHITECTURE} -qDEB_HOST_ARCH
  OUTPUT_VARIABLE DOVRANE_DEBIAN_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" DOVRANE_CPU)

# Debian's build flags with every hardening feature (PIE, RELRO and BIND_NOW, the stack
# protector, _FORTIFY_SOURCE), for every program of this build. Both trees' paths are mapped to
# "." everywhere, in the debug information too (whose bytes make the build ID that the stripped
# programs keep); the build tree's map comes last, so that it wins inside the source tree.
execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
    ${DOVRANE_DPKG_BUILDFLAGS} --get CPPFLAGS
  OUTPUT_VARIABLE cppflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
    ${DOVRANE_DPKG_BUILDFLAGS} --get CXXFLAGS
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
    ${DOVRANE_DPKG_BUILDFLAGS} --get LDFLAGS
  OUTPUT_VARIABLE ldflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(cppflags UNIX_COMMAND "${cppflags}")
separate_arguments(cxxflags UNIX_COMMAND "${cxxflags}")
separate_arguments(ldflags UNIX_COMMAND "${ldflags}")
# The optimisation is the build type's.
list(FILTER cxxflags EXCLUDE REGEX "^-O")
set(DOVRANE_PACKAGE_COMPILE_OPTIONS ${cppflags} ${cxxflags} -fPIE
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)

# The programs of the .deb: the same sources, linked dynamically and position-independent (PIE).
foreach(program dovrane dovrane-queue)
  get_target_property(sources ${program} SOURCES)
  add_executable(${program}_deb ${sources})
  target_link_libraries(${program}_deb PRIVATE dovrane_core dovrane_warnings)
  set_target_properties(${program}_deb PROPERTIES POSITION_INDEPENDENT_CODE ON
    OUTPUT_NAME ${program} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/deb)
endforeach()
# The programs of the .tar.gz: dovrane is static already; the queue tool is too, here.
target_link_options(dovrane-queue PRIVATE -static)
foreach(target dovrane_core dovrane dovrane-queue dovrane_deb dovrane-queue_deb)
  target_compile_options(${target} PRIVATE ${DOVRANE_PACKAGE_COMPILE_OPTIONS})
endforeach()
foreach(target dovrane dovrane-queue dovrane_deb dovrane-queue_deb)
  target_link_options(${target} PRIVATE ${ldflags})
endforeach()

# The package's control file and its lintian overrides, for the packing script.
configure_file(${CMAKE_SOURCE_DIR}/packaging/control.in
  ${CMAKE_BINARY_DIR}/packaging/debian/control @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
  ${CMAKE_BINARY_DIR}/packaging/lintian-overrides COPYONLY)

add_custom_target(packages ALL
  COMMAND ${CMAKE_COMMAND} -E env
    DOVRANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    DOVRANE_OUTPUT_DIR=${CMAKE_BINARY_DIR}
    DOVRANE_PACKAGING_DIR=${CMAKE_BINARY_DIR}/packaging
    DOVRANE_MAN_DIR=${CMAKE_BINARY_DIR}/man
    DOVRANE_VERSION=${PROJECT_VERSION}
    DOVRANE_DEBIAN_VERSION=${PROJECT_VERSION}-${DOVRANE_DEBIAN_REVISION}
    DOVRANE_DEBIAN_ARCH=${DOVRANE_DEBIAN_ARCH}
    DOVRANE_CPU=${DOVRANE_CPU}
    DOVRANE_CONTACT=${DOVRANE_CONTACT}
    DOVRANE_STRIP=${CMAKE_STRIP}
    DOVRANE_DEB_PROGRAMS=$<TARGET_FILE:dovrane_deb>:$<TARGET_FILE:dovrane-queue_deb>
    DOVRANE_STATIC_PROGRAMS=$<TARGET_FILE:dovrane>:$<TARGET_FILE:dovrane-queue>
    bash ${CMAKE_SOURCE_DIR}/packaging/make_packages.sh linux
  DEPENDS dovrane dovrane-queue dovrane_deb dovrane-queue_deb
  VERBATIM)
