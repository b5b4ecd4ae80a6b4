# DrivletDiskQuestions: the small program that asks the disk (a volume whether it answers, a folder
# on the way to a mount folder what it is), so that the application never waits in a volume itself
# and never copies itself to ask. It is linked statically from the one source it needs, so that
# starting it costs next to nothing.
add_executable(DrivletDiskQuestions ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/mounts/disk_answer.cpp)
target_include_directories(DrivletDiskQuestions PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_options(DrivletDiskQuestions PRIVATE -static)
drivlet_bundle_target(DrivletDiskQuestions Helpers)
# The sanitizers cannot be linked statically. Their trees build this program without them: its
# one source is still checked under them in the tests, which also ask through a copy of
# themselves.
foreach(property COMPILE_OPTIONS LINK_OPTIONS)
  get_target_property(options DrivletDiskQuestions ${property})
  if(options)
    list(FILTER options EXCLUDE REGEX "^-f(no-)?sanitize")
    set_property(TARGET DrivletDiskQuestions PROPERTY ${property} "${options}")
  endif()
endforeach()
