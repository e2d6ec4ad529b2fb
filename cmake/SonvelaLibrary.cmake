# Every leaf folder of src/ is one static library named after its path (src/core/subtitles ->
# sonvela_core_subtitles), made of the sources directly in that folder, so adding a file needs no edit
# here. Its CMakeLists.txt states what it links:
#   sonvela_library(LINKS sonvela_core_base Qt6::Core)
# Every library exposes the one include root src/ (plus the generated headers), so includes always name
# the owning folder ("core/subtitles/SubtitleTimeline.h").
function(sonvela_library)
  cmake_parse_arguments(arg "" "" "LINKS" ${ARGN})
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" suffix "${relative}")
  set(name "sonvela_${suffix}")
  file(GLOB compiled CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  if(compiled)
    add_library(${name} STATIC ${compiled} ${headers})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
    target_link_libraries(${name} PUBLIC ${arg_LINKS})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    sonvela_unity(${name})
  else()
    add_library(${name} INTERFACE ${headers})
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
    target_link_libraries(${name} INTERFACE ${arg_LINKS})
  endif()
endfunction()

# In sanitizer builds every test runs with leak checking on and stops at the first report of any kind.
# The options every program of the tests needs, run by hand too, it carries itself:
#   sonvela_sanitizer_options(<target>)
# (tests/support/core/SanitizerRuntimeOptions.cpp: the runtime's __tls_get_addr interceptor stays off).
function(sonvela_sanitizer_options target)
  if(SONVELA_SANITIZE)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/core/SanitizerRuntimeOptions.cpp")
  endif()
endfunction()

function(sonvela_sanitizer_environment test)
  if(SONVELA_SANITIZE)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/leak-suppressions.txt"
      "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  endif()
endfunction()

# The <Name>Test.cpp files of a folder of tests/ make one test program, tests/core/history ->
# bin/sonvela_tests_core_history, whose target name the function leaves in `tests_target` for the folder's
# CMakeLists.txt (definitions, dependencies). In unity builds its files are compiled in batches. Each test
# case is a ctest test of its own, named after its file and itself
# (SubtitleHistoryLibraryTest.History.OpensTheArchive, so `ctest -R` with a file's or a case's name and the
# per-case report work), run in a process of its own and labelled with its folder. The program runs its
# tests under a QCoreApplication, or a QApplication when GUI stands alone or names a file of the folder:
#   sonvela_tests(LINKS sonvela_platform_text GUI QtTextTypesetterTest SERIAL)
#   sonvela_tests(LINKS sonvela_ui_menubar GUI)
# SERIAL: the folder's tests run alone (they measure real-time audio on the one private sound server).
# APART: files that set up the whole process their own way before main (another session bus, no bus at all)
# and so are a program of their own, bin/<Name> (target <Name>_program).
function(sonvela_tests)
  cmake_parse_arguments(arg "SERIAL" "" "LINKS;GUI;APART" ${ARGN})
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" suffix "${relative}")
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp")
  set(main core)
  if("GUI" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    set(main gui)
  endif()
  foreach(source IN LISTS sources)
    get_filename_component(name "${source}" NAME_WE)
    if(name IN_LIST arg_GUI)
      set(main gui)
    endif()
  endforeach()
  foreach(source IN LISTS sources)
    get_filename_component(name "${source}" NAME_WE)
    if(name IN_LIST arg_APART)
      set(program ${name}_program)
      add_executable(${program} "${source}")
      set_target_properties(${program} PROPERTIES OUTPUT_NAME ${name})
      sonvela_test_program(${program} "${main}" "${relative}" "${arg_SERIAL}" "${source}" LINKS ${arg_LINKS})
    else()
      list(APPEND folder_sources "${source}")
    endif()
  endforeach()
  if(folder_sources)
    set(program sonvela_tests_${suffix})
    add_executable(${program} ${folder_sources})
    sonvela_test_program(${program} "${main}" "${relative}" "${arg_SERIAL}" "${folder_sources}" LINKS ${arg_LINKS})
    sonvela_unity(${program})
    set(tests_target ${program} PARENT_SCOPE)
  endif()
endfunction()

# One test program made of `sources`, registered with ctest case by case: the
# cases are read from the sources (TEST, TEST_F, TEST_P, TYPED_TEST) when CMake runs, so nothing has to run
# at build time (GUI test programs need a display).
# The ctest names of the cases in one test file (<Name>Test.cpp), for properties of their own:
#   sonvela_test_cases(cases NativeValidationCaptureTest)
#   set_property(TEST ${cases} APPEND PROPERTY ENVIRONMENT "QT_SCALE_FACTOR=2")
function(sonvela_test_cases variable name)
  get_property(cases GLOBAL PROPERTY SONVELA_TEST_CASES_${name})
  if(NOT cases)
    message(FATAL_ERROR "No test cases registered for ${name}")
  endif()
  set(${variable} ${cases} PARENT_SCOPE)
endfunction()

function(sonvela_test_program program main label serial sources)
  cmake_parse_arguments(arg "" "" "LINKS" ${ARGN})
  target_link_libraries(${program} PRIVATE ${arg_LINKS} sonvela_test_support_core sonvela_test_main_${main})
  sonvela_sanitizer_options(${program})
  # Test code is compiled at -Og whatever the build type: the product's libraries keep their own
  # optimisation, while the test files (gtest expansions, coroutine frames) compile about half again as
  # fast as at -O2 with -g.
  target_compile_options(${program} PRIVATE -Og)
  sonvela_automoc_where_needed(${program} "${sources}")
  add_dependencies(${program} sonvela_voice_assets)
  set_property(GLOBAL APPEND PROPERTY SONVELA_TEST_PROGRAMS ${program})
  set_target_properties(${program} PROPERTIES SONVELA_TEST_FOLDER "${label}")
  set(cases)
  foreach(source IN LISTS sources)
    get_filename_component(name "${source}" NAME_WE)
    gtest_add_tests(TARGET ${program} SOURCES "${source}" TEST_PREFIX "${name}." TEST_LIST file_cases)
    if(NOT file_cases)
      message(FATAL_ERROR "No test cases found in ${source}")
    endif()
    # The cases of one file never run at the same time (they were written to run one after the other
    # in one program: the same bus names, locks and servers); those of different files may.
    set_tests_properties(${file_cases} PROPERTIES RESOURCE_LOCK "${name}")
    # A folder's CMakeLists.txt reads one file's cases with sonvela_test_cases() to give them properties.
    set_property(GLOBAL PROPERTY SONVELA_TEST_CASES_${name} ${file_cases})
    list(APPEND cases ${file_cases})
  endforeach()
  set_tests_properties(${cases} PROPERTIES LABELS "${label}" TIMEOUT 600)
  if(serial)
    set_tests_properties(${cases} PROPERTIES RUN_SERIAL ON)
  endif()
  foreach(case IN LISTS cases)
    sonvela_sanitizer_environment(${case})
  endforeach()
endfunction()

# Cases that need the screen to themselves (they drive the real pointer, start a compositing manager or
# read the screen back) run one at a time on a display of the test services where no other test's window can
# lie over theirs or take their clicks (see tests/support/core/DesktopDisplay.h). There are two such
# displays, each with its lock: DISPLAY 2 puts a long case on the second, so it does not hold up the others.
# Being one at a time, they are also put first in the queue (COST): left to the end, they would run alone
# while the other slots idle.
#   sonvela_desktop_tests(${cases})
#   sonvela_desktop_tests(${cases} DISPLAY 2)
function(sonvela_desktop_tests)
  cmake_parse_arguments(arg "" "DISPLAY" "" ${ARGN})
  set(lock desktop)
  set(display 1)
  if(arg_DISPLAY STREQUAL "2")
    set(lock desktop2)
    set(display 2)
  endif()
  set_property(TEST ${arg_UNPARSED_ARGUMENTS} APPEND PROPERTY RESOURCE_LOCK ${lock})
  set_property(TEST ${arg_UNPARSED_ARGUMENTS} APPEND PROPERTY ENVIRONMENT "SONVELA_ON_DESKTOP_DISPLAY=${display}")
  set_property(TEST ${arg_UNPARSED_ARGUMENTS} PROPERTY COST 1000)
endfunction()

# Window cases that must hold under the window managers users run: each is registered once more for each
# managed display of the test services (openbox, xfwm4; see scripts/with-test-services) as <case>.openbox
# and <case>.xfwm4, with the case's own properties and that display's lock. The case's own registration
# stays the run without a manager. Call it after the cases have all their other properties.
#   sonvela_window_manager_tests(${tests_target} ${cases})
function(sonvela_window_manager_tests program)
  foreach(case IN LISTS ARGN)
    # <File>.<Suite>.<Case> runs the program's <Suite>.<Case>.
    string(REGEX MATCH "^[^.]+\\.(.+)$" matched "${case}")
    set(filter "${CMAKE_MATCH_1}")
    foreach(property LABELS TIMEOUT ENVIRONMENT RESOURCE_LOCK)
      get_test_property(${case} ${property} ${property})
      if(NOT ${property})
        set(${property} "")
      endif()
    endforeach()
    list(FILTER ENVIRONMENT EXCLUDE REGEX "^SONVELA_ON_DESKTOP_DISPLAY=")
    list(FILTER RESOURCE_LOCK EXCLUDE REGEX "^desktop2?$")
    foreach(manager openbox xfwm4)
      add_test(NAME ${case}.${manager} COMMAND ${program} --gtest_filter=${filter})
      set_tests_properties(${case}.${manager} PROPERTIES LABELS "${LABELS}" TIMEOUT ${TIMEOUT} COST 1000
        RESOURCE_LOCK "${RESOURCE_LOCK};${manager}")
      set_property(TEST ${case}.${manager} PROPERTY ENVIRONMENT ${ENVIRONMENT} "SONVELA_ON_DESKTOP_DISPLAY=${manager}")
    endforeach()
  endforeach()
endfunction()

# Runs moc for a test program only when one of its files declares Q_OBJECT, Q_GADGET or Q_NAMESPACE (with
# the matching `#include "<Name>Test.moc"`): automoc costs every other target a scan on each build and a
# generated source to compile. The files are read when CMake runs, and CMake runs again whenever a test file
# changes (its cases are read from it too).
function(sonvela_automoc_where_needed target sources)
  set(needed OFF)
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" declarations REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
    if(declarations)
      set(needed ON)
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC ${needed})
endfunction()

# Every <Name>Bench.cpp in a folder of bench/ is one Google Benchmark program in bin/.
function(sonvela_benchmarks)
  cmake_parse_arguments(arg "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Bench.cpp")
  foreach(source IN LISTS sources)
    get_filename_component(name "${source}" NAME_WE)
    add_executable(${name} "${source}")
    target_link_libraries(${name} PRIVATE ${arg_LINKS} benchmark::benchmark_main)
    target_compile_definitions(${name} PRIVATE SONVELA_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
    add_dependencies(${name} sonvela_voice_assets)
  endforeach()
endfunction()

# Adds every folder below `dir` that has a CMakeLists.txt, in path order.
function(sonvela_add_leaf_folders dir)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS "${dir}/*/CMakeLists.txt")
  list(SORT lists)
  foreach(list IN LISTS lists)
    get_filename_component(folder "${list}" DIRECTORY)
    add_subdirectory("${folder}")
  endforeach()
endfunction()

# Every <Name>Fuzz.cpp in a folder of tests/fuzz/ defines LLVMFuzzerTestOneInput for one parser of outside
# input, with its seed corpus in corpus/<Name>/ beside it. Ordinary builds link a replay main and register
# a test that runs every committed seed; SONVELA_FUZZ builds (clang) link libFuzzer instead.
#   sonvela_fuzz_targets(LINKS sonvela_core_providers_relay)
function(sonvela_fuzz_targets)
  cmake_parse_arguments(arg "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Fuzz.cpp")
  foreach(source IN LISTS sources)
    get_filename_component(name "${source}" NAME_WE)
    add_executable(${name} "${source}")
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    target_link_libraries(${name} PRIVATE ${arg_LINKS})
    if(SONVELA_FUZZ)
      target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
      target_link_options(${name} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${name} PRIVATE sonvela_fuzz_support)
    else()
      target_link_libraries(${name} PRIVATE sonvela_fuzz_replay_main)
      sonvela_sanitizer_options(${name})
      set_property(GLOBAL APPEND PROPERTY SONVELA_TEST_PROGRAMS ${name})
      add_test(NAME ${name} COMMAND ${name} "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
      set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
      sonvela_sanitizer_environment(${name})
    endif()
  endforeach()
endfunction()

# Unity batches: the target's .cpp files are compiled in generated units of SONVELA_UNITY_BATCH files each,
# written when the folder's CMakeLists.txt has run, so it can still switch batching off for one target (or
# give one file COMPILE_OPTIONS of its own, which keeps that file out of the batches):
#   set_target_properties(sonvela_platform_x11 PROPERTIES SONVELA_UNITY OFF)
# The units include their files by paths relative to the checkout ("src/core/net/WebSocketSender.cpp"), so
# the compile cache (with its base directory at the checkout) serves a clone in any other folder too, which
# CMake's own unity build, with absolute paths in its units, does not.
function(sonvela_unity target)
  if(SONVELA_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES SONVELA_UNITY ON)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL sonvela_write_unity_batches [[${target}]])")
  endif()
endfunction()

function(sonvela_write_unity_batches target)
  get_target_property(enabled ${target} SONVELA_UNITY)
  if(NOT enabled)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  # A file with compile options of its own is compiled on its own, where its options apply (a batch
  # compiles with the target's options only).
  set(own)
  foreach(source IN LISTS sources)
    get_source_file_property(options "${source}" COMPILE_OPTIONS)
    if(options)
      list(APPEND own "${source}")
    endif()
  endforeach()
  if(own)
    list(REMOVE_ITEM sources ${own})
  endif()
  list(LENGTH sources count)
  if(count LESS 2)
    return()
  endif()
  set(batches)
  set(content "")
  set(inBatch 0)
  list(GET sources -1 last)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR inBatch "${inBatch} + 1")
    if(inBatch EQUAL SONVELA_UNITY_BATCH OR source STREQUAL last)
      list(LENGTH batches index)
      set(batch "${CMAKE_CURRENT_BINARY_DIR}/${target}_unity_${index}.cpp")
      # Written only when its text changes, so a CMake run recompiles nothing by itself.
      file(CONFIGURE OUTPUT "${batch}" CONTENT "// Generated: a unity batch of ${target}.\n${content}")
      list(APPEND batches "${batch}")
      set(content "")
      set(inBatch 0)
    endif()
  endforeach()
  set_source_files_properties(${sources} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batches})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()
