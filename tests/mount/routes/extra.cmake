# A program that reports the signal mask and dispositions it started with and the descriptors it
# inherited, for the tests of the helper runner. It is built without sanitizers, whose runtimes
# start before it and could change what it reports.
add_executable(test_signal_state_helper ${CMAKE_SOURCE_DIR}/tests/mount/routes/signal_state_helper.c)
target_compile_options(test_signal_state_helper PRIVATE -fno-sanitize=all)
target_link_options(test_signal_state_helper PRIVATE -fno-sanitize=all)
add_dependencies(test_mount test_signal_state_helper)
target_compile_definitions(test_mount PRIVATE
  DRIVLET_SIGNAL_STATE_HELPER="$<TARGET_FILE:test_signal_state_helper>")
