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
             StoppedKeyring:AKeyringStoppedAtStartIsAskedAgainOnceItAnswers
             KeyringStoppedInConnect:AKeyringStoppedDuringAConnectSendsTheServerNoSignIn)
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

# A test program of the installed copy and its test: SOURCE (in this folder) built as `target`,
# with DRIVLET_SOURCE_DIR and the DEFINITIONS, linked with the LIBRARIES, and built after the whole
# bundle (scripts/install takes all of it) and the programs it DEPENDS on; the test `name` runs
# it inside with_smbd.sh's namespaces, in the private root where with_installed_copy.sh lays out
# the installed copy.
function(drivlet_installed_copy_test name target)
  cmake_parse_arguments(PARSE_ARGV 2 T "" "SOURCE" "DEFINITIONS;LIBRARIES;DEPENDS")
  add_executable(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${T_SOURCE})
  drivlet_test_main(${target})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE DRIVLET_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ${T_DEFINITIONS})
  target_link_libraries(${target} PRIVATE ${T_LIBRARIES} GTest::gtest Threads::Threads)
  add_dependencies(${target} Drivlet drivlet-cli DrivletMountFolderHelper DrivletSMBHelper
                   ${T_DEPENDS})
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
drivlet_installed_copy_test(e2e.DefaultLocation test_e2e_default_location
  SOURCE default_location_test.cpp
  DEFINITIONS DRIVLET_APP="$<TARGET_FILE:Drivlet>"
              DRIVLET_KEYRING_SEED="$<TARGET_FILE:e2e_keyring_seed>"
  LIBRARIES drivlet_mount drivlet_library
  DEPENDS e2e_keyring_seed)

# Turning the mount-folder helper on from the installed copy, on a private X display: the same
# private root, the application as the unprivileged account, Return pressed on its first-start
# sheet through the X server's test extension.
add_executable(e2e_press_return ${CMAKE_CURRENT_LIST_DIR}/x_press_return.cpp)
target_link_libraries(e2e_press_return PRIVATE X11 ${CMAKE_DL_LIBS})
drivlet_installed_copy_test(e2e.HelperSwitch test_e2e_helper_switch
  SOURCE helper_switch_test.cpp
  DEFINITIONS DRIVLET_PRESS_RETURN="$<TARGET_FILE:e2e_press_return>"
  LIBRARIES drivlet_library
  DEPENDS e2e_press_return)

# Two accounts with the installed copy and the same share: the same private root, a second
# account made by the test. Each account's Drivlet sees, mounts and reports only its own volumes.
drivlet_installed_copy_test(e2e.TwoAccounts test_e2e_two_accounts
  SOURCE two_accounts_test.cpp
  DEFINITIONS DRIVLET_KEYRING_SEED="$<TARGET_FILE:e2e_keyring_seed>"
  LIBRARIES drivlet_library
  DEPENDS e2e_keyring_seed)

# What the installed copy says of the mount-folder helper and when it offers to set it up: the
# same private root and private X display, a privilege prompt that the test grants as root.
drivlet_installed_copy_test(e2e.HelperState test_e2e_helper_state
  SOURCE helper_state_test.cpp
  DEFINITIONS DRIVLET_PRESS_RETURN="$<TARGET_FILE:e2e_press_return>"
  LIBRARIES drivlet_library X11
  DEPENDS e2e_press_return)
