# Debian packages through CPack (cpack -G DEB in the build tree, or ./run package):
#   libnegauth0     the stripped shared library, a sample PAM service /etc/pam.d/negauth and
#                   the copyright file;
#   libnegauth-dev  the headers, the CMake package and the pkg-config file;
#   negauth-proxy   where the proxy is built: /usr/sbin/negauth-proxy, its systemd unit, the
#                   default settings /etc/negauth-proxy/negauth-proxy.toml (a conffile) and
#                   the man page.
# CPack packs what the install rules above install, so the packages cannot drift from an
# installed tree. Files only a package carries are in components of their own, left out of a
# plain `cmake --install`: the PAM service has an absolute destination, which must not land on
# the machine of whoever installs into a prefix.
set(NEGAUTH_DEB_RUNTIME libnegauth${PROJECT_VERSION_MAJOR})
set(NEGAUTH_DEB_DEVELOPMENT libnegauth-dev)

install(FILES debian/negauth.pam DESTINATION /etc/pam.d RENAME negauth
        COMPONENT runtime-debian EXCLUDE_FROM_ALL)
install(FILES debian/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${NEGAUTH_DEB_RUNTIME}
        COMPONENT runtime-debian EXCLUDE_FROM_ALL)
install(FILES debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${NEGAUTH_DEB_DEVELOPMENT}
        COMPONENT development-debian EXCLUDE_FROM_ALL)

if(TARGET negauth-proxy)
  install(TARGETS negauth-proxy RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT proxy)
  install(FILES proxy/negauth-proxy.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT proxy)
  install(FILES proxy/negauth-proxy.service DESTINATION lib/systemd/system
          COMPONENT proxy-debian EXCLUDE_FROM_ALL)
  install(FILES proxy/negauth-proxy.toml DESTINATION /etc/negauth-proxy
          COMPONENT proxy-debian EXCLUDE_FROM_ALL)
  install(FILES debian/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/negauth-proxy
          COMPONENT proxy-debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME negauth)
set(CPACK_PACKAGE_VENDOR "The negauth developers")
set(CPACK_PACKAGE_CONTACT "negauth maintainers <maintainers@users.noreply.c-seed-abd7ab8c.example>"
    CACHE STRING "The Debian packages' maintainer")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description below begins with its own synopsis; CPack would put the project's
# description in front of both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_COMPONENTS_ALL runtime runtime-debian development development-debian)
if(TARGET negauth-proxy)
  list(APPEND CPACK_COMPONENTS_ALL proxy proxy-debian)
  set(CPACK_COMPONENT_PROXY_GROUP proxy)
  set(CPACK_COMPONENT_PROXY-DEBIAN_GROUP proxy)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENT_RUNTIME_GROUP runtime)
set(CPACK_COMPONENT_RUNTIME-DEBIAN_GROUP runtime)
set(CPACK_COMPONENT_DEVELOPMENT_GROUP development)
set(CPACK_COMPONENT_DEVELOPMENT-DEBIAN_GROUP development)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(NEGAUTH_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

set(NEGAUTH_DEB_ABOUT "negauth is a C++ library that a server loads to authenticate its clients with
HTTP Negotiate (SPNEGO: Kerberos, or NTLM through gss-ntlmssp) and with Basic
credentials checked through PAM, and to authenticate itself to an upstream
server with Negotiate.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${NEGAUTH_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# dpkg-shlibdeps names the libraries the shared library links (libc6, libstdc++6, GSS-API, PAM).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/conffiles)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Negotiate and Basic authentication classes for hosts
${NEGAUTH_DEB_ABOUT}

This package holds the shared library and a sample PAM service negauth.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${NEGAUTH_DEB_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The public headers include only the standard library and negauth.pc names no other .pc file,
# so a host needs no Kerberos or PAM headers of its own.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${NEGAUTH_DEB_RUNTIME} (= ${NEGAUTH_DEB_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Negotiate and Basic authentication classes for hosts (development files)
${NEGAUTH_DEB_ABOUT}

This package holds the headers (<negauth/...>, C++20), the CMake package
negauth::negauth and the pkg-config file negauth.pc.")

set(CPACK_DEBIAN_PROXY_PACKAGE_NAME negauth-proxy)
set(CPACK_DEBIAN_PROXY_PACKAGE_SECTION httpd)
# By hand: dpkg-shlibdeps cannot tell which package holds the libnegauth.so.0 of this build.
set(CPACK_DEBIAN_PROXY_PACKAGE_DEPENDS
    "${NEGAUTH_DEB_RUNTIME} (= ${NEGAUTH_DEB_VERSION}), libc6, libstdc++6, libssl3, libsystemd0, libtomlplusplus3")
set(CPACK_DEBIAN_PROXY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/proxy/conffiles)
set(CPACK_DEBIAN_PROXY_DESCRIPTION "Negotiate and Basic sign-in in front of an HTTP upstream
negauth-proxy signs clients in with HTTP Negotiate (Kerberos, NTLM) and Basic
credentials checked through PAM, and forwards each signed-in request to an
upstream with the user's name in X-Remote-User, in place of Apache with
mod_auth_gssapi. A systemd unit (Type=notify, hardened), default settings in
/etc/negauth-proxy/ and a man page come with it.")

include(CPack)
