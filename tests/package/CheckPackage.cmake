# Installs the build into a prefix of its own and builds a host against it, once through the
# CMake package and once through pkg-config. Run by CTest with BUILD_DIR, SOURCE_DIR, WORK_DIR
# and CXX set.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# A host's include path gets negauth/ and nothing else.
file(GLOB include_entries RELATIVE ${prefix}/include ${prefix}/include/*)
if(NOT include_entries STREQUAL "negauth")
  message(FATAL_ERROR "the installed include folder holds ${include_entries}, not negauth alone")
endif()

# The library exports names of namespace negauth only (functions, typeinfo, vtables) and no
# writable data: the process-wide credential and counter, and the standard library's template
# instantiations, stay inside.
file(GLOB library ${prefix}/lib*/libnegauth.so ${prefix}/lib/*/libnegauth.so)
run(nm -D --defined-only ${library})
string(REPLACE "\n" ";" exports "${output}")
set(count 0)
foreach(line ${exports})
  if(NOT line MATCHES "^[0-9a-f]+ ([A-Za-z]) (.+)$")
    continue()
  endif()
  set(type ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  math(EXPR count "${count} + 1")
  if(NOT name MATCHES "^_Z(N|NK|TIN|TSN|TVN)7negauth" OR type MATCHES "^[BDbdu]$")
    message(FATAL_ERROR "libnegauth.so exports ${type} ${name}")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no exports read from ${library}:\n${output}")
endif()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/cmake -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
run(${WORK_DIR}/cmake/consumer)

file(GLOB pkgconfig_dirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pkgconfig_dirs}")
run(pkg-config --cflags --libs negauth)
separate_arguments(flags UNIX_COMMAND "${output}")
# The host chooses its language level; the headers need C++20.
run(${CXX} -std=c++20 ${SOURCE_DIR}/consumer/main.cpp ${flags} -o ${WORK_DIR}/pkg-config-consumer)
get_filename_component(libdir ${pkgconfig_dirs} DIRECTORY)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/pkg-config-consumer)
message(STATUS "both consumers built and ran against ${prefix}")
