# Its support headers name the tests' own namespace, which the tests beside it in a unity file
# would then find for the test framework's.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/chooser/host/qt/file_chooser_hung_volume_test.cpp
  TARGET_DIRECTORY test_ui_qt PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# The tests' stand-in chooser: the chooser program's dialog, driven as the test says.
add_executable(drivlet_stand_in_chooser ${CMAKE_SOURCE_DIR}/tests/support/stand_in_chooser.cpp)
target_link_libraries(drivlet_stand_in_chooser PRIVATE drivlet_ui_chooser_program_qt)
target_include_directories(drivlet_stand_in_chooser PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(test_ui_qt PRIVATE
  DRIVLET_STAND_IN_CHOOSER="$<TARGET_FILE:drivlet_stand_in_chooser>")
add_dependencies(test_ui_qt drivlet_stand_in_chooser)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/chooser/host/qt/file_chooser_stuck_volume_test.cpp
  TARGET_DIRECTORY test_ui_qt PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/transfer/qt/export_editor_stuck_volume_test.cpp
  TARGET_DIRECTORY test_ui_qt PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# An application that shows a chooser and quits on SIGTERM, for the quit test.
add_executable(drivlet_chooser_host ${CMAKE_SOURCE_DIR}/tests/support/chooser_host.cpp)
target_link_libraries(drivlet_chooser_host PRIVATE drivlet_ui_qt)
target_compile_definitions(test_ui_qt PRIVATE
  DRIVLET_CHOOSER_HOST="$<TARGET_FILE:drivlet_chooser_host>")
add_dependencies(test_ui_qt drivlet_chooser_host)
