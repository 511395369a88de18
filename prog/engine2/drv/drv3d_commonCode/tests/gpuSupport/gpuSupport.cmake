# Shared GPU test support: the fake Vulkan loader (and a broken variant without vkGetDeviceProcAddr).
if(VESTA_TESTS)
  set(_fakevk ${CMAKE_CURRENT_LIST_DIR}/fakeVulkan/fakeVulkan.cpp)
  add_library(vesta_fake_vulkan SHARED ${_fakevk})
  add_library(vesta_fake_vulkan_broken SHARED ${_fakevk})
  target_compile_definitions(vesta_fake_vulkan_broken PRIVATE FAKE_VK_NO_DEVICE_PROC_ADDR=1)
  foreach(t vesta_fake_vulkan vesta_fake_vulkan_broken)
    target_compile_options(${t} PRIVATE -fvisibility=hidden ${VESTA_TEST_WARNING_FLAGS})
    set_target_properties(${t} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  endforeach()
endif()

# The test shim layer over the software driver, with its manifest beside it (VK_LAYER_PATH names the folder).
if(VESTA_TESTS)
  add_library(vesta_vk_test_shim SHARED ${CMAKE_CURRENT_LIST_DIR}/shimLayer/vkTestShim.cpp)
  set_target_properties(vesta_vk_test_shim PROPERTIES CXX_VISIBILITY_PRESET hidden)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/vk_test_shim/VkLayer_vesta_test_shim.json CONTENT
"{
  \"file_format_version\": \"1.1.2\",
  \"layer\": {
    \"name\": \"VK_LAYER_VESTA_test_shim\",
    \"type\": \"GLOBAL\",
    \"library_path\": \"$<TARGET_FILE:vesta_vk_test_shim>\",
    \"api_version\": \"1.3.0\",
    \"implementation_version\": \"1\",
    \"description\": \"Test shim: memory types, hidden formats, injected failures\",
    \"functions\": {
      \"vkNegotiateLoaderLayerInterfaceVersion\": \"vesta_shim_NegotiateLoaderLayerInterfaceVersion\"
    }
  }
}
")
  set(VESTA_VK_TEST_SHIM_DIR ${CMAKE_BINARY_DIR}/vk_test_shim CACHE INTERNAL "")
endif()
