# A copy of the application running while scripts/install replaces it: a probe that answers as
# the application decides stands in for its program, in a private root (as root, in a mount
# namespace of its own). It lays its bundle out from a whole build's, which a tree built for one
# label's tests (as the ThreadSanitizer tree of CI) does not have, so it runs with the install
# scripts' tests.
add_executable(running_copy_probe ${CMAKE_CURRENT_LIST_DIR}/running_copy_probe.cpp)
target_include_directories(running_copy_probe PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(running_copy_probe PRIVATE drivlet_mount)
add_test(NAME scripts.InstalledAgainWhileItRuns
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_over_running_copy_test.sh ${CMAKE_BINARY_DIR}
                 $<TARGET_FILE:running_copy_probe>)
set_tests_properties(scripts.InstalledAgainWhileItRuns PROPERTIES LABELS scripts TIMEOUT 120
                     SKIP_RETURN_CODE 77)
