# Precompiled headers, off by default. With g++ on the CI build (Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer) the precompiled header grows to 120-135 MB, and loading it costs a
# small source more than it saves; summed over a sample of sources the build was no faster. With
# clang the same build takes about a third less CPU time, so CI turns them on. When on, the
# libraries share one precompiled header (drivlet_base's), the test programs another
# (the object library with the tests' main): code generation flags must match between a header
# and its users, and libraries are built -fPIC where test programs are not. Only outside headers
# go in, so a change to our own headers never rebuilds every source.
option(DRIVLET_PCH "Precompile the standard, JSON and GoogleTest headers" OFF)
set(DRIVLET_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstring>
  <deque> <exception> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
  <set> <sstream> <stdexcept> <stop_token> <string> <string_view> <thread> <unordered_map>
  <unordered_set> <utility> <variant> <vector> <nlohmann/json.hpp>)
list(TRANSFORM DRIVLET_PCH_HEADERS REPLACE "(.+)" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
if(DRIVLET_PCH)
  # Threads come with the C library here, so Threads::Threads adds no -pthread; GLib's flags do,
  # though, on the folders from platform up. Everything is compiled with it so that one
  # precompiled header fits every source (-pthread defines _REENTRANT, which the header checks).
  add_compile_options(-pthread)
endif()
if(DRIVLET_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang stamps the header's modification time into it, which keeps ccache from reusing it.
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
endif()

# Seconds a test may take. ThreadSanitizer slows the heaviest tests (a history of several
# megabytes written and read back) five- to tenfold, past two minutes on two loaded cores.
if(DRIVLET_SANITIZE MATCHES "thread")
  set(DRIVLET_TEST_TIMEOUT 600)
else()
  set(DRIVLET_TEST_TIMEOUT 120)
endif()

# Gives a library the shared precompiled header; drivlet_base makes it.
function(drivlet_library_pch target)
  if(NOT DRIVLET_PCH)
    return()
  endif()
  if(target STREQUAL "drivlet_base")
    target_precompile_headers(${target} PRIVATE ${DRIVLET_PCH_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM drivlet_base)
  endif()
endfunction()

# One static library per source folder. Sources are globbed so that new files join the build
# without editing this file; a folder without sources yet becomes an interface library.
# EXCLUDE names files of the folder that belong to one of its programs instead.
function(drivlet_module target folder)
  cmake_parse_arguments(M "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/src/${folder}/*.c)
  # Programs keep their entry points in main.cpp; those are not part of the library.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(excluded ${M_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/src/${folder}/${excluded})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${M_DEPS})
    drivlet_library_pch(${target})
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

# The whole of src/ui/ as two libraries: ${target} holds every source outside a qt/ folder and
# never links Qt, ${target}_qt holds the sources of every qt/ folder. Each subfolder of ui/ is one
# part of the window (ui/main, ui/share, ...); they share one layer, so one pair of libraries
# keeps the build simple while new parts land.
# EXCLUDE_FOLDERS names subfolders that are libraries of their own: neither library holds them.
function(drivlet_ui_tree target folder)
  cmake_parse_arguments(U "" "" "DEPS;QT_DEPS;EXCLUDE_FOLDERS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/src/${folder}
       ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  set(other_sources ${all_sources})
  foreach(excluded ${U_EXCLUDE_FOLDERS})
    list(FILTER all_sources EXCLUDE REGEX "^${excluded}/")
  endforeach()
  list(REMOVE_ITEM other_sources ${all_sources})
  set(qt_sources ${all_sources})
  list(FILTER qt_sources INCLUDE REGEX "(^|/)qt/")
  drivlet_module(${target} ${folder} EXCLUDE ${qt_sources} ${other_sources} DEPS ${U_DEPS})
  list(TRANSFORM qt_sources PREPEND ${CMAKE_SOURCE_DIR}/src/${folder}/)
  if(qt_sources)
    add_library(${target}_qt STATIC ${qt_sources})
    target_link_libraries(${target}_qt PUBLIC ${target} Qt6::Widgets ${U_QT_DEPS})
    set_target_properties(${target}_qt PROPERTIES AUTOMOC ON)
    target_compile_definitions(${target}_qt PUBLIC QT_NO_KEYWORDS)
  else()
    add_library(${target}_qt INTERFACE)
    target_link_libraries(${target}_qt INTERFACE ${target} Qt6::Widgets ${U_QT_DEPS})
    target_compile_definitions(${target}_qt INTERFACE QT_NO_KEYWORDS)
  endif()
endfunction()

# The main() of the test programs, compiled once for all of them. With DRIVLET_PCH the plain one
# also makes the test programs' precompiled header, and they are built without -fPIE/-fPIC flags
# of their own (the compiler's default) so that one header fits every one of them. QT picks the
# main that runs the tests inside a QApplication (Qt sets its own code generation flags on those
# programs).
function(drivlet_test_main target)
  cmake_parse_arguments(M "QT" "" "" ${ARGN})
  if(M_QT)
    if(NOT TARGET drivlet_qt_test_main)
      add_library(drivlet_qt_test_main OBJECT ${CMAKE_SOURCE_DIR}/tests/support/qt_test_main.cpp)
      target_link_libraries(drivlet_qt_test_main PUBLIC GTest::gtest Qt6::Widgets)
    endif()
    target_link_libraries(${target} PRIVATE drivlet_qt_test_main)
    return()
  endif()
  if(NOT TARGET drivlet_test_main)
    add_library(drivlet_test_main OBJECT ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
    target_link_libraries(drivlet_test_main PUBLIC GTest::gtest Threads::Threads)
    if(DRIVLET_PCH)
      set_target_properties(drivlet_test_main PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_precompile_headers(drivlet_test_main PRIVATE
        ${DRIVLET_PCH_HEADERS} $<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>)
    endif()
  endif()
  target_link_libraries(${target} PRIVATE drivlet_test_main)
  if(DRIVLET_PCH)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_precompile_headers(${target} REUSE_FROM drivlet_test_main)
  endif()
endfunction()

# The unit tests of one folder: tests/<folder>/*.cpp form one executable, and every test case
# is registered with CTest under the folder's label. EXCLUDE takes patterns of sources that a
# folder's extra.cmake builds into test programs of their own; ONLY keeps just the sources that
# match, and NAME then gives the program and label a name of their own. FILTER, a gtest filter,
# registers only the test cases it matches (those that run elsewhere are registered there).
# QT runs the tests inside a QApplication on the offscreen platform.
function(drivlet_tests folder)
  cmake_parse_arguments(T "QT" "NAME;FILTER" "DEPS;EXCLUDE;ONLY" ${ARGN})
  string(REPLACE "/" "_" name ${folder})
  if(T_NAME)
    set(name ${T_NAME})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  foreach(pattern ${T_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX ${pattern})
  endforeach()
  foreach(pattern ${T_ONLY})
    list(FILTER sources INCLUDE REGEX ${pattern})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  if(T_QT)
    drivlet_test_main(test_${name} QT)
  else()
    drivlet_test_main(test_${name})
  endif()
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE
    DRIVLET_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    DRIVLET_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock Threads::Threads)
  set(properties LABELS ${name} TIMEOUT ${DRIVLET_TEST_TIMEOUT})
  if(T_QT)
    # Widget tests drive the views with real input events (QTest).
    target_link_libraries(test_${name} PRIVATE Qt6::Widgets Qt6::Test)
    target_compile_definitions(test_${name} PRIVATE QT_NO_KEYWORDS)
    list(APPEND properties ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
  set(filter)
  if(T_FILTER)
    set(filter TEST_FILTER ${T_FILTER})
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter}
                       PROPERTIES ${properties})
endfunction()
