# One static library per source folder. Sources are globbed so that new files join the build
# without editing this file; a folder without sources yet becomes an interface library.
# EXCLUDE names files of the folder that belong to one of its programs instead.
function(drivlet_module target folder)
  cmake_parse_arguments(M "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/src/${folder}/*.c)
  # Programs keep their entry points in main*.cpp; those are not part of the library.
  list(FILTER sources EXCLUDE REGEX "/main[^/]*\\.cpp$")
  foreach(excluded ${M_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/src/${folder}/${excluded})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${M_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
endfunction()

# A folder of the user interface (src/app/<name>, src/ui/<name>): its Qt-free core is one library
# that never links Qt, and its qt/ subfolder another that does, so that the core's tests need no
# Qt. Tests follow the same split (tests/<folder>/ and tests/<folder>/qt/).
function(drivlet_ui_module target folder)
  cmake_parse_arguments(U "" "" "DEPS;QT_DEPS" ${ARGN})
  file(GLOB_RECURSE qt_sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/src/${folder}
       ${CMAKE_SOURCE_DIR}/src/${folder}/qt/*.cpp)
  drivlet_module(${target} ${folder} EXCLUDE ${qt_sources} DEPS ${U_DEPS})
  drivlet_module(${target}_qt ${folder}/qt DEPS ${target} Qt6::Widgets ${U_QT_DEPS})
  # Qt's "emit", "signals" and "slots" macros would rewrite our own signal types.
  get_target_property(type ${target}_qt TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    set_target_properties(${target}_qt PROPERTIES AUTOMOC ON)
    target_compile_definitions(${target}_qt PUBLIC QT_NO_KEYWORDS)
  else()
    target_compile_definitions(${target}_qt INTERFACE QT_NO_KEYWORDS)
  endif()
endfunction()

# The unit tests of one folder: tests/<folder>/*.cpp form one executable, and every test case
# is registered with CTest under the folder's label. EXCLUDE takes patterns of sources that a
# folder's extra.cmake builds into test programs of their own.
# QT runs the tests inside a QApplication on the offscreen platform.
function(drivlet_tests folder)
  cmake_parse_arguments(T "QT" "" "DEPS;EXCLUDE" ${ARGN})
  string(REPLACE "/" "_" name ${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  foreach(pattern ${T_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX ${pattern})
  endforeach()
  if(NOT sources)
    return()
  endif()
  set(main ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
  if(T_QT)
    set(main ${CMAKE_SOURCE_DIR}/tests/support/qt_test_main.cpp)
  endif()
  add_executable(test_${name} ${sources} ${main})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE
    DRIVLET_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    DRIVLET_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock Threads::Threads)
  set(properties LABELS ${name} TIMEOUT 120)
  if(T_QT)
    target_link_libraries(test_${name} PRIVATE Qt6::Widgets)
    target_compile_definitions(test_${name} PRIVATE QT_NO_KEYWORDS)
    list(APPEND properties ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${properties})
endfunction()
