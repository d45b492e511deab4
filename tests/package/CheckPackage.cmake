# The library as a host gets it, twice: installed into a prefix of its own, and as the Debian
# packages that CPack builds, unpacked into a root of their own as dpkg would lay them out. Each
# time a host is built against it alone, once through the CMake package and once through
# pkg-config, and run. Run by CTest with BUILD_DIR, SOURCE_DIR, WORK_DIR, CXX and CPACK set.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()


# check_installed_tree(PREFIX NAME): what a host finds under PREFIX, and two hosts built and run
# against it.
function(check_installed_tree prefix name)
  # A host's include path gets negauth/ and nothing else.
  file(GLOB include_entries RELATIVE ${prefix}/include ${prefix}/include/*)
  if(NOT include_entries STREQUAL "negauth")
    message(FATAL_ERROR "${name}: the include folder holds ${include_entries}, not negauth alone")
  endif()

  # The library exports names of namespace negauth only (functions, typeinfo, vtables) and the
  # C interface's negauth_* functions, and no writable data: the process-wide credential and counter, and the standard library's template
  # instantiations, stay inside.
  file(GLOB library ${prefix}/lib/libnegauth.so ${prefix}/lib/*/libnegauth.so)
  run(nm -D --defined-only ${library})
  string(REPLACE "\n" ";" exports "${output}")
  set(count 0)
  foreach(line ${exports})
    if(NOT line MATCHES "^[0-9a-f]+ ([A-Za-z]) (.+)$")
      continue()
    endif()
    set(type ${CMAKE_MATCH_1})
    set(symbol ${CMAKE_MATCH_2})
    math(EXPR count "${count} + 1")
    if(NOT symbol MATCHES "^(_Z(N|NK|TIN|TSN|TVN)7negauth|negauth_[a-z_]+$)" OR
       type MATCHES "^[BDbdu]$")
      message(FATAL_ERROR "${name}: libnegauth.so exports ${type} ${symbol}")
    endif()
    # The private implementation behind an exported class's pointer, and whatever takes or
    # returns it, are the library's own: a host that linked them would tie the ABI to them.
    if(symbol MATCHES "[0-9](Impl|Texts)[A-Z0-9E]")
      message(FATAL_ERROR "${name}: libnegauth.so exports its private implementation ${symbol}")
    endif()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${name}: no exports read from ${library}:\n${output}")
  endif()

  set(work ${WORK_DIR}/${name})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${work}/cmake -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF -DCMAKE_CXX_COMPILER=${CXX})
  run(${CMAKE_COMMAND} --build ${work}/cmake)
  run(${work}/cmake/consumer)

  file(GLOB pkgconfig_dirs ${prefix}/lib/pkgconfig ${prefix}/lib/*/pkgconfig)
  # Only the installed tree's .pc files are seen: negauth.pc must need no Kerberos or PAM .pc file
  # (a host whose machine has no libkrb5-dev or libpam0g-dev).
  set(ENV{PKG_CONFIG_PATH} "${pkgconfig_dirs}")
  set(ENV{PKG_CONFIG_LIBDIR} "${pkgconfig_dirs}")
  run(pkg-config --cflags --libs negauth)
  separate_arguments(flags UNIX_COMMAND "${output}")
  # The host chooses its language level; the headers need C++20.
  run(${CXX} -std=c++20 ${SOURCE_DIR}/consumer/main.cpp ${flags} -o ${work}/pkg-config-consumer)
  get_filename_component(libdir ${pkgconfig_dirs} DIRECTORY)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${work}/pkg-config-consumer)
  # A C host with the same flags: the C interface's header is C11.
  run(${CC} -std=c11 -pedantic -Wall -Wextra -Werror ${SOURCE_DIR}/consumer/host.c ${flags}
      -o ${work}/c-consumer)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${work}/c-consumer)
  message(STATUS "${name}: the three consumers built and ran against ${prefix}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
if(EXISTS ${WORK_DIR}/prefix/etc)
  message(FATAL_ERROR "an install into a prefix carries the packages' own files")
endif()
check_installed_tree(${WORK_DIR}/prefix installed)

# The Debian packages.
run(${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/deb)
file(GLOB runtime ${WORK_DIR}/deb/libnegauth0_*.deb)
file(GLOB development ${WORK_DIR}/deb/libnegauth-dev_*.deb)
if(NOT runtime OR NOT development)
  message(FATAL_ERROR "no libnegauth0 or no libnegauth-dev package in ${WORK_DIR}/deb")
endif()

run(dpkg-deb --field ${development} Depends)
if(NOT output MATCHES "^libnegauth0 \\(= [^)]+\\)\n?$")
  message(FATAL_ERROR "libnegauth-dev depends on '${output}', not on libnegauth0 alone")
endif()
run(dpkg-deb --info ${runtime} conffiles)
if(NOT output STREQUAL "/etc/pam.d/negauth\n")
  message(FATAL_ERROR "libnegauth0's conffiles: ${output}")
endif()

set(root ${WORK_DIR}/root)
run(dpkg-deb --extract ${runtime} ${root})
run(dpkg-deb --extract ${development} ${root})
foreach(file etc/pam.d/negauth usr/share/doc/libnegauth0/copyright
             usr/share/doc/libnegauth-dev/copyright)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "the packages carry no ${file}")
  endif()
endforeach()
file(GLOB shipped ${root}/usr/lib/libnegauth.so.*.* ${root}/usr/lib/*/libnegauth.so.*.*)
run(readelf --sections ${shipped})
if(output MATCHES "[.](symtab|debug_info)")
  message(FATAL_ERROR "${shipped} is not stripped")
endif()
check_installed_tree(${root}/usr packages)
