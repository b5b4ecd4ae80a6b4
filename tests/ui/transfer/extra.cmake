# The export sheet's tests and the import sheet's password tests once more with the passwords in
# a real Secret Service: each test runs inside with_keyring.sh (its own session bus and a fresh
# gnome-keyring under a temporary HOME). The same sources run with passwords in memory in
# test_ui_qt.
add_executable(test_ui_transfer_keyring
  ${CMAKE_CURRENT_LIST_DIR}/qt/export_editor_sheet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt/import_editor_sheet_test.cpp)
drivlet_test_main(test_ui_transfer_keyring QT)
target_include_directories(test_ui_transfer_keyring PRIVATE
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_ui_transfer_keyring PRIVATE
  DRIVLET_EXPORT_KEYRING=1 DRIVLET_IMPORT_KEYRING=1 QT_NO_KEYWORDS
  DRIVLET_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(test_ui_transfer_keyring PRIVATE
  drivlet_ui_qt Qt6::Widgets GTest::gtest Threads::Threads)
set_target_properties(test_ui_transfer_keyring PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh)
gtest_discover_tests(test_ui_transfer_keyring TEST_PREFIX keyring. DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS ui_qt TIMEOUT 120 ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The export with an allocator whose lock a thread of the test holds while children are forked:
# the allocator is the whole program's, so the test is a program of its own.
add_executable(test_ui_transfer_allocator
  ${CMAKE_CURRENT_LIST_DIR}/qt/own_allocator/export_editor_allocator_held_at_fork_test.cpp)
drivlet_test_main(test_ui_transfer_allocator QT)
target_include_directories(test_ui_transfer_allocator PRIVATE
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_ui_transfer_allocator PRIVATE QT_NO_KEYWORDS
  DRIVLET_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(test_ui_transfer_allocator PRIVATE
  drivlet_ui_qt Qt6::Widgets GTest::gtest Threads::Threads)
gtest_discover_tests(test_ui_transfer_allocator DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS ui_qt TIMEOUT 120 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
