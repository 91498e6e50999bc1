# hc_builtins: prints the builtin table as "name/count" lines (see README.md, "Builtin names").
add_executable(hc_builtins ${CMAKE_CURRENT_SOURCE_DIR}/tools/hc_builtins.cpp)
target_link_libraries(hc_builtins PRIVATE vx_floor)

# The floor's web engines (web/): the CSS cascade answers floor values, so hc_css and the floor's
# library need each other.
if(TARGET hc_css)
  target_link_libraries(vx_floor PUBLIC hc_css)
  target_link_libraries(hc_css PUBLIC vx_floor)
  include(${CMAKE_CURRENT_SOURCE_DIR}/web/css.cmake)
endif()

# The script engine (js_run) reads and answers floor values too.
if(TARGET hc_js)
  target_link_libraries(vx_floor PUBLIC hc_js)
  target_link_libraries(hc_js PUBLIC vx_floor)
endif()

# Native code: test blobs assembled at build time and their test binary.
include(${CMAKE_CURRENT_SOURCE_DIR}/native/native.cmake)

# The WebAssembly interpreter (wasm/) behind the wasm_ builtins; it calls nothing of the floor.
target_link_libraries(vx_floor PUBLIC hc_wasm)

# ix_words: indexes files and prints the index's term counts; the check compares them with a
# coreutils pipeline over a real text corpus (/usr/share/doc).
add_executable(ix_words ${CMAKE_CURRENT_SOURCE_DIR}/tools/ix_words.cpp)
target_link_libraries(ix_words PRIVATE vx_floor)
add_test(NAME ix_words_check COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/floor5/ix_words_check.py
         $<TARGET_FILE:ix_words> /usr/share/doc 200)
