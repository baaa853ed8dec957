# velmora_x11_test(<name> <sources>...): a GoogleTest executable that ctest runs inside a private
# X session (tests/x11/xsession: Xvfb and Openbox). One ctest test per executable, since listing
# the tests would need a display too. tests/x11/TestClient.h runs the build's test window client
# (VELMORA_TESTWIN in the environment names another). Run one by hand with
# `tests/x11/xsession build/tests/x11/<name>`. Link the libraries under test with
# target_link_libraries(<name> PRIVATE ...).
function(velmora_x11_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE VelmoraX11TestSupport GTest::gtest_main GTest::gmock velmora_warnings)
  add_dependencies(${name} testwin)
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/x11/xsession $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS x11 TIMEOUT 120)
endfunction()
