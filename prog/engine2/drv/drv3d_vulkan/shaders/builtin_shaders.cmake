# SPIR-V modules compiled from GLSL at build time, checked by spirv-val, embedded as word arrays: the
# driver's built-in modules, and the tests' own.
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
find_program(SPIRV_VAL spirv-val REQUIRED)

# drv3d_vulkan_glsl_headers(<custom target> <source dir> <output dir> names...): <output dir>/<name>.h per
# <source dir>/<name>.<stage>, holding the array <name>.
function(drv3d_vulkan_glsl_headers tgt src_dir out_dir)
  set(headers)
  foreach(name ${ARGN})
    file(GLOB src ${src_dir}/${name}.*)
    add_custom_command(OUTPUT ${out_dir}/${name}.h
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${GLSLANG_VALIDATOR} -s --target-env vulkan1.0 -o ${out_dir}/${name}.spv ${src}
      COMMAND ${SPIRV_VAL} --target-env vulkan1.0 ${out_dir}/${name}.spv
      COMMAND ${GLSLANG_VALIDATOR} -s --target-env vulkan1.0 --vn ${name} -o ${out_dir}/${name}.h ${src}
      DEPENDS ${src} VERBATIM)
    list(APPEND headers ${out_dir}/${name}.h)
  endforeach()
  add_custom_target(${tgt} DEPENDS ${headers})
endfunction()

set(_builtin_dir ${CMAKE_CURRENT_BINARY_DIR}/builtin_shaders)
drv3d_vulkan_glsl_headers(drv3d_vulkan_builtin_shaders ${CMAKE_CURRENT_SOURCE_DIR}/shaders/builtin ${_builtin_dir}
  null_frag_shader debug_vert_program debug_frag_program)
add_dependencies(drv3d_vulkan drv3d_vulkan_builtin_shaders)
target_include_directories(drv3d_vulkan PRIVATE ${_builtin_dir})
