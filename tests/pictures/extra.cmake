# Drivlet's wait for its file choosers beside a volume that does not answer, under a window
# manager with real X input: as root in a mount namespace and home of its own
# (with_scratch_home.sh), where the tests mount such a volume. One test talks to the X server as
# another program would.
add_test(NAME pictures.ChooserWaitsUnderAWindowManager
         COMMAND ${CMAKE_SOURCE_DIR}/tests/cli/with_scratch_home.sh
                 ${CMAKE_CURRENT_LIST_DIR}/with_window_manager.sh
                 $<TARGET_FILE:test_pictures> --gtest_filter=ChooserWaitsOnScreen.*)
set_tests_properties(pictures.ChooserWaitsUnderAWindowManager PROPERTIES LABELS pictures
                     TIMEOUT 300 SKIP_RETURN_CODE 77 RESOURCE_LOCK window_manager)
target_link_libraries(test_pictures PRIVATE PkgConfig::XCB)
# The tests' stand-in chooser (the chooser program's own dialog, driven by the test), which some
# of them start instead of the bundle's.
target_compile_definitions(test_pictures PRIVATE
  DRIVLET_STAND_IN_CHOOSER="$<TARGET_FILE:drivlet_stand_in_chooser>")
add_dependencies(test_pictures drivlet_stand_in_chooser)
