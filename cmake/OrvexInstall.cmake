# SPDX-License-Identifier: Apache-2.0
# Install rules for the libraries and their headers, the CMake package `orvex` and the
# pkg-config files orvex.pc and orvex-sim.pc.
include(CMakePackageConfigHelpers)

set(ORVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvex)

install(TARGETS orvex orvex_sim EXPORT orvexTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The C++ headers, the C interface's (orvex.h, orvex_sim.h) and its module map.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/orvex
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.hpp" PATTERN "*.h" PATTERN "*.modulemap")
# The generated ones: Version.hpp and the export macros (Export.hpp, sim/Export.hpp).
install(DIRECTORY ${PROJECT_BINARY_DIR}/include/orvex
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.hpp")

install(EXPORT orvexTargets NAMESPACE orvex:: DESTINATION ${ORVEX_CMAKE_DIR}
  COMPONENT development)
if(BUILD_SHARED_LIBS)
  set(ORVEX_SHARED ON)
else()
  set(ORVEX_SHARED OFF)
endif()
# The C++ runtime a static library needs when a C host links it with its C compiler: what
# the C++ compiler links beyond what the C compiler does (libstdc++ and libm with GCC).
set(ORVEX_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
  list(REMOVE_ITEM ORVEX_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()
list(FILTER ORVEX_CXX_RUNTIME INCLUDE REGEX "^[A-Za-z0-9_+.-]+$")
list(REMOVE_DUPLICATES ORVEX_CXX_RUNTIME)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/orvexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orvexConfig.cmake INSTALL_DESTINATION ${ORVEX_CMAKE_DIR})
# Before 1.0 a minor version may break the API (as the SONAME says): find_package(orvex 0.5)
# takes 0.5.x only. From 1.0 on, any later version of the same major one.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(_orvex_compatibility SameMinorVersion)
else()
  set(_orvex_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvexConfigVersion.cmake
  COMPATIBILITY ${_orvex_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/orvexConfig.cmake ${PROJECT_BINARY_DIR}/orvexConfigVersion.cmake
  DESTINATION ${ORVEX_CMAKE_DIR} COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own place, so an installation can be
# moved (or installed with `cmake --install --prefix`) and still be found.
set(ORVEX_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ORVEX_PC_PREFIX_FROM_PCDIR
  ${CMAKE_INSTALL_PREFIX}/${ORVEX_PC_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ORVEX_PC_PREFIX_FROM_PCDIR "${ORVEX_PC_PREFIX_FROM_PCDIR}")
set(_orvex_pc_modules fmt)
if(ORVEX_WITH_BLUEZ)
  list(APPEND _orvex_pc_modules sdbus-c++)
endif()
list(JOIN _orvex_pc_modules " " _orvex_pc_modules)
set(ORVEX_PC_CXX_RUNTIME "")
if(BUILD_SHARED_LIBS)
  # The shared library brings its own; only a static link would need them.
  set(ORVEX_PC_DEPENDENCIES "Requires.private: ${_orvex_pc_modules}")
else()
  # Only static archives are installed: every program that links them links their
  # dependencies too, with or without `pkg-config --static`.
  set(ORVEX_PC_DEPENDENCIES "Requires: ${_orvex_pc_modules}")
  # And the C++ runtime, which a C host's compiler does not link by itself (<orvex/orvex.h>).
  set(_orvex_runtime ${ORVEX_CXX_RUNTIME})
  list(TRANSFORM _orvex_runtime PREPEND "-l")
  list(JOIN _orvex_runtime " " ORVEX_PC_CXX_RUNTIME)
endif()
foreach(pc orvex orvex-sim)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${ORVEX_PC_DIR} COMPONENT development)
endforeach()
