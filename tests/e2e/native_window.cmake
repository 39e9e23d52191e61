# The native window under a virtual X server, with the installed application.
# Without WebKit at build time, or without an X server, the test reports
# itself skipped (77).
if(VK_WEBKIT_FOUND)
  target_compile_definitions(e2e_tests PRIVATE VK_HAVE_WEBKIT)
endif()
add_executable(e2e_native_window ${CMAKE_CURRENT_LIST_DIR}/native_window.cpp)
target_compile_options(e2e_native_window PRIVATE -Wall -Wextra)
target_link_libraries(e2e_native_window PRIVATE vk_test_support GTest::gtest)
target_compile_definitions(e2e_native_window PRIVATE
  VK_E2E_BIN="${VK_E2E_PREFIX}/${CMAKE_INSTALL_BINDIR}/seo-quandrelix"
  VK_SHOTS_DIR="${CMAKE_BINARY_DIR}/ui-screenshots")
pkg_check_modules(VK_X11 QUIET IMPORTED_TARGET x11)
if(VK_WEBKIT_FOUND AND VK_X11_FOUND)
  target_compile_definitions(e2e_native_window PRIVATE VK_HAVE_WEBKIT)
  target_link_libraries(e2e_native_window PRIVATE PkgConfig::VK_X11)
endif()
find_program(VK_XVFB_RUN xvfb-run)
if(VK_XVFB_RUN)
  add_test(NAME e2e_native_window
           COMMAND ${VK_XVFB_RUN} -a -s "-screen 0 1600x1000x24 -nolisten tcp"
                   $<TARGET_FILE:e2e_native_window>)
else()
  add_test(NAME e2e_native_window COMMAND e2e_native_window)
endif()
set_tests_properties(e2e_native_window PROPERTIES
  LABELS e2e FIXTURES_REQUIRED e2e_prefix SKIP_RETURN_CODE 77 TIMEOUT 600)
