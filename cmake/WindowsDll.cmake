# negauth.dll as a Windows developer expects it (included by NegauthLibrary.cmake): a version
# resource and the PE image version from the project's version, the .def file that names the C
# interface's exports undecorated (the C++ classes' are exported by their NEGAUTH_API marks), a
# PDB beside the DLL, the import libraries beside it too, and a `cmake --install` layout.
enable_language(RC)
configure_file(${PROJECT_SOURCE_DIR}/platform/windows/negauth.rc.in
               ${PROJECT_BINARY_DIR}/platform/windows/negauth.rc @ONLY)
target_sources(negauth PRIVATE ${PROJECT_BINARY_DIR}/platform/windows/negauth.rc ${NEGAUTH_C_DEF})
# VERSION sets the image version (major.minor). The DWARF stays in the DLL for gdb; the PDB
# beside it is for Windows' debuggers.
set_target_properties(negauth PROPERTIES VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
                      ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
if(MINGW)
  target_link_options(negauth PRIVATE -Wl,--pdb=$<TARGET_FILE_DIR:negauth>/negauth.pdb)
endif()

# negauth.lib in MSVC's own format (the C interface, from the .def file), for hosts that MSVC's
# link or lld-link builds; mingw's libnegauth.dll.a serves hosts built with mingw-w64. (An MSVC
# build makes its own negauth.lib, with every export.)
if(MINGW)
  find_program(NEGAUTH_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool)
endif()
if(MINGW AND NEGAUTH_LLVM_DLLTOOL)
  set(NEGAUTH_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/bin/negauth.lib CACHE INTERNAL "")
  add_custom_command(OUTPUT ${NEGAUTH_MSVC_IMPORT_LIBRARY}
    COMMAND ${NEGAUTH_LLVM_DLLTOOL} -m i386 -d ${NEGAUTH_C_DEF} -l ${NEGAUTH_MSVC_IMPORT_LIBRARY}
    DEPENDS ${NEGAUTH_C_DEF} COMMENT "Making negauth.lib from negauth.def" VERBATIM)
  add_custom_target(negauth_msvc_import_library ALL DEPENDS ${NEGAUTH_MSVC_IMPORT_LIBRARY})
elseif(MINGW)
  message(WARNING "llvm-dlltool was not found: no negauth.lib for MSVC hosts")
endif()

# cmake --install: bin/ the DLL, its PDB and the runtime DLLs; lib/ the import libraries and the
# .def file; include/negauth the headers.
install(TARGETS negauth RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES $<TARGET_FILE_DIR:negauth>/negauth.pdb ${NEGAUTH_MINGW_RUNTIME}
        DESTINATION ${CMAKE_INSTALL_BINDIR} OPTIONAL)
install(FILES ${NEGAUTH_C_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(MINGW AND NEGAUTH_LLVM_DLLTOOL)
  install(FILES ${NEGAUTH_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/negauth DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
