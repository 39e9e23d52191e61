# Installs the test-only npm packages (playwright-core) into DST, a folder of
# the build tree, from the lock file beside this script. Runs at test time,
# never in the product build; skipped when DST already holds this lock file.
#   cmake -DSRC=<tests/ui> -DDST=<build/ui-node> -DNPM=<npm> -P npm_install.cmake
file(MAKE_DIRECTORY "${DST}")
file(READ "${SRC}/package-lock.json" lock)
set(installed "")
if(EXISTS "${DST}/.installed-lock.json")
  file(READ "${DST}/.installed-lock.json" installed)
endif()
if(installed STREQUAL lock AND EXISTS "${DST}/node_modules/playwright-core/package.json")
  message(STATUS "playwright-core already installed in ${DST}")
  return()
endif()
foreach(f package.json package-lock.json .npmrc)
  file(COPY_FILE "${SRC}/${f}" "${DST}/${f}")
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
          "${NPM}" ci --no-audit --no-fund --ignore-scripts
  WORKING_DIRECTORY "${DST}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${rc})")
endif()
file(WRITE "${DST}/.installed-lock.json" "${lock}")
