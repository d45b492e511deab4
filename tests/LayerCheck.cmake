# The backends under platform/ build on the seam, the public types and the neutral common/
# folder only: none of their files includes a header of auth/ or a class header. Run by CTest
# with SOURCE_DIR set.
file(GLOB_RECURSE sources ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/platform/*.cpp)
set(classes NegotiateAuthenticator BasicAuthenticator ChainedNegotiateAuthenticator
            ChainedNegotiateAuthenticatorWrapper)
list(JOIN classes "|" class_pattern)
set(offences)
foreach(source ${sources})
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    if(line MATCHES "[\"<]auth/" OR line MATCHES "[\"<]negauth/(${class_pattern})\\.h[\">]")
      file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
      list(APPEND offences "${name}: ${line}")
    endif()
  endforeach()
endforeach()
if(offences)
  list(JOIN offences "\n" text)
  message(FATAL_ERROR "platform/ reaches up into the classes:\n${text}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files of platform/ include neither auth/ nor a class header")
