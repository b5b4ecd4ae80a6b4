# A group mounted through the app model and the live mount service, with its passwords in a real
# Secret Service: each test runs inside with_keyring.sh (its own session bus and a fresh
# gnome-keyring under a temporary HOME).
add_executable(test_model_mounts_live
  ${CMAKE_CURRENT_LIST_DIR}/live/app_model_mounts_keyring_test.cpp)
drivlet_test_main(test_model_mounts_live)
target_include_directories(test_model_mounts_live PRIVATE
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(test_model_mounts_live PRIVATE
  drivlet_model GTest::gtest Threads::Threads)
set_target_properties(test_model_mounts_live PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh)
gtest_discover_tests(test_model_mounts_live DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS model TIMEOUT 120)
