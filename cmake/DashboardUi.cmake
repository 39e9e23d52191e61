# The dashboard's static folder in the build tree (installed as it is).
set(VK_BUILD_RESOURCES ${CMAKE_BINARY_DIR}/resources)
set(VK_DASHBOARD_STATIC ${VK_BUILD_RESOURCES}/vellumkit/dashboard/static)
set(VK_UI_DIR ${CMAKE_SOURCE_DIR}/src/vellumkit/dashboard/ui)
set(VK_IMAGES_DIR ${CMAKE_SOURCE_DIR}/src/vellumkit/dashboard/static)

file(GLOB_RECURSE VK_UI_SOURCES CONFIGURE_DEPENDS ${VK_UI_DIR}/*.html ${VK_UI_DIR}/*.css
     ${VK_UI_DIR}/*.js)
file(GLOB VK_UI_IMAGES CONFIGURE_DEPENDS ${VK_IMAGES_DIR}/*)

add_custom_command(
  OUTPUT ${VK_DASHBOARD_STATIC}/index.html
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VK_DASHBOARD_STATIC}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${VK_UI_DIR} -DOUT=${VK_DASHBOARD_STATIC}/index.html
          -P ${CMAKE_SOURCE_DIR}/cmake/InlineDashboard.cmake
  DEPENDS ${VK_UI_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/InlineDashboard.cmake
  COMMENT "Inlining the dashboard into index.html"
  VERBATIM)

set(VK_UI_IMAGE_OUTPUTS "")
foreach(img IN LISTS VK_UI_IMAGES)
  get_filename_component(name ${img} NAME)
  add_custom_command(
    OUTPUT ${VK_DASHBOARD_STATIC}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${img} ${VK_DASHBOARD_STATIC}/${name}
    DEPENDS ${img}
    VERBATIM)
  list(APPEND VK_UI_IMAGE_OUTPUTS ${VK_DASHBOARD_STATIC}/${name})
endforeach()

add_custom_target(dashboard_ui ALL DEPENDS ${VK_DASHBOARD_STATIC}/index.html ${VK_UI_IMAGE_OUTPUTS})

# The issue descriptions of the dashboard, embedded in the application for the
# reports the server writes alone (report/issue_help.cpp reads them).
set(VK_ISSUE_HELP_CPP ${CMAKE_BINARY_DIR}/generated/issue_help_data.cpp)
add_custom_command(
  OUTPUT ${VK_ISSUE_HELP_CPP}
  COMMAND ${CMAKE_COMMAND} -DIN=${VK_UI_DIR}/js/issue_help.js -DOUT=${VK_ISSUE_HELP_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedIssueHelp.cmake
  DEPENDS ${VK_UI_DIR}/js/issue_help.js ${CMAKE_SOURCE_DIR}/cmake/EmbedIssueHelp.cmake
  COMMENT "Embedding the issue descriptions"
  VERBATIM)
target_sources(vellumkit PRIVATE ${VK_ISSUE_HELP_CPP})
