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
             RefusedPassword:EightLinksWithARefusedPasswordSignInOnceAndLeaveTheShareToItsUser
             StoppedKeyring:AKeyringStoppedAtStartIsAskedAgainOnceItAnswers)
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

# Runs a test program inside with_smbd.sh's namespaces, in the private root where
# with_installed_copy.sh lays out the installed copy.
function(drivlet_installed_copy_test name target)
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_smbd.sh
            ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/with_installed_copy.sh ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR} $<TARGET_FILE:${target}>)
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT 300)
endfunction()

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
drivlet_installed_copy_test(e2e.DefaultLocation test_e2e_default_location)

# Turning the mount-folder helper on from the installed copy, on a private X display: the same
# private root, the application as the unprivileged account, Return pressed on its first-start
# sheet through the X server's test extension.
add_executable(e2e_press_return ${CMAKE_CURRENT_LIST_DIR}/x_press_return.cpp)
target_link_libraries(e2e_press_return PRIVATE X11 ${CMAKE_DL_LIBS})
add_executable(test_e2e_helper_switch ${CMAKE_CURRENT_LIST_DIR}/helper_switch_test.cpp)
drivlet_test_main(test_e2e_helper_switch)
target_include_directories(test_e2e_helper_switch PRIVATE ${CMAKE_SOURCE_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_e2e_helper_switch PRIVATE
  DRIVLET_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  DRIVLET_PRESS_RETURN="$<TARGET_FILE:e2e_press_return>")
target_link_libraries(test_e2e_helper_switch PRIVATE drivlet_library GTest::gtest Threads::Threads)
add_dependencies(test_e2e_helper_switch Drivlet drivlet-cli DrivletMountFolderHelper
                 DrivletSMBHelper e2e_press_return)
drivlet_installed_copy_test(e2e.HelperSwitch test_e2e_helper_switch)

# Two accounts with the installed copy and the same share: the same private root, a second
# account made by the test. Each account's Drivlet sees, mounts and reports only its own volumes.
add_executable(test_e2e_two_accounts ${CMAKE_CURRENT_LIST_DIR}/two_accounts_test.cpp)
drivlet_test_main(test_e2e_two_accounts)
target_include_directories(test_e2e_two_accounts PRIVATE ${CMAKE_SOURCE_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_e2e_two_accounts PRIVATE
  DRIVLET_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  DRIVLET_KEYRING_SEED="$<TARGET_FILE:e2e_keyring_seed>")
target_link_libraries(test_e2e_two_accounts PRIVATE drivlet_library GTest::gtest Threads::Threads)
add_dependencies(test_e2e_two_accounts Drivlet drivlet-cli DrivletMountFolderHelper
                 DrivletSMBHelper e2e_keyring_seed)
drivlet_installed_copy_test(e2e.TwoAccounts test_e2e_two_accounts)

# What the installed copy says of the mount-folder helper and when it offers to set it up: the
# same private root and private X display, a privilege prompt that the test grants as root.
add_executable(test_e2e_helper_state ${CMAKE_CURRENT_LIST_DIR}/helper_state_test.cpp)
drivlet_test_main(test_e2e_helper_state)
target_include_directories(test_e2e_helper_state PRIVATE ${CMAKE_SOURCE_DIR}/src
                           ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_e2e_helper_state PRIVATE
  DRIVLET_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  DRIVLET_PRESS_RETURN="$<TARGET_FILE:e2e_press_return>")
target_link_libraries(test_e2e_helper_state PRIVATE drivlet_library X11 GTest::gtest
                      Threads::Threads)
add_dependencies(test_e2e_helper_state Drivlet drivlet-cli DrivletMountFolderHelper
                 DrivletSMBHelper e2e_press_return)
drivlet_installed_copy_test(e2e.HelperState test_e2e_helper_state)
