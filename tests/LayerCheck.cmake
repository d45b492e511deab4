# The floors of the tree, each allowed to include only what lies below it. Run by CTest with
# SOURCE_DIR set; fails naming every include that crosses a floor.
#   common/        the public headers only
#   platform/      the seam, the public types and common/; never a class header
#   replay/        the public headers and common/; nothing of auth/
#   auth/classes/  the seam, common/ and the classes' public headers; nothing of the UTF-8 API
#   auth/          no socket, mmap or Redis header: such I/O is replay/'s
#   auth/capi/     the public headers and its own headers only: the UTF-8 API as a host sees it
#   proxy/         the public headers and proxy/ only, as a host outside the library would
set(classes NegotiateAuthenticator BasicAuthenticator ChainedNegotiateAuthenticator
            ChainedNegotiateAuthenticatorWrapper)
set(api Acceptor AcceptorConfig AcceptorOptions Initiator InitiatorOptions BasicLogon
        BasicCredentials Result FailureDetail StatusCode TlsChannelBindings)
list(JOIN classes "|" class_pattern)
list(JOIN api "|" api_pattern)
set(system_io "sys/socket|sys/mman|netdb|netinet/[a-z]+|arpa/inet|poll|sys/epoll|hiredis/[a-z]+")

# floor GLOB REGEX WHY: every include of the files under GLOB that matches REGEX offends.
set(offences)
function(forbid floor regex why)
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${floor}/*.h ${SOURCE_DIR}/${floor}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${includes})
      if(line MATCHES "${regex}")
        file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
        list(APPEND offences "${name}: ${line} (${why})")
      endif()
    endforeach()
  endforeach()
  list(LENGTH sources count)
  message(STATUS "${floor}: ${count} files checked")
  set(offences ${offences} PARENT_SCOPE)
endfunction()

forbid(common "[\"<](auth|replay|platform|proxy)/|[\"<]negauth/(${class_pattern}|${api_pattern})\\.h[\">]"
       "common/ lies below every other floor")
forbid(platform "[\"<](auth|replay|proxy)/|[\"<]negauth/(${class_pattern})\\.h[\">]"
       "platform/ reaches up into the classes")
forbid(replay "[\"<](auth|proxy|platform)/"
       "replay/ lies below the UTF-8 API")
forbid(auth/classes "[\"<](auth/api|replay|proxy)/|[\"<]negauth/(${api_pattern})\\.h[\">]"
       "the classes know nothing of the UTF-8 API")
forbid(auth "[\"<](proxy)/|<(${system_io})\\.h>"
       "auth/ does no socket, mmap or Redis I/O")
forbid(auth/capi "\"(auth|replay|platform|common|proxy)/|<(auth|replay|platform|common|proxy)/"
       "the C interface stands on the UTF-8 API's public headers alone")
forbid(proxy "\"(auth|replay|platform|common)/|<(auth|replay|platform|common)/"
       "proxy/ uses the library as a host does, through <negauth/...>")

if(offences)
  list(JOIN offences "\n" text)
  message(FATAL_ERROR "includes that cross a floor:\n${text}")
endif()
