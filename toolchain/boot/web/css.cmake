# The CSS engine's and the picture probe's comparison checks, included from the floor's
# families.cmake: csscheck drives the engines from files; the scripts compare it with Debian's
# soupsieve (alone and under a plain cascade in Python), tinycss2 and ImageMagick, and run
# Bootstrap's sheets through the cascade. Each script exits 77 (skipped) when its reference is
# not installed. Debian's own python3 has Debian's modules.
add_executable(csscheck ${CMAKE_CURRENT_LIST_DIR}/css_check/csscheck.cpp)
target_link_libraries(csscheck PRIVATE hc_css)
set_target_properties(csscheck PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testbin)

if(EXISTS /usr/bin/python3)
  set(VX_CSS_PYTHON /usr/bin/python3)
else()
  set(VX_CSS_PYTHON ${Python3_EXECUTABLE})
endif()
foreach(check selectors decls cascade bootstrap pictures)
  add_test(NAME css/${check}
    COMMAND ${VX_CSS_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/css_check/check_${check}.py $<TARGET_FILE:csscheck>)
  set_tests_properties(css/${check} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
