# The share editor sheet end to end with its passwords in a real Secret Service: the program
# runs inside with_keyring.sh (its own session bus and a fresh gnome-keyring under a temporary
# HOME) and the offscreen platform.
add_executable(test_ui_share_keyring
  ${CMAKE_CURRENT_LIST_DIR}/live/share_editor_keyring_test.cpp)
drivlet_test_main(test_ui_share_keyring QT)
target_include_directories(test_ui_share_keyring PRIVATE
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_ui_share_keyring PRIVATE QT_NO_KEYWORDS)
target_link_libraries(test_ui_share_keyring PRIVATE
  drivlet_ui_qt Qt6::Widgets Qt6::Test GTest::gtest Threads::Threads)
set_target_properties(test_ui_share_keyring PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/platform/with_keyring.sh)
gtest_discover_tests(test_ui_share_keyring DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS ui_qt TIMEOUT 120 ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The share editor and the mount service beside a volume whose server reads each request and
# never answers it: the program runs inside with_smbd.sh (its own network, mount and PID
# namespaces with a private smbd) and the offscreen platform.
add_executable(test_ui_share_stuck_volume ${CMAKE_CURRENT_LIST_DIR}/live/stuck_volume_test.cpp)
drivlet_test_main(test_ui_share_stuck_volume QT)
target_include_directories(test_ui_share_stuck_volume PRIVATE
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_ui_share_stuck_volume PRIVATE QT_NO_KEYWORDS
  DRIVLET_BINARY_DIR="${CMAKE_BINARY_DIR}"
  DRIVLET_DISK_QUESTIONS_PROGRAM="$<TARGET_FILE:DrivletDiskQuestions>")
add_dependencies(test_ui_share_stuck_volume DrivletDiskQuestions)
target_link_libraries(test_ui_share_stuck_volume PRIVATE
  drivlet_ui_qt drivlet_mount Qt6::Widgets Qt6::Test GTest::gtest Threads::Threads)
set_target_properties(test_ui_share_stuck_volume PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/with_smbd.sh)
gtest_discover_tests(test_ui_share_stuck_volume DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS ui_qt TIMEOUT 180 ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The share editor's looks in the sheet tests are asked through the bundle's asking program, as
# the application asks them.
target_compile_definitions(test_ui_qt PRIVATE
  DRIVLET_DISK_QUESTIONS_PROGRAM="$<TARGET_FILE:DrivletDiskQuestions>")
add_dependencies(test_ui_qt DrivletDiskQuestions)
