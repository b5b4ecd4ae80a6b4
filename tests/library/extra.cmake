# The mount folders' checks look at the disk through the bundle's asking program, as the
# application's do.
target_compile_definitions(test_library PRIVATE
  DRIVLET_DISK_QUESTIONS_PROGRAM="$<TARGET_FILE:DrivletDiskQuestions>")
add_dependencies(test_library DrivletDiskQuestions)
