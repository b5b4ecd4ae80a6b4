# Live SMB tests against a private smbd. Each test runs inside with_smbd.sh: its own network,
# mount and PID namespaces with a fresh server on 127.0.0.1:445, so the tests may run in
# parallel, mount for real and leave nothing behind. The source also joins the plain mount
# tests, where it compiles to nothing.
add_executable(test_mount_smb_live
  ${CMAKE_SOURCE_DIR}/tests/mount/smb_live_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/mount/many_stuck_volumes_live_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/mount/data_on_a_stuck_volume_live_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/mount/shares_beside_a_stuck_one_live_test.cpp)
drivlet_test_main(test_mount_smb_live)
target_include_directories(test_mount_smb_live PRIVATE
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_mount_smb_live PRIVATE
  DRIVLET_SMB_LIVE=1
  DRIVLET_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(test_mount_smb_live PRIVATE
  drivlet_mount GTest::gtest GTest::gmock Threads::Threads)
set_target_properties(test_mount_smb_live PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/with_smbd.sh)
gtest_discover_tests(test_mount_smb_live DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS mount TIMEOUT 120)

# The real lsof beside a stuck volume, in a process namespace of its own: lsof looks at every
# process it can see, and the other tests' processes that wait in stuck volumes of their own
# mount namespaces, which no volume of this test's table names, are not what it is about.
add_test(NAME mount.LSOFProcessInspectorLive
  COMMAND sh -c "unshare --pid --fork --mount-proc true 2>/dev/null || exit 77; exec unshare --pid --fork --mount-proc \"$0\" \"$@\""
          $<TARGET_FILE:test_mount> --gtest_filter=LSOFProcessInspectorLiveTest.*)
set_tests_properties(mount.LSOFProcessInspectorLive PROPERTIES LABELS mount TIMEOUT 120
  SKIP_RETURN_CODE 77)
