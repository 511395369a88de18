# Built-in SPIR-V modules: compiled from GLSL at build time, checked by spirv-val, embedded as word arrays.
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
find_program(SPIRV_VAL spirv-val REQUIRED)
set(_builtin_dir ${CMAKE_CURRENT_BINARY_DIR}/builtin_shaders)
set(_builtin_headers)
foreach(_name null_frag_shader)
  file(GLOB _src ${CMAKE_CURRENT_SOURCE_DIR}/shaders/builtin/${_name}.*)
  add_custom_command(OUTPUT ${_builtin_dir}/${_name}.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_builtin_dir}
    COMMAND ${GLSLANG_VALIDATOR} -s --target-env vulkan1.0 -o ${_builtin_dir}/${_name}.spv ${_src}
    COMMAND ${SPIRV_VAL} --target-env vulkan1.0 ${_builtin_dir}/${_name}.spv
    COMMAND ${GLSLANG_VALIDATOR} -s --target-env vulkan1.0 --vn ${_name} -o ${_builtin_dir}/${_name}.h ${_src}
    DEPENDS ${_src} VERBATIM)
  list(APPEND _builtin_headers ${_builtin_dir}/${_name}.h)
endforeach()
add_custom_target(drv3d_vulkan_builtin_shaders DEPENDS ${_builtin_headers})
add_dependencies(drv3d_vulkan drv3d_vulkan_builtin_shaders)
target_include_directories(drv3d_vulkan PRIVATE ${_builtin_dir})
