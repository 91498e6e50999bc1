# Test blobs for the floor's native code: small assembly sources of the tests' own, assembled with
# GNU as and cut to raw bytes with objcopy at build time; nm lists where each entry lies.
find_program(VX_AS as)
find_program(VX_OBJCOPY objcopy)
find_program(VX_NM nm)
set(native_dir ${CMAKE_CURRENT_SOURCE_DIR}/native)
set(blob_dir ${CMAKE_CURRENT_BINARY_DIR}/native_blobs)
set(blob_outs)
foreach(b cells strings tiny)
  add_custom_command(
    OUTPUT ${blob_dir}/${b}.bin ${blob_dir}/${b}.sym
    COMMAND ${CMAKE_COMMAND} -E make_directory ${blob_dir}
    COMMAND ${VX_AS} -I ${native_dir} -o ${blob_dir}/${b}.o ${native_dir}/${b}.s
    COMMAND ${VX_OBJCOPY} -O binary -j .text ${blob_dir}/${b}.o ${blob_dir}/${b}.bin
    COMMAND sh -c "${VX_NM} -P ${blob_dir}/${b}.o > ${blob_dir}/${b}.sym"
    DEPENDS ${native_dir}/${b}.s ${native_dir}/blob_head.s ${native_dir}/blob_tail.s
    VERBATIM)
  list(APPEND blob_outs ${blob_dir}/${b}.bin ${blob_dir}/${b}.sym)
endforeach()
add_custom_target(native_blobs DEPENDS ${blob_outs})

vx_gtest(native_test SOURCES ${native_dir}/native_test.cpp ${native_dir}/hw_test.cpp LIBS vx_floor)
target_include_directories(native_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(native_test PRIVATE NATIVE_BLOB_DIR="${blob_dir}")
add_dependencies(native_test native_blobs)
add_dependencies(native_test hch)  # one test runs the floor program itself
