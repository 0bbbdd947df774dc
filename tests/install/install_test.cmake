# Installs the build into a new prefix and builds and runs clients against the
# installed package only. Arguments (-D):
#   BUILD    the build folder to install
#   PREFIX   the folder to install into (emptied first)
#   CLIENTS  ;-list of client source folders, each a CMake project whose
#            tests (add_test) run after it builds; empty: install and check
#            the package's files only (a cross or sanitizer build)
#   LIBDIR   the library folder under the prefix (lib)
#   VERSION  the libraries' version, also their soname's
#   NM       nm of the build's tool chain, to see what libfacehub exports
#   GENERATOR, BUILD_TYPE  for the clients' builds
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result})")
endif()
foreach(file ${LIBDIR}/cmake/facelib/facelibConfig.cmake ${LIBDIR}/cmake/facelib/facelibConfigVersion.cmake
             include/facehub/kwfacedatabase.h include/facecore/qfacedatabase.h include/ostrel/component.h)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(library facehub facecore ostrel_facedetection ostrel_eyelocator ostrel_facerecognition tkf)
  if(NOT EXISTS ${PREFIX}/${LIBDIR}/lib${library}.so OR NOT EXISTS ${PREFIX}/${LIBDIR}/lib${library}.so.${VERSION})
    message(FATAL_ERROR "not installed: lib${library}.so and lib${library}.so.${VERSION}")
  endif()
endforeach()
# The face API's internal classes stay inside the library (when the tool
# chain has an nm).
if(NM AND EXISTS ${NM})
  execute_process(COMMAND ${NM} -D -C --defined-only ${PREFIX}/${LIBDIR}/libfacehub.so
                  OUTPUT_VARIABLE exported RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} cannot read libfacehub.so")
  endif()
  foreach(internal FaceDatabasePrivate:: FaceRecognizerPrivate:: FaceRegionData:: FaceGroupData:: SemaphoreHold:: faceIdOf)
    string(FIND "${exported}" " ${internal}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "libfacehub.so exports the internal ${internal}")
    endif()
  endforeach()
else()
  message(STATUS "no nm: what libfacehub.so exports is not checked")
endif()

set(index 0)
foreach(client IN LISTS CLIENTS)
  # Numbered: two client folders may share a name.
  math(EXPR index "${index} + 1")
  get_filename_component(name ${client} NAME)
  set(client_build ${PREFIX}-clients/${index}-${name})
  file(REMOVE_RECURSE ${client_build})
  # Only the prefix (and the system, for Qt) is searched for the package.
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${client} -B ${client_build} -G ${GENERATOR}
                          -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${PREFIX}
                          -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "client ${client}: configure failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${client_build} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "client ${client}: build failed")
  endif()
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --output-on-failure --no-tests=error
                  WORKING_DIRECTORY ${client_build} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "client ${client}: its tests failed")
  endif()
endforeach()
