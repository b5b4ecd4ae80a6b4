# The application from start to quit: the real Drivlet and drivlet-cli in a private mount and
# network namespace with a scratch home (see run_end_to_end.sh).
add_test(NAME app_shell.EndToEnd
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_end_to_end.sh $<TARGET_FILE:Drivlet> $<TARGET_FILE:drivlet-cli>)
set_tests_properties(app_shell.EndToEnd PROPERTIES LABELS app_shell TIMEOUT 120)
