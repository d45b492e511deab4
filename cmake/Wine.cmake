# Runs the cross-built Windows executables under Wine: test discovery, add_test and CTest all go
# through CMAKE_CROSSCOMPILING_EMULATOR. The prefix lives in this build tree, so that neither the
# user's own prefix nor another build's is touched; Wine's diagnostics are off, and the Mono and
# Gecko installers that a new prefix would offer are skipped.
find_program(NEGAUTH_WINE wine)
find_program(NEGAUTH_ENV env)
if(NEGAUTH_WINE AND NEGAUTH_ENV)
  set(NEGAUTH_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${NEGAUTH_ENV} WINEPREFIX=${NEGAUTH_WINE_PREFIX} WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml= ${NEGAUTH_WINE})
else()
  message(WARNING "wine was not found: the Windows tests are built but cannot run")
endif()
