# DrivletFileChooser: the window's file choosers, in a process of their own (the application
# waits for its answer, never in a folder the chooser looks at). It links the dialog it shows
# and the request's codec, nothing else of the user interface.
add_executable(DrivletFileChooser ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(DrivletFileChooser PRIVATE drivlet_ui_chooser_program_qt)
target_compile_definitions(DrivletFileChooser PRIVATE QT_NO_KEYWORDS)
drivlet_bundle_target(DrivletFileChooser Helpers)
