# Sources of the given folders (relative to the current list file), without
# tests and fuzz targets.
function(_corandel_sources out pattern)
  set(dirs ${ARGN})
  if(NOT dirs)
    set(dirs .)
  endif()
  set(all)
  foreach(d ${dirs})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/${pattern})
    list(APPEND all ${found})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Precompiled headers. Each target gets the standard headers and, for what it
# links (directly or through our own libraries), the JSON, Qt, OpenSSL and
# test headers; they are the bulk of every translation unit's parse time.
set(CORANDEL_PCH_std <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory> <mutex>
  <optional> <string> <thread> <vector>)
set(CORANDEL_PCH_json <nlohmann/json.hpp>)
set(CORANDEL_PCH_qtcore <QtCore/QObject> <QtCore/QString> <QtCore/QTimer> <QtCore/QPointer> <QtCore/QDebug>
  <QtCore/QCoreApplication> <QtCore/QUrl> <QtCore/QVariant>)
set(CORANDEL_PCH_qtwidgets <QtWidgets/QWidget> <QtWidgets/QApplication> <QtWidgets/QLabel> <QtGui/QPainter>)
set(CORANDEL_PCH_ssl <openssl/ssl.h> <openssl/evp.h> <openssl/err.h>)
set(CORANDEL_PCH_test <gtest/gtest.h> <gmock/gmock.h>)
option(CORANDEL_PCH "Precompile the heaviest headers of each target" ON)

# The header kinds a target's compile sees, from the libraries it links and,
# through their public link interfaces, the ones those link: imported targets
# by name, our own by walking their links. The system feature macros a
# pkg-config dependency defines (libpulse's _REENTRANT) are kinds too: the C
# library's headers read them, so a precompiled header built without one is
# refused by a file compiled with it (and one built with it by a file
# without); so is Qt's -fPIC, which the holder gets by linking Qt. Worked
# out once the whole tree is configured: a library may link one defined in a
# later folder, or gain links after its definition, and a holder short of a
# flag its users get is refused by all of their files.
# Qt's own headers are not precompiled through a library marked
# CORANDEL_PCH_NO_QT (code that never includes Qt but links it, whose names
# Qt's keyword macros such as "slots" would rename), nor for benchmarks.
function(_corandel_pch_kinds out target role skip)
  _corandel_pch_reach(reached ${target} "${skip}" "")
  set(kinds std)
  foreach(dep ${reached})
    if(dep MATCHES "^nlohmann_json")
      list(APPEND kinds json)
    elseif(dep MATCHES "^Qt6::(Widgets|WebEngineWidgets|OpenGLWidgets)$")
      list(APPEND kinds link_qtwidgets)
    elseif(dep MATCHES "^Qt6::")
      list(APPEND kinds link_qtcore)
    elseif(dep MATCHES "^OpenSSL::")
      list(APPEND kinds ssl)
    elseif(dep MATCHES "^PkgConfig::")
      # Imported in a folder of its own, so recorded there (see below).
      string(MAKE_C_IDENTIFIER "${dep}" key)
      get_property(options GLOBAL PROPERTY CORANDEL_PCH_IMPORTED_${key})
      list(APPEND kinds ${options})
    endif()
  endforeach()
  if("link_qtwidgets" IN_LIST kinds)
    list(REMOVE_ITEM kinds link_qtcore)
  endif()
  get_target_property(no_qt ${target} CORANDEL_PCH_NO_QT)
  if(kinds MATCHES "link_qt" AND NOT no_qt AND NOT role STREQUAL "bench")
    _corandel_pch_reach(reached ${target} "${skip}" CORANDEL_PCH_NO_QT)
    foreach(dep ${reached})
      if(dep MATCHES "^Qt6::(Widgets|WebEngineWidgets|OpenGLWidgets)$")
        list(APPEND kinds qtcore qtwidgets)
      elseif(dep MATCHES "^Qt6::")
        list(APPEND kinds qtcore)
      endif()
    endforeach()
  endif()
  # Qt's headers make the holder link Qt anyway; a library is position
  # independent with or without Qt, whose macros the headers here never read.
  if("qtwidgets" IN_LIST kinds OR role STREQUAL "lib")
    list(REMOVE_ITEM kinds link_qtcore link_qtwidgets)
  elseif("qtcore" IN_LIST kinds)
    list(REMOVE_ITEM kinds link_qtcore)
  endif()
  list(REMOVE_DUPLICATES kinds)
  list(SORT kinds)
  set(${out} ${kinds} PARENT_SCOPE)
endfunction()

# The targets a target's compile takes usage requirements from: its links
# and their public links, not past targets that have the property <stop>.
function(_corandel_pch_reach out target skip stop)
  set(seen)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue)
  endif()
  while(queue)
    list(POP_FRONT queue dep)
    # Items linked from another folder carry its scope marker; a static
    # library's private links reach its users as LINK_ONLY and bring them
    # no compile flags.
    if(dep MATCHES "^::@" OR dep MATCHES "^\\$<LINK_ONLY:")
      continue()
    endif()
    string(REGEX REPLACE "::@\\(.*\\)$" "" dep "${dep}")
    if(dep IN_LIST skip OR dep IN_LIST seen OR dep STREQUAL target)
      continue()
    endif()
    list(APPEND seen ${dep})
    if(TARGET ${dep} AND NOT dep MATCHES "::")
      get_target_property(aliased ${dep} ALIASED_TARGET)
      if(aliased)
        set(dep ${aliased})
      endif()
      get_target_property(imported ${dep} IMPORTED)
      set(stopped FALSE)
      if(stop)
        get_target_property(stopped ${dep} ${stop})
      endif()
      if(NOT imported AND NOT stopped)
        get_target_property(links ${dep} INTERFACE_LINK_LIBRARIES)
        if(links)
          list(APPEND queue ${links})
        endif()
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The feature macros of the pkg-config targets a folder imports, recorded at
# the end of the folder, where they are visible.
function(_corandel_pch_record_imported)
  get_property(targets DIRECTORY PROPERTY IMPORTED_TARGETS)
  foreach(t ${targets})
    if(t MATCHES "^PkgConfig::")
      get_target_property(options ${t} INTERFACE_COMPILE_OPTIONS)
      set(macros)
      foreach(option ${options})
        if(option MATCHES "^-D_")
          list(APPEND macros ${option})
        endif()
      endforeach()
      string(MAKE_C_IDENTIFIER "${t}" key)
      set_property(GLOBAL PROPERTY CORANDEL_PCH_IMPORTED_${key} ${macros})
    endif()
  endforeach()
endfunction()

# _corandel_precompile(<target> <role> <main>)
#   role is "lib", "test" (test code has its own flags and the test headers)
#   or "bench" (an executable with the build type's flags); main is the test
#   main library (tests only, else "-").
function(_corandel_precompile target role main)
  get_property(noted DIRECTORY PROPERTY CORANDEL_PCH_NOTED)
  if(NOT noted)
    set_property(DIRECTORY PROPERTY CORANDEL_PCH_NOTED ON)
    cmake_language(DEFER CALL _corandel_pch_record_imported)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" OR NOT CORANDEL_PCH)
    return()
  endif()
  set_target_properties(${target} PROPERTIES CORANDEL_PCH_ROLE ${role} CORANDEL_PCH_MAIN ${main})
  set_property(GLOBAL APPEND PROPERTY CORANDEL_PCH_TARGETS ${target})
endfunction()

function(_corandel_pch_assign)
  get_property(targets GLOBAL PROPERTY CORANDEL_PCH_TARGETS)
  foreach(target ${targets})
    get_target_property(role ${target} CORANDEL_PCH_ROLE)
    get_target_property(main ${target} CORANDEL_PCH_MAIN)
    # The test main and GoogleTest are in the holder's own links.
    _corandel_pch_kinds(kinds ${target} ${role} "${main};GTest::gtest;GTest::gmock;GTest::gtest_main")
    # Flags the holder gets from the test main it links are no kinds of their
    # own, so that the tests of one main share fewer holders.
    if(TARGET ${main})
      get_target_property(imported ${main} IMPORTED)
      if(NOT imported)
        _corandel_pch_kinds(main_kinds ${main} bench "")
        if("link_qtwidgets" IN_LIST main_kinds)
          list(REMOVE_ITEM kinds link_qtcore link_qtwidgets)
        elseif("link_qtcore" IN_LIST main_kinds)
          list(REMOVE_ITEM kinds link_qtcore)
        endif()
        foreach(kind ${main_kinds})
          if(kind MATCHES "^-D")
            list(REMOVE_ITEM kinds ${kind})
          endif()
        endforeach()
      endif()
    endif()
    if(role STREQUAL "test")
      list(APPEND kinds test)
    endif()
    _corandel_add_pch(${target} ${role} ${main} ${kinds})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _corandel_pch_assign)

# Targets whose precompiled header holds the same headers under the same
# flags share one, built by a small holder target per kind of header set:
# a precompiled header takes a dozen CPU seconds and some 140 MB, and one
# per target was a tenth of a build's time and most of its disk. The holder
# links what sets the flags of its users (the test main brings Qt's macros
# and -fPIC, GoogleTest its own macro), so the compiler accepts the file for
# all of them. C++ headers only: a C file of the target gets none.
set(CORANDEL_PCH_ORDER std json qtcore qtwidgets ssl test)
function(_corandel_add_pch target role main)
  set(kinds ${ARGN})
  set(key ${role})
  if(role STREQUAL "test")
    string(APPEND key "_${main}")
  endif()
  foreach(kind ${kinds})
    string(APPEND key "_${kind}")
  endforeach()
  string(MAKE_C_IDENTIFIER "corandel_pch_${key}" holder)
  if(NOT TARGET ${holder})
    set(headers)
    foreach(kind ${CORANDEL_PCH_ORDER})
      if(kind IN_LIST kinds)
        foreach(header ${CORANDEL_PCH_${kind}})
          string(REPLACE ">" "$<ANGLE-R>" header "${header}")
          list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
        endforeach()
      endif()
    endforeach()
    set(source ${PROJECT_BINARY_DIR}/pch/${holder}.cpp)
    file(GENERATE OUTPUT ${source} CONTENT "// precompiled header holder\n")
    add_library(${holder} OBJECT ${source})
    target_precompile_headers(${holder} PRIVATE ${headers})
    if(role STREQUAL "test")
      # Built like the test executables: position independent as executables
      # are, with the test code's flags.
      set_target_properties(${holder} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${holder} PRIVATE -fPIE ${CORANDEL_TEST_FLAGS})
      target_link_libraries(${holder} PRIVATE GTest::gtest GTest::gmock ${main})
    elseif(role STREQUAL "bench")
      set_target_properties(${holder} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${holder} PRIVATE -fPIE)
    endif()
    if("qtwidgets" IN_LIST kinds OR "link_qtwidgets" IN_LIST kinds)
      target_link_libraries(${holder} PRIVATE Qt6::Widgets)
    elseif("qtcore" IN_LIST kinds OR "link_qtcore" IN_LIST kinds)
      target_link_libraries(${holder} PRIVATE Qt6::Core)
    endif()
    foreach(kind ${kinds})
      if(kind MATCHES "^-D")
        target_compile_options(${holder} PRIVATE ${kind})
      endif()
    endforeach()
  endif()
  set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${holder})
endfunction()

# Libraries compile their sources in batches too, for the same reason: the
# standard library, JSON and Qt templates a batch shares are instantiated and
# optimised once. The same rule holds for their files' helpers: a file whose
# unnamed-namespace or static names another file of the library also defines
# keeps them in a namespace named after the file (or gives them a more
# precise name); a file that cannot share a batch sets
# SKIP_UNITY_BUILD_INCLUSION with the reason beside it. Files with compile
# options or definitions of their own are compiled alone by CMake anyway.
# The batch size weighs a cold build against an edit, which recompiles its
# whole batch: the largest libraries built cold in batches of 16 took a
# quarter less processor time than in batches of 8, in batches of 32 a
# quarter less again.
option(CORANDEL_UNITY_LIBRARIES "Compile library sources in batches" ON)
set(CORANDEL_UNITY_LIBRARY_BATCH_SIZE 16 CACHE STRING "Library sources per batch of a unity build")

function(_corandel_library_unity target)
  if(NOT CORANDEL_UNITY_LIBRARIES)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${CORANDEL_UNITY_LIBRARY_BATCH_SIZE})
endfunction()

# corandel_library(<target> [DIRS <dirs...>] [DEPS <libs...>] [EXCLUDE <regexes...>])
#   A component library from every .cpp in DIRS (default: the current folder)
#   except *_test.cpp, *_fuzz.cpp and the files whose path matches an EXCLUDE
#   regex. Headers are included as "<path from the repository root>/<file>.h".
function(corandel_library target)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS;EXCLUDE" ${ARGN})
  _corandel_sources(srcs "*.cpp" ${ARG_DIRS})
  list(FILTER srcs EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
  foreach(pattern ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT srcs)
    # header-only so far
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    _corandel_precompile(${target} lib -)
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  _corandel_precompile(${target} lib -)
  _corandel_library_unity(${target} ${srcs})
endfunction()

# corandel_tests(<target> [DIRS <dirs...>] [DEPS <libs...>] [LABELS <labels...>]
#                [PEER <suites...>] [TSAN <suites...>] [SERIAL <suites...>] [MAIN <library>]
#                [EXCLUDE <regexes...>])
#   One GoogleTest executable from every *_test.cpp in DIRS (but those whose
#   path matches an EXCLUDE regex), registered with CTest.
#   MAIN is the library holding main(): by default corandel_test_main, which
#   runs the tests inside a Qt application; code that must not link Qt (the
#   engine) gives a main of its own.
#   PEER names the tests that run against real outside programs (Janus,
#   coturn, openssl s_server, tshark, ...): they carry the label "peer" and run
#   once, in the plain build. TSAN names those of them that prove thread safety
#   through a real peer: they also carry "tsan" and run under ThreadSanitizer.
#   SERIAL names peers judged on real-time delivery that other tests' load
#   spoils (a missed audio cycle shifts the delay): they run alone. An entry
#   named under TSAN and SERIAL is both.
#   An entry is a test suite ("IceJanusTest") or one test ("Suite.Test").
#   PROCESSORS gives peer entries a slot count of their own, as pairs
#   "<entry> <count>": a scenario that runs several programs at once (a
#   meeting: one per client and one for the services) takes that many of
#   ctest's slots, so `ctest -j` never starts more of them than the machine
#   carries. A count measured for the test (tests/ctest-peer-processors.txt)
#   wins when it is higher.
# Test code is built for a short build, not for speed: what a test measures
# runs in the libraries, which keep the build type's optimisation. Line
# tables are enough for the stacks a failing test prints.
set(CORANDEL_TEST_FLAGS -O0 -g1 CACHE STRING "Extra compile flags of test executables")
# Test executables compile their sources in batches (unity builds): most of a
# test source's compile time goes to the same GoogleTest, GoogleMock and JSON
# templates, which a batch instantiates once. Files of a batch share their
# unnamed namespaces, so a test file whose helpers take names another test
# file of the executable uses keeps them in a namespace named after the file;
# one that cannot share a batch at all sets SKIP_UNITY_BUILD_INCLUSION. The
# executables listed below are still built file by file.
option(CORANDEL_UNITY_TESTS "Compile test executables in batches of sources" ON)
set(CORANDEL_UNITY_BATCH_SIZE 8 CACHE STRING "Test sources per batch of a unity build")
set(CORANDEL_UNITY_EXCLUDED_TESTS mervo_sdk_tests mervo_logforupload_tests mervo_logforupload_service_tests
  mervo_core_testing_tests)

function(corandel_tests target)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "MAIN" "DIRS;DEPS;LABELS;PEER;TSAN;SERIAL;EXCLUDE;PROCESSORS" ${ARGN})
  # Read by _corandel_discover: "<regex>=<count>" for each declared entry.
  set(_corandel_processor_rules)
  list(LENGTH ARG_PROCESSORS pairs)
  math(EXPR odd "${pairs} % 2")
  if(odd)
    message(FATAL_ERROR "corandel_tests(${target}): PROCESSORS takes pairs of an entry and a count")
  endif()
  set(i 0)
  while(i LESS pairs)
    list(GET ARG_PROCESSORS ${i} entry)
    math(EXPR j "${i} + 1")
    list(GET ARG_PROCESSORS ${j} n)
    if(NOT n MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "corandel_tests(${target}): PROCESSORS count of ${entry} is not a positive number: ${n}")
    endif()
    string(REPLACE "." "\\." regex "${entry}")
    if(entry MATCHES "\\.")
      set(regex "(^|/)${regex}(/|$)")
    else()
      set(regex "(^|/)${regex}\\.")
    endif()
    list(APPEND _corandel_processor_rules "${regex}=${n}")
    math(EXPR i "${i} + 2")
  endwhile()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_MAIN)
    set(ARG_MAIN corandel_test_main)
  endif()
  _corandel_sources(srcs "*_test.cpp" ${ARG_DIRS})
  foreach(pattern ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock ${ARG_MAIN})
  if(TARGET corandel_crash_report)
    target_link_libraries(${target} PRIVATE corandel_crash_report)
    # Names in the stack a crashing test prints.
    target_link_options(${target} PRIVATE -rdynamic)
  endif()
  target_compile_options(${target} PRIVATE ${CORANDEL_TEST_FLAGS})
  _corandel_precompile(${target} test ${ARG_MAIN})
  if(CORANDEL_UNITY_TESTS AND NOT target IN_LIST CORANDEL_UNITY_EXCLUDED_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CORANDEL_UNITY_BATCH_SIZE})
  endif()
  set_property(GLOBAL APPEND PROPERTY CORANDEL_TEST_TARGETS ${target})
  if(NOT ARG_PEER AND NOT ARG_TSAN AND NOT ARG_SERIAL)
    # A target labelled "peer" as a whole has nothing the sanitizer builds run.
    if(NOT "peer" IN_LIST ARG_LABELS)
      set_property(GLOBAL APPEND PROPERTY CORANDEL_SANITIZER_TEST_TARGETS ${target})
    endif()
    _corandel_discover(${target} "" ${ARG_LABELS})
    return()
  endif()
  # Entries become gtest patterns that also match value-parameterised
  # instances ("Prefix/Suite.Test/Param").
  set(peer)
  set(tsan)
  set(serial)
  set(tsan_serial)
  foreach(entry ${ARG_PEER} ${ARG_TSAN} ${ARG_SERIAL})
    if(entry MATCHES "\\.")
      set(pattern "*${entry}*")
    else()
      set(pattern "*${entry}.*")
    endif()
    list(FIND ARG_TSAN ${entry} in_tsan)
    list(FIND ARG_SERIAL ${entry} in_serial)
    if(NOT in_tsan EQUAL -1 AND NOT in_serial EQUAL -1)
      list(APPEND tsan_serial "${pattern}")
    elseif(NOT in_tsan EQUAL -1)
      list(APPEND tsan "${pattern}")
    elseif(NOT in_serial EQUAL -1)
      list(APPEND serial "${pattern}")
    else()
      list(APPEND peer "${pattern}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES tsan)
  list(REMOVE_DUPLICATES serial)
  list(REMOVE_DUPLICATES tsan_serial)
  set(all ${peer} ${tsan} ${serial} ${tsan_serial})
  list(JOIN all ":" all_filter)
  _corandel_discover(${target} "-${all_filter}" ${ARG_LABELS})
  # Nor has one whose every suite is a peer one: the sanitizer builds leave
  # it out, and the plain build checks that it lists no test beside them.
  _corandel_only_peer_suites(only_peers "${srcs}" ${ARG_PEER} ${ARG_TSAN} ${ARG_SERIAL})
  if(NOT only_peers AND NOT "peer" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY CORANDEL_SANITIZER_TEST_TARGETS ${target})
  elseif(only_peers AND NOT CORANDEL_SANITIZE)
    add_test(NAME ${target}_lists_only_peers COMMAND ${target} --gtest_list_tests "--gtest_filter=-${all_filter}")
    set_tests_properties(${target}_lists_only_peers PROPERTIES LABELS unit
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen" FAIL_REGULAR_EXPRESSION "(^|\n)  [^ \n]")
  endif()
  if(peer)
    list(JOIN peer ":" peer_filter)
    _corandel_discover(${target} "${peer_filter}" peer)
  endif()
  if(tsan)
    list(JOIN tsan ":" tsan_filter)
    _corandel_discover(${target} "${tsan_filter}" peer tsan)
  endif()
  if(serial)
    list(JOIN serial ":" serial_filter)
    _corandel_discover(${target} "${serial_filter}" peer serial)
  endif()
  if(tsan_serial)
    list(JOIN tsan_serial ":" tsan_serial_filter)
    _corandel_discover(${target} "${tsan_serial_filter}" peer tsan serial)
  endif()
endfunction()

# Whether every test suite the sources define is one of the whole-suite
# entries given (which match as "*<entry>.*", so also "Prefix/<entry>").
function(_corandel_only_peer_suites out sources)
  set(entries ${ARGN})
  list(FILTER entries EXCLUDE REGEX "\\.")
  set(found FALSE)
  foreach(src ${sources})
    file(STRINGS ${src} lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
    foreach(line ${lines})
      string(REGEX REPLACE "^[A-Z_]+\\([ \t]*([A-Za-z0-9_]+).*" "\\1" suite "${line}")
      set(covered FALSE)
      foreach(entry ${entries})
        if(suite MATCHES "${entry}$")
          set(covered TRUE)
          break()
        endif()
      endforeach()
      if(NOT covered)
        set(${out} FALSE PARENT_SCOPE)
        return()
      endif()
      set(found TRUE)
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Registers the tests of <target> that match a gtest filter (empty: all) with
# the given labels. Test discovery takes one value per property, so a second
# label is set by a CTest include file that runs after the discovered tests.
function(_corandel_discover target filter)
  set(labels ${ARGN})
  list(GET labels 0 first)
  get_property(count GLOBAL PROPERTY CORANDEL_DISCOVER_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY CORANDEL_DISCOVER_COUNT ${count})
  set(list_var corandel_discovered_${count})
  set(filter_args)
  if(filter)
    set(filter_args TEST_FILTER "${filter}")
  endif()
  gtest_discover_tests(${target} ${filter_args} TEST_LIST ${list_var}
    PROPERTIES LABELS "${first}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  list(LENGTH labels n)
  if(n GREATER 1)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels_${count}.cmake)
    file(WRITE ${file} "if(${list_var})\n  set_tests_properties(\${${list_var}} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
  # Peers run in real time beside their own helper processes, most of it
  # waiting: each takes one of ctest's slots, or as many as the processors
  # it was measured to keep busy (tests/ctest-peer-processors.txt), so the
  # slots match the cores and a busy peer is not starved.
  # Under ThreadSanitizer everything runs many times slower: a peer judged in
  # real time (frames rendered, speech heard) runs alone there.
  if("peer" IN_LIST labels)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_peer_${count}.cmake)
    if(CORANDEL_SANITIZE STREQUAL "thread" OR "serial" IN_LIST labels)
      file(WRITE ${file} "if(${list_var})\n  set_tests_properties(\${${list_var}} PROPERTIES RUN_SERIAL TRUE)\nendif()\n")
    else()
      set(declared "")
      foreach(rule ${_corandel_processor_rules})
        string(REGEX MATCH "^(.*)=([0-9]+)$" matched "${rule}")
        set(slots ${CMAKE_MATCH_2})
        string(REPLACE "\\" "\\\\" quoted "${CMAKE_MATCH_1}")
        string(APPEND declared "  if(test MATCHES \"${quoted}\" AND n LESS ${slots})\n"
          "    set(n ${slots})\n"
          "  endif()\n")
      endforeach()
      file(WRITE ${file} "include(${CORANDEL_PEER_PROCESSORS})\n"
        "foreach(test IN LISTS ${list_var})\n"
        "  set(n 0)\n"
        "  if(DEFINED corandel_processors_\${test})\n"
        "    set(n \${corandel_processors_\${test}})\n"
        "  endif()\n"
        "${declared}"
        "  if(n GREATER 0)\n"
        "    set_tests_properties(\${test} PROPERTIES PROCESSORS \${n})\n"
        "  endif()\n"
        "endforeach()\n")
    endif()
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()

# corandel_fuzz(<target> <source> [DEPS <libs...>])
#   A libFuzzer target, built only in the fuzz configuration.
function(corandel_fuzz target source)
  if(NOT CORANDEL_SANITIZE STREQUAL "fuzz")
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY CORANDEL_FUZZ_TARGETS ${target})
endfunction()

# corandel_link_rtc_stack(<target>)
#   The RTC stack a meeting process runs on: the SDK over the real engine and
#   the platform's audio, camera and screen backends that its capture and
#   playout reach. The client and the programs that stand in for it link the
#   stack through this one rule, so they run on the same devices.
function(corandel_link_rtc_stack target)
  target_link_libraries(${target} PRIVATE mervo_sdk vesmo_engine platform_audio platform_video platform_screen)
endfunction()
