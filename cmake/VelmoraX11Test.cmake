# velmora_x11_test(<name> <sources>...): a GoogleTest executable that ctest runs inside a private
# X session (tests/x11/xsession: Xvfb and Openbox). One ctest test per executable, since listing
# the tests would need a display too. VELMORA_TESTWIN in the test's environment is the path of
# the test window client, which tests/x11/TestClient.h runs. Link the libraries under test with target_link_libraries(<name> ...).
function(velmora_x11_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE VelmoraX11TestSupport GTest::gtest_main GTest::gmock velmora_warnings)
  add_dependencies(${name} testwin)
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/x11/xsession $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES
    LABELS x11
    TIMEOUT 120
    ENVIRONMENT "VELMORA_TESTWIN=$<TARGET_FILE:testwin>")
endfunction()
