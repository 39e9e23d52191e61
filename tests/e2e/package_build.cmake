# Builds the Debian package of the build tree and unpacks it, as the package tests
# expect: BUILD_DIR/package/seo-quandrelix_*.deb and BUILD_DIR/package/root/.
file(REMOVE_RECURSE ${BUILD_DIR}/package)
file(MAKE_DIRECTORY ${BUILD_DIR}/package)
execute_process(COMMAND ${CPACK} -G DEB -B ${BUILD_DIR}/package
                WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc})")
endif()
file(GLOB debs ${BUILD_DIR}/package/seo-quandrelix_*.deb)
list(LENGTH debs n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one package, found: ${debs}")
endif()
execute_process(COMMAND dpkg-deb -x ${debs} ${BUILD_DIR}/package/root RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x failed (${rc})")
endif()
