# The application beside volumes that do not answer: inside with_smbd.sh (private mount and PID
# namespaces), with_keyring.sh and with_scratch_home.sh, as the product test runs it.
add_executable(test_e2e_hung_volume ${CMAKE_CURRENT_LIST_DIR}/hung_volume_test.cpp)
drivlet_test_main(test_e2e_hung_volume)
target_include_directories(test_e2e_hung_volume PRIVATE ${CMAKE_SOURCE_DIR}/src
  ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_e2e_hung_volume PRIVATE DRIVLET_APP="$<TARGET_FILE:Drivlet>"
  DRIVLET_CLI="$<TARGET_FILE:drivlet-cli>")
target_link_libraries(test_e2e_hung_volume PRIVATE drivlet_library GTest::gtest Threads::Threads)
add_dependencies(test_e2e_hung_volume Drivlet drivlet-cli DrivletDiskQuestions)
add_test(NAME e2e.HungVolume
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_smbd.sh
          ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh
          ${CMAKE_SOURCE_DIR}/tests/cli/with_scratch_home.sh
          $<TARGET_FILE:test_e2e_hung_volume>)
set_tests_properties(e2e.HungVolume PROPERTIES LABELS e2e TIMEOUT 240)

# The application asked to mount a share whose Mount At folder lies below a volume whose server
# reads each request and never answers: inside the same three scripts, with real rclone mounts
# of another share against the private smbd.
add_executable(test_e2e_stuck_mount_folder ${CMAKE_CURRENT_LIST_DIR}/stuck_mount_folder_test.cpp)
drivlet_test_main(test_e2e_stuck_mount_folder)
target_include_directories(test_e2e_stuck_mount_folder PRIVATE ${CMAKE_SOURCE_DIR}/src
  ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_e2e_stuck_mount_folder PRIVATE DRIVLET_APP="$<TARGET_FILE:Drivlet>"
  DRIVLET_CLI="$<TARGET_FILE:drivlet-cli>")
target_link_libraries(test_e2e_stuck_mount_folder PRIVATE drivlet_library GTest::gtest
  Threads::Threads)
add_dependencies(test_e2e_stuck_mount_folder Drivlet drivlet-cli DrivletDiskQuestions)
add_test(NAME e2e.StuckMountFolder
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_smbd.sh
          ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh
          ${CMAKE_SOURCE_DIR}/tests/cli/with_scratch_home.sh
          $<TARGET_FILE:test_e2e_stuck_mount_folder>)
set_tests_properties(e2e.StuckMountFolder PROPERTIES LABELS e2e TIMEOUT 300)
