# Automatic reconnection against a private smbd: the test runs inside with_smbd.sh, in its own
# network, mount and PID namespaces with a fresh server on 127.0.0.1:445, so it mounts for real
# and leaves nothing behind. The source also joins the plain reconnection tests, where it
# compiles to nothing.
add_executable(test_reconnect_smb_live
  ${CMAKE_SOURCE_DIR}/tests/reconnect/reconnection_smb_live_test.cpp)
drivlet_test_main(test_reconnect_smb_live)
target_include_directories(test_reconnect_smb_live PRIVATE
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_reconnect_smb_live PRIVATE
  DRIVLET_SMB_LIVE=1
  DRIVLET_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(test_reconnect_smb_live PRIVATE
  drivlet_reconnect GTest::gtest GTest::gmock Threads::Threads)
set_target_properties(test_reconnect_smb_live PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/with_smbd.sh)
gtest_discover_tests(test_reconnect_smb_live DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS reconnect TIMEOUT 180)
