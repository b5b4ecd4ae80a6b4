# The tool's tests run the real drivlet-cli, copied into temporary bundles, inside
# with_scratch_home.sh (a private mount namespace with an empty home), so that the socket, the
# data folder and the running-app lock they use are never the real user's.
file(GLOB cli_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(test_cli ${cli_test_sources})
drivlet_test_main(test_cli)
target_include_directories(test_cli PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_cli PRIVATE DRIVLET_CLI_TOOL="$<TARGET_FILE:drivlet-cli>")
target_link_libraries(test_cli PRIVATE drivlet_cli GTest::gtest Threads::Threads)
add_dependencies(test_cli drivlet-cli)
# with_keyring.sh outside it gives the host a private Secret Service for saved passwords. Each
# test's network namespace is its own, so that the running-copy names of tests that run at the
# same time, over the same home path, never meet.
set_target_properties(test_cli PROPERTIES
  CROSSCOMPILING_EMULATOR
  "${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh;${CMAKE_CURRENT_LIST_DIR}/with_scratch_home.sh;--own-network")
gtest_discover_tests(test_cli DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS cli TIMEOUT 120)

# Every command a user types starts the tool: it must not load the Keychain layer (libsecret,
# nor GLib, nor GIO, which pulls GLib in).
add_test(NAME cli.ToolLoadsNeitherLibsecretNorGlib
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/check_linkage.sh $<TARGET_FILE:drivlet-cli>
          "lib(secret|glib|gio|gobject)-" "libcrypto[.]so" "the Keychain layer's libraries")
set_tests_properties(cli.ToolLoadsNeitherLibsecretNorGlib PROPERTIES LABELS cli)

# The application's model without its user interface, which the tool starts through a bundle
# copy in the end-to-end tests and the benchmarks (never installed).
add_executable(drivlet-test-host ${CMAKE_SOURCE_DIR}/tests/support/headless_host.cpp)
target_include_directories(drivlet-test-host PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(drivlet-test-host PRIVATE drivlet_model Threads::Threads)
target_compile_definitions(test_cli PRIVATE DRIVLET_TEST_HOST="$<TARGET_FILE:drivlet-test-host>")
target_link_libraries(test_cli PRIVATE drivlet_library)
add_dependencies(test_cli drivlet-test-host)
