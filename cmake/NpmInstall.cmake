# Installs the npm packages locked in SRC/package-lock.json into DST/node_modules
# (npm ci, no install scripts). Skipped when DST already holds this lock file
# and the package CHECK. Used by the dashboard tests (playwright-core), the
# embedding tests and `make semantic-pack` (onnxruntime-node, the tokenizer).
#   cmake -DSRC=<folder with package.json> -DDST=<folder> -DNPM=<npm> -DCHECK=<package>
#         -P NpmInstall.cmake
file(MAKE_DIRECTORY "${DST}")
file(READ "${SRC}/package-lock.json" lock)
set(installed "")
if(EXISTS "${DST}/node_modules/.installed-lock.json")
  file(READ "${DST}/node_modules/.installed-lock.json" installed)
endif()
if(installed STREQUAL lock AND EXISTS "${DST}/node_modules/${CHECK}/package.json")
  message(STATUS "${CHECK} already installed in ${DST}")
  return()
endif()
get_filename_component(src_real "${SRC}" REALPATH)
get_filename_component(dst_real "${DST}" REALPATH)
if(NOT src_real STREQUAL dst_real)
  foreach(f package.json package-lock.json .npmrc)
    file(COPY_FILE "${SRC}/${f}" "${DST}/${f}")
  endforeach()
endif()
# No install scripts: the packages' own downloads (browsers, GPU runtimes) are
# neither wanted nor reachable; what we use ships inside the packages.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
          "${NPM}" ci --no-audit --no-fund --ignore-scripts
  WORKING_DIRECTORY "${DST}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${rc})")
endif()
file(WRITE "${DST}/node_modules/.installed-lock.json" "${lock}")
