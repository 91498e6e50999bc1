# Helpers shared by every folder of the build.

# vx_kit_program(target): the program is written straight into the kit's bin folder.
function(vx_kit_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VX_KIT_DIR}/bin)
  set_property(GLOBAL APPEND PROPERTY VX_KIT_PROGRAMS ${target})
endfunction()

# vx_kit_data(NAME target SOURCE dir DEST dir [DEPENDS ...]): copy a folder of kit data (examples, docs, toolchain/lib, seed)
# into the kit at build time. The copy is refreshed whenever a file in it changes.
function(vx_kit_data)
  cmake_parse_arguments(A "" "SOURCE;DEST;NAME" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${A_SOURCE}/*)
  set(outs)
  list(FILTER files EXCLUDE REGEX "/\\.keep$")
  foreach(f ${files})
    file(RELATIVE_PATH rel ${A_SOURCE} ${f})
    set(out ${VX_KIT_DIR}/${A_DEST}/${rel})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${f} ${out}
      DEPENDS ${f} ${A_DEPENDS} VERBATIM)
    list(APPEND outs ${out})
  endforeach()
  add_custom_target(${A_NAME} ALL DEPENDS ${outs})
  set_property(GLOBAL APPEND PROPERTY VX_KIT_PROGRAMS ${A_NAME})
endfunction()

# vx_gtest(name SOURCES ... LIBS ...): a GoogleTest binary registered with CTest.
function(vx_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "VX_KIT=${VX_KIT_DIR};VX_SHARED=${VX_SHARED_DIR}")
endfunction()

# vx_golden(DIR dir): every *.case file below dir becomes one CTest test run by the golden runner.
function(vx_golden)
  cmake_parse_arguments(A "" "DIR" "" ${ARGN})
  file(GLOB_RECURSE cases CONFIGURE_DEPENDS ${A_DIR}/*.case)
  foreach(c ${cases})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${c})
    add_test(NAME golden/${rel}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/golden.py
              --kit ${VX_KIT_DIR} --shared ${VX_SHARED_DIR} ${c})
  endforeach()
endfunction()

# Called once at the end: MANIFEST.sha256 over everything in the kit, written after all of it is built.
function(vx_finish_kit)
  get_property(deps GLOBAL PROPERTY VX_KIT_PROGRAMS)
  add_custom_target(kit_manifest ALL
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/kit_manifest.py ${VX_KIT_DIR}
    COMMENT "Writing the kit manifest" VERBATIM)
  if(deps)
    add_dependencies(kit_manifest ${deps})
  endif()
endfunction()
