# hc_builtins: prints the builtin table as "name/count" lines (see README.md, "Builtin names").
add_executable(hc_builtins ${CMAKE_CURRENT_SOURCE_DIR}/tools/hc_builtins.cpp)
target_link_libraries(hc_builtins PRIVATE vx_floor)
