# Live tests of the Keychain layer against a real Secret Service. Each test runs inside
# with_keyring.sh (its own session bus and a fresh gnome-keyring under a temporary HOME), so
# the tests may run in parallel and never touch the user's keyrings. The source also joins
# the plain platform tests, where it compiles to nothing.
add_executable(test_platform_keychain_live
  ${CMAKE_SOURCE_DIR}/tests/platform/keychain/keychain_live_test.cpp)
drivlet_test_main(test_platform_keychain_live)
# The bench's placing of many keyring items serves the test of a busy keyring too.
target_include_directories(test_platform_keychain_live PRIVATE
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
target_compile_definitions(test_platform_keychain_live PRIVATE DRIVLET_KEYCHAIN_LIVE=1)
target_link_libraries(test_platform_keychain_live PRIVATE
  drivlet_library drivlet_platform PkgConfig::LIBSECRET GTest::gtest Threads::Threads)
set_target_properties(test_platform_keychain_live PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh)
gtest_discover_tests(test_platform_keychain_live DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS platform TIMEOUT 60)

# The keyring that the tests stop stays stopped and alive when the shell that started the tests
# ends meanwhile (see run_stopped_keyring_outlives_its_starter.sh).
add_test(NAME platform.StoppedKeyringOutlivesItsStarter
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_stopped_keyring_outlives_its_starter.sh
          ${CMAKE_CURRENT_LIST_DIR}/with_keyring.sh)
set_tests_properties(platform.StoppedKeyringOutlivesItsStarter PROPERTIES LABELS platform
  TIMEOUT 300)

# The volume questions are asked through the bundle's asking program too.
target_compile_definitions(test_platform PRIVATE
  DRIVLET_DISK_QUESTIONS_PROGRAM="$<TARGET_FILE:DrivletDiskQuestions>")
add_dependencies(test_platform DrivletDiskQuestions)

# The start's question to a real X server that has no other client (its own Xvfb).
add_test(NAME platform.DisplayAnswerOnAnXServer
  COMMAND ${CMAKE_SOURCE_DIR}/tests/app/shell/display/with_display.sh
          $<TARGET_FILE:test_platform> --gtest_filter=DisplayAnswerOnAnXServer.*)
set_tests_properties(platform.DisplayAnswerOnAnXServer PROPERTIES LABELS platform TIMEOUT 120)
