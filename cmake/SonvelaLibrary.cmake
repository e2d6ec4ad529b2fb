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
  else()
    add_library(${name} INTERFACE ${headers})
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
    target_link_libraries(${name} INTERFACE ${arg_LINKS})
  endif()
endfunction()

# In sanitizer builds every test runs with leak checking on and stops at the first report of any kind.
function(sonvela_sanitizer_environment test)
  if(SONVELA_SANITIZE)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/leak-suppressions.txt"
      "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  endif()
endfunction()

# Every <Name>Test.cpp in a folder of tests/ is one test program linking the given libraries. A test
# runs under a QCoreApplication unless its target property SONVELA_TEST_MAIN is "gui" (a QApplication):
#   sonvela_tests(LINKS sonvela_platform_text GUI QtTextTypesetterTest SERIAL)
# SERIAL: the folder's programs run alone (they measure real-time audio on the one private sound server).
function(sonvela_tests)
  cmake_parse_arguments(arg "SERIAL" "" "LINKS;GUI" ${ARGN})
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp")
  foreach(source IN LISTS sources)
    get_filename_component(name "${source}" NAME_WE)
    add_executable(${name} "${source}")
    if(name IN_LIST arg_GUI)
      set_target_properties(${name} PROPERTIES SONVELA_TEST_MAIN gui)
    endif()
    target_link_libraries(${name} PRIVATE ${arg_LINKS}
      "$<IF:$<STREQUAL:$<TARGET_PROPERTY:SONVELA_TEST_MAIN>,gui>,sonvela_test_main_gui,sonvela_test_main_core>")
    add_dependencies(${name} sonvela_voice_assets)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${relative}" TIMEOUT 600)
    sonvela_sanitizer_environment(${name})
    if(arg_SERIAL)
      set_tests_properties(${name} PROPERTIES RUN_SERIAL ON)
    endif()
  endforeach()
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
      add_test(NAME ${name} COMMAND ${name} "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
      set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
      sonvela_sanitizer_environment(${name})
    endif()
  endforeach()
endfunction()
