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
add_test(NAME e2e.Product
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_smbd.sh
          ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh
          ${CMAKE_SOURCE_DIR}/tests/cli/with_scratch_home.sh
          $<TARGET_FILE:test_e2e>)
set_tests_properties(e2e.Product PROPERTIES LABELS e2e TIMEOUT 180)

# The default mount location as a user of an installed copy meets it: with_installed_copy.sh lays
# the bundle out with scripts/install in a private root inside with_smbd.sh's namespaces, and the
# test runs the application, its keyring and drivlet-cli there as an unprivileged account.
add_executable(e2e_keyring_seed ${CMAKE_CURRENT_LIST_DIR}/keyring_seed.cpp)
target_include_directories(e2e_keyring_seed PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(e2e_keyring_seed PRIVATE drivlet_library)
add_executable(test_e2e_default_location ${CMAKE_CURRENT_LIST_DIR}/default_location_test.cpp)
drivlet_test_main(test_e2e_default_location)
target_include_directories(test_e2e_default_location PRIVATE ${CMAKE_SOURCE_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_e2e_default_location PRIVATE DRIVLET_APP="$<TARGET_FILE:Drivlet>"
  DRIVLET_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  DRIVLET_KEYRING_SEED="$<TARGET_FILE:e2e_keyring_seed>")
target_link_libraries(test_e2e_default_location PRIVATE drivlet_mount drivlet_library
                      GTest::gtest Threads::Threads)
# scripts/install takes the whole bundle.
add_dependencies(test_e2e_default_location Drivlet drivlet-cli DrivletMountFolderHelper
                 DrivletSMBHelper e2e_keyring_seed)
add_test(NAME e2e.DefaultLocation
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_smbd.sh
          ${CMAKE_CURRENT_LIST_DIR}/with_installed_copy.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
          $<TARGET_FILE:test_e2e_default_location>)
set_tests_properties(e2e.DefaultLocation PROPERTIES LABELS e2e TIMEOUT 300)
