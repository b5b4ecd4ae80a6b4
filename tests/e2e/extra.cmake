# The whole product against a real SMB server: the application and drivlet-cli of the bundle,
# inside with_smbd.sh (private network, mount and PID namespaces with a private smbd), then
# with_keyring.sh (a private Secret Service) and with_scratch_home.sh (an empty home folder).
# Every process the test starts, the FUSE servers included, ends with the PID namespace.
add_executable(test_e2e ${CMAKE_CURRENT_LIST_DIR}/product_test.cpp)
drivlet_test_main(test_e2e)
target_include_directories(test_e2e PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_e2e PRIVATE DRIVLET_APP="$<TARGET_FILE:Drivlet>"
  DRIVLET_CLI="$<TARGET_FILE:drivlet-cli>")
target_link_libraries(test_e2e PRIVATE drivlet_reconnect drivlet_library GTest::gtest Threads::Threads)
add_dependencies(test_e2e Drivlet drivlet-cli)
# Each test in namespaces, a keyring and a home of its own.
foreach(test Product:ConnectsReconnectsOpensURLsAndLeavesTheVolumesMountedWhenItStops
             RefusedPassword:EightLinksWithARefusedPasswordSignInOnceAndLeaveTheShareToItsUser)
  string(REPLACE ":" ";" parts ${test})
  list(GET parts 0 name)
  list(GET parts 1 filter)
  add_test(NAME e2e.${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_smbd.sh
            ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh
            ${CMAKE_SOURCE_DIR}/tests/cli/with_scratch_home.sh
            $<TARGET_FILE:test_e2e> --gtest_filter=ProductTest.${filter})
  set_tests_properties(e2e.${name} PROPERTIES LABELS e2e TIMEOUT 180)
endforeach()
