# Drivlet: the application, in Contents/MacOS of the bundle.
add_executable(Drivlet ${CMAKE_CURRENT_LIST_DIR}/shell/main.cpp)
target_link_libraries(Drivlet PRIVATE drivlet_app_shell_qt drivlet_app_update_qt)
target_compile_definitions(Drivlet PRIVATE QT_NO_KEYWORDS)
drivlet_bundle_target(Drivlet MacOS)
