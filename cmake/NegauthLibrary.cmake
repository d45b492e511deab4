# The one definition of the library a host links: every floor above the seam (common/, replay/,
# auth/) over the backend of the platform it is built for, libnegauth.so over the POSIX backend
# or negauth.dll over the Windows one. Only what the public headers mark NEGAUTH_API is exported.
set(NEGAUTH_LIBRARY_LAYERS negauth_common negauth_replay negauth_classes negauth_api)

if(NOT WIN32)
  # The layers' objects serve the tests and the library alike, so they are compiled once, with
  # everything hidden that the headers do not mark.
  set(NEGAUTH_LIBRARY_OBJECTS ${NEGAUTH_LIBRARY_LAYERS} negauth_capi negauth_posix_platform)
  foreach(objects ${NEGAUTH_LIBRARY_OBJECTS})
    target_compile_definitions(${objects} PRIVATE NEGAUTH_SHARED NEGAUTH_BUILDING)
    set_target_properties(${objects} PROPERTIES CXX_VISIBILITY_PRESET hidden
                          VISIBILITY_INLINES_HIDDEN ON)
  endforeach()
  # Object libraries linked directly give the library their objects and their dependencies.
  add_library(negauth SHARED)
  target_link_libraries(negauth PRIVATE ${NEGAUTH_LIBRARY_OBJECTS})
  # Hidden visibility keeps the library's own internals in; the version script also keeps in the
  # standard library's template instantiations, which are visible by default.
  set(NEGAUTH_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/negauth.map)
  target_link_options(negauth PRIVATE -Wl,--no-undefined -Wl,--version-script=${NEGAUTH_VERSION_SCRIPT})
  set_target_properties(negauth PROPERTIES LINK_DEPENDS ${NEGAUTH_VERSION_SCRIPT}
                        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
else()
  # dllexport is decided when a source is compiled, and the tests link the layers' objects
  # without it: the DLL compiles their sources once more, with the entry point.
  set(NEGAUTH_LIBRARY_SOURCES)
  foreach(layer ${NEGAUTH_LIBRARY_LAYERS})
    get_target_property(layer_dir ${layer} SOURCE_DIR)
    get_target_property(layer_sources ${layer} SOURCES)
    list(TRANSFORM layer_sources PREPEND ${layer_dir}/)
    list(APPEND NEGAUTH_LIBRARY_SOURCES ${layer_sources})
  endforeach()
  # The C interface's objects are compiled for the library alone, with their exports marked.
  add_library(negauth SHARED ${NEGAUTH_LIBRARY_SOURCES}
              ${PROJECT_SOURCE_DIR}/platform/windows/DllMain.cpp $<TARGET_OBJECTS:negauth_capi>)
  target_link_libraries(negauth PRIVATE negauth_windows_platform)
  # The Windows tests name the library's private headers as the objects' tests do.
  target_include_directories(negauth PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                             $<BUILD_INTERFACE:${NEGAUTH_GENERATED_INCLUDE_DIR}>)
  # NEGAUTH_SHARED too, which its users get from the interface: without it NEGAUTH_API marks
  # nothing for export, and the linker would export every symbol of the DLL.
  target_compile_definitions(negauth PRIVATE NEGAUTH_SHARED NEGAUTH_BUILDING)
  foreach(layer ${NEGAUTH_LIBRARY_LAYERS})
    target_include_directories(negauth PRIVATE
      $<TARGET_PROPERTY:${layer},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  # negauth.dll, not libnegauth.dll; the import library keeps mingw's libnegauth.dll.a.
  set_target_properties(negauth PROPERTIES PREFIX "")
  # The classes raise C++ exceptions to their caller and hand it standard strings and vectors:
  # these cross from the DLL into the host only when both share one C++ runtime. mingw-w64's
  # runtime DLLs are therefore linked, not copied into negauth.dll, and placed next to it.
  if(MINGW)
    set(NEGAUTH_MINGW_RUNTIME)
    foreach(runtime libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                      OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(IS_ABSOLUTE "${runtime_path}" AND EXISTS "${runtime_path}")
        list(APPEND NEGAUTH_MINGW_RUNTIME ${runtime_path})
      endif()
    endforeach()
    add_custom_command(TARGET negauth POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${NEGAUTH_MINGW_RUNTIME}
              $<TARGET_FILE_DIR:negauth>
      COMMENT "Placing the C++ runtime DLLs next to negauth.dll")
  endif()
  # What a Windows developer expects of a DLL: versions, .def, PDB, import libraries, install.
  include(${PROJECT_SOURCE_DIR}/cmake/WindowsDll.cmake)
endif()

add_library(negauth::negauth ALIAS negauth)
target_compile_definitions(negauth INTERFACE NEGAUTH_SHARED)
target_include_directories(negauth INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(negauth INTERFACE cxx_std_20)
set_target_properties(negauth PROPERTIES EXPORT_NAME negauth)
