# Window modules for the loader's tests: a stand-in that drives the host as the
# GTK window does, the same stand-in from another interface version, and the
# real module when this build has one.
foreach(kind IN ITEMS current other)
  add_library(vk_fake_window_${kind} MODULE ${CMAKE_CURRENT_LIST_DIR}/fake_window_module.cpp)
  set_target_properties(vk_fake_window_${kind} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  target_include_directories(vk_fake_window_${kind} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(vk_fake_window_${kind} PRIVATE nlohmann_json::nlohmann_json)
  add_dependencies(shell_tests vk_fake_window_${kind})
endforeach()
target_compile_definitions(vk_fake_window_other PRIVATE FAKE_WINDOW_ABI=0)
target_compile_definitions(shell_tests PRIVATE
  VK_FAKE_WINDOW_MODULE="$<TARGET_FILE:vk_fake_window_current>"
  VK_FAKE_WINDOW_MODULE_OTHER="$<TARGET_FILE:vk_fake_window_other>")
if(TARGET seo-quandrelix-window)
  add_dependencies(shell_tests seo-quandrelix-window)
  target_compile_definitions(shell_tests PRIVATE
    VK_BUILT_WINDOW_MODULE="$<TARGET_FILE:seo-quandrelix-window>")
endif()
