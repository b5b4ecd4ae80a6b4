# The import apply against a real Secret Service: each test runs inside with_keyring.sh (its
# own session bus and a fresh gnome-keyring under a temporary HOME).
add_executable(test_transfer_keyring_live
  ${CMAKE_CURRENT_LIST_DIR}/live/import_keyring_test.cpp)
drivlet_test_main(test_transfer_keyring_live)
target_include_directories(test_transfer_keyring_live PRIVATE
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(test_transfer_keyring_live PRIVATE
  drivlet_transfer drivlet_library GTest::gtest Threads::Threads)
set_target_properties(test_transfer_keyring_live PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh)
gtest_discover_tests(test_transfer_keyring_live DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS transfer TIMEOUT 60)

# A program that writes one export and ends, for the tests that end it midway.
add_executable(drivlet_export_writer ${CMAKE_SOURCE_DIR}/tests/support/export_writer.cpp)
target_include_directories(drivlet_export_writer PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(drivlet_export_writer PRIVATE drivlet_transfer Threads::Threads)
target_compile_definitions(test_transfer PRIVATE
  DRIVLET_EXPORT_WRITER="$<TARGET_FILE:drivlet_export_writer>")
add_dependencies(test_transfer drivlet_export_writer)
