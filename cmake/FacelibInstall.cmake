# Install and export rules of the libraries a client builds against:
# `cmake --install BUILD --prefix P` puts the shared libraries in P/lib, their
# public headers in P/include and the package configuration in
# P/lib/cmake/facelib, so that a client needs only
#   find_package(facelib REQUIRED)
#   target_link_libraries(app PRIVATE facelib::facehub)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FACELIB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/facelib)

# facelib_install_library(TARGET [HEADER_DIR...]): installs TARGET into the
# export set as facelib::TARGET, and the headers (*.h) under each
# HEADER_DIR (relative to the calling folder; give it with a trailing slash to
# install what it holds) into include/. A shared library gets the project's
# version as its file version and soname (while the version is 0.x, every
# minor version may change the binary interface), and finds the libraries it
# needs beside itself.
function(facelib_install_library target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
      INSTALL_RPATH "$ORIGIN")
  endif()
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS ${target} EXPORT facelibTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(dir IN LISTS ARGN)
    install(DIRECTORY ${dir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
      FILES_MATCHING PATTERN "*.h" PATTERN "*_testing.h" EXCLUDE)
  endforeach()
endfunction()

# After every library folder: the export set and the package files.
function(facelib_install_package)
  install(EXPORT facelibTargets NAMESPACE facelib:: DESTINATION ${FACELIB_CMAKE_DIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/facelibConfig.cmake.in
    ${PROJECT_BINARY_DIR}/facelibConfig.cmake INSTALL_DESTINATION ${FACELIB_CMAKE_DIR})
  # 0.x: a client built against 0.1 needs 0.1.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/facelibConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/facelibConfig.cmake ${PROJECT_BINARY_DIR}/facelibConfigVersion.cmake
    DESTINATION ${FACELIB_CMAKE_DIR})
endfunction()
