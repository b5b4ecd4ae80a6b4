# The application beside volumes whose client died, and without its volume question program:
# inside with_smbd.sh (private network, mount and PID namespaces with a private smbd), then
# with_keyring.sh and with_scratch_home.sh, as the product test runs it. Each test in namespaces
# of its own.
add_executable(test_e2e_volumes ${CMAKE_CURRENT_LIST_DIR}/volumes_test.cpp)
drivlet_test_main(test_e2e_volumes)
target_include_directories(test_e2e_volumes PRIVATE ${CMAKE_SOURCE_DIR}/src
  ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_e2e_volumes PRIVATE DRIVLET_APP="$<TARGET_FILE:Drivlet>"
  DRIVLET_CLI="$<TARGET_FILE:drivlet-cli>" DRIVLET_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(test_e2e_volumes PRIVATE drivlet_library GTest::gtest Threads::Threads)
add_dependencies(test_e2e_volumes Drivlet drivlet-cli DrivletDiskQuestions DrivletSMBHelper)
foreach(test DeadClient:AShareWhoseClientWasKilledConnectsAgain
             NoQuestionProgram:ConnectsAfterTheQuestionProgramWasRemovedWhileItRan)
  string(REPLACE ":" ";" parts ${test})
  list(GET parts 0 name)
  list(GET parts 1 filter)
  add_test(NAME e2e.Volumes${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_smbd.sh
            ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh
            ${CMAKE_SOURCE_DIR}/tests/cli/with_scratch_home.sh
            $<TARGET_FILE:test_e2e_volumes> --gtest_filter=VolumesTest.${filter})
  set_tests_properties(e2e.Volumes${name} PROPERTIES LABELS e2e TIMEOUT 180)
endforeach()
