# cmake -DBUILD_DIR=... -DPREFIX=... -P InstallLayout.cmake: installs the Windows build into
# PREFIX and fails unless the layout a Windows developer unpacks is all there.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
set(missing)
foreach(file bin/negauth.dll bin/negauth.pdb bin/libstdc++-6.dll bin/libgcc_s_dw2-1.dll
        bin/libwinpthread-1.dll lib/negauth.lib lib/libnegauth.dll.a lib/negauth.def
        include/negauth/negauth.h include/negauth/Acceptor.h)
  if(NOT EXISTS ${PREFIX}/${file})
    list(APPEND missing ${file})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/bin/* ${PREFIX}/lib/*)
message(STATUS "installed: ${installed}")
