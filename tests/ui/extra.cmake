# The window's file choosers are shown by the bundle's chooser program too.
target_compile_definitions(test_ui_qt PRIVATE
  DRIVLET_FILE_CHOOSER_PROGRAM="$<TARGET_FILE:DrivletFileChooser>")
add_dependencies(test_ui_qt DrivletFileChooser)
# Its support headers name the tests' own namespace, which the tests beside it in a unity file
# would then find for the test framework's.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/common/qt/file_chooser_hung_volume_test.cpp
  TARGET_DIRECTORY test_ui_qt PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
