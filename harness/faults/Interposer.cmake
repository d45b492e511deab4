# negauth_interpose_seam(target): links the seam interposer (SeamInterposer.h) and the counted
# heap (AllocationFaults.h) into `target`, which must link the real backend's objects statically.
# Every function of the seam's list (platform/SeamFunctions.h) is wrapped; the mangled names the
# linker needs come from the compiler itself: SeamSymbols.cpp refers to each function, and nm
# reads the names off its object.
include_guard(GLOBAL)

add_library(negauth_seam_symbols OBJECT ${PROJECT_SOURCE_DIR}/harness/faults/SeamSymbols.cpp)
target_link_libraries(negauth_seam_symbols PRIVATE negauth_core)
set(NEGAUTH_SEAM_GENERATED ${PROJECT_BINARY_DIR}/generated/seam)
add_custom_command(
  OUTPUT ${NEGAUTH_SEAM_GENERATED}/SeamMangledNames.h ${NEGAUTH_SEAM_GENERATED}/wrap-options
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DOBJECT=$<TARGET_OBJECTS:negauth_seam_symbols>"
          -DHEADER=${NEGAUTH_SEAM_GENERATED}/SeamMangledNames.h
          -DOPTIONS=${NEGAUTH_SEAM_GENERATED}/wrap-options
          -P ${PROJECT_SOURCE_DIR}/harness/faults/SeamSymbols.cmake
  DEPENDS negauth_seam_symbols $<TARGET_OBJECTS:negauth_seam_symbols>
          ${PROJECT_SOURCE_DIR}/harness/faults/SeamSymbols.cmake
  COMMENT "Reading the seam's mangled names"
  VERBATIM)
add_custom_target(negauth_seam_names
  DEPENDS ${NEGAUTH_SEAM_GENERATED}/SeamMangledNames.h ${NEGAUTH_SEAM_GENERATED}/wrap-options)

function(negauth_interpose_seam target)
  # Reached from other folders, where the variables above are not set.
  set(NEGAUTH_SEAM_GENERATED ${PROJECT_BINARY_DIR}/generated/seam)
  target_sources(${target} PRIVATE
    ${PROJECT_SOURCE_DIR}/harness/faults/AllocationFaults.cpp
    ${PROJECT_SOURCE_DIR}/harness/faults/SeamInterposer.cpp)
  add_dependencies(${target} negauth_seam_names)
  target_include_directories(${target} PRIVATE ${NEGAUTH_SEAM_GENERATED})
  target_link_options(${target} PRIVATE "LINKER:@${NEGAUTH_SEAM_GENERATED}/wrap-options")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
               ${NEGAUTH_SEAM_GENERATED}/wrap-options)
endfunction()
