# Helpers every module uses to add its libraries, tests and benchmarks.

if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    message(FATAL_ERROR "both builds are 32-bit: configure with a toolchain file from tools/cmake")
endif()

option(OFFICE_SANITIZE "build the native tree with AddressSanitizer and UBSan" ON)

# A native tree built without the sanitizers and with DWARF 4 debug information (what this
# valgrind reads) is checked for races with Helgrind, and tells it of the locks it cannot see.
if(NOT WIN32 AND NOT OFFICE_SANITIZE AND CMAKE_CXX_FLAGS MATCHES "-gdwarf-4")
    set(OFFICE_HELGRIND ON)
    add_compile_definitions(OFFICE_HELGRIND)
endif()

set(OFFICE_WARNINGS -Wall -Wextra -Wpedantic -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND OFFICE_WARNINGS -Wno-gnu-zero-variadic-macro-arguments)
endif()

# Linked into each Win32 program and DLL: a thread's thread_local objects are destroyed before the
# runtime frees their storage (see the file).
set(OFFICE_THREAD_EXIT_ORDER ${CMAKE_CURRENT_LIST_DIR}/../runtime/thread_exit_order.cpp)

# Settings shared by every target of ours (not by GoogleTest's).
function(office_target target)
    target_compile_options(${target} PRIVATE ${OFFICE_WARNINGS})
    if(WIN32)
        target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY")
            target_sources(${target} PRIVATE ${OFFICE_THREAD_EXIT_ORDER})
        endif()
    elseif(OFFICE_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
endfunction()

function(office_library name)
    cmake_parse_arguments(ARG "SHARED" "" "SOURCES;LIBS" ${ARGN})
    if(ARG_SHARED)
        add_library(${name} SHARED ${ARG_SOURCES})
    else()
        add_library(${name} STATIC ${ARG_SOURCES})
    endif()
    office_target(${name})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

set(OFFICE_TOOLS ${CMAKE_CURRENT_LIST_DIR}/..)

# Sets a target's output file name, FILE as it stands ("SQLENGINE.DLL").
function(office_file_name target file)
    cmake_path(GET file STEM LAST_ONLY stem)
    cmake_path(GET file EXTENSION LAST_ONLY extension)
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${stem} SUFFIX "${extension}")
endfunction()

# A DLL. FILE: its file name on Windows; natively it is lib<name>.so unless NATIVE_FILE names
# it. DEF: the .def whose names, and only those, it exports on both builds: natively through
# hidden visibility and a version script made from the .def, checked by ctest's <name>_exports
# (without a .def a library exports what its code marks). ABI <target> <folder>: the interface
# target of its interface headers, made here if it does not exist yet; the DLL and its
# consumers link it. IMPORTS: what it links. DIRECTORY: where the file goes instead of bin/.
# UNDECORATED: the stdcall names of the .def are exported without their decoration. UNMARKED:
# the code marks none of its exports as visible (a vendor's interface, whose Win32 exports only
# the .def names): natively the version script alone hides the rest. LACKING (native build):
# names of the .def that this copy of a library is built without.
function(office_dll name)
    cmake_parse_arguments(ARG "UNDECORATED;UNMARKED" "FILE;NATIVE_FILE;DEF;DIRECTORY"
                          "ABI;SOURCES;IMPORTS;LACKING" ${ARGN})
    add_library(${name} SHARED ${ARG_SOURCES})
    office_target(${name})
    if(ARG_ABI)
        list(GET ARG_ABI 0 abi)
        if(NOT TARGET ${abi})
            list(GET ARG_ABI 1 folder)
            add_library(${abi} INTERFACE)
            target_include_directories(${abi} INTERFACE ${folder})
        endif()
        target_link_libraries(${name} PUBLIC ${abi})
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_IMPORTS})
    if(WIN32)
        office_file_name(${name} ${ARG_FILE})
    elseif(ARG_NATIVE_FILE)
        office_file_name(${name} ${ARG_NATIVE_FILE})
    endif()
    if(ARG_DIRECTORY)
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_DIRECTORY}
                              LIBRARY_OUTPUT_DIRECTORY ${ARG_DIRECTORY})
    endif()
    if(NOT ARG_DEF)
        return()
    endif()
    cmake_path(ABSOLUTE_PATH ARG_DEF BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE def)
    if(WIN32)
        target_sources(${name} PRIVATE ${def})
        if(ARG_UNDECORATED)
            target_link_options(${name} PRIVATE -Wl,--kill-at)
        endif()
        return()
    endif()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    add_custom_command(OUTPUT ${script}
        COMMAND ${OFFICE_TOOLS}/check-exports --version-script ${def} ${script} ${ARG_LACKING}
        DEPENDS ${def} ${OFFICE_TOOLS}/check-exports)
    add_custom_target(${name}_version_script DEPENDS ${script})
    add_dependencies(${name} ${name}_version_script)
    if(NOT ARG_UNMARKED)
        set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                              C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    endif()
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${script})
    target_link_options(${name} PRIVATE -Wl,--version-script=${script})
    add_test(NAME ${name}_exports
             COMMAND ${OFFICE_TOOLS}/check-exports $<TARGET_FILE:${name}> ${def} ${ARG_LACKING})
endfunction()

# A resource-only DLL (a language library, a test's resource library): no code, no entry
# point. FILE: its file name; INCLUDES: interface targets whose folders its scripts include
# from; DIRECTORY: where the file goes instead of bin/.
function(office_resource_dll name)
    cmake_parse_arguments(ARG "" "FILE;DIRECTORY" "SOURCES;INCLUDES" ${ARGN})
    add_library(${name} SHARED ${ARG_SOURCES})
    office_file_name(${name} ${ARG_FILE})
    set_target_properties(${name} PROPERTIES LINKER_LANGUAGE C)
    target_link_options(${name} PRIVATE -nostdlib -Wl,-e,0)
    target_link_libraries(${name} PRIVATE ${ARG_INCLUDES})
    if(ARG_DIRECTORY)
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_DIRECTORY})
    endif()
endfunction()

# GoogleTest: Debian's i386 build natively, compiled from its sources for Windows.
if(WIN32)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
    find_package(GTest CONFIG REQUIRED)
    find_package(benchmark CONFIG REQUIRED)
endif()

# One test executable registered as one ctest entry; on Windows it runs under Wine.
function(office_test name)
    cmake_parse_arguments(ARG "GUI" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    office_target(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    if(WIN32)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
    endif()
    if(ARG_GUI)
        # Windows of one test must not meet those of another on the shared display.
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK desktop)
    endif()
endfunction()

# Benchmarks (bench/ folders, native build) are built with everything so that they keep
# compiling, and measured by tools/bench in a tree of their own without sanitizers.
add_custom_target(benchmarks)
function(office_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(WIN32)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    office_target(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
    add_dependencies(benchmarks ${name})
endfunction()

# A libFuzzer target (sanitized native trees only), run by ctest as a bounded campaign of RUNS
# inputs of at most MAX_LEN bytes, seeded from CORPUS when given. libFuzzer writes what it finds
# into its first corpus folder: a scratch one in the build tree, so that the seeds stay as they are.
function(office_fuzz name)
    cmake_parse_arguments(ARG "" "RUNS;MAX_LEN;CORPUS" "SOURCES;INCLUDES;LIBS" ${ARGN})
    if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND OFFICE_SANITIZE))
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    office_target(${name})
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set(found ${CMAKE_CURRENT_BINARY_DIR}/${name}_found)
    file(MAKE_DIRECTORY ${found})
    add_test(NAME ${name} COMMAND ${name} -runs=${ARG_RUNS} -max_len=${ARG_MAX_LEN} ${found}
                                  ${ARG_CORPUS})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# The Wine session of a test run: one prefix and one display, set up before the first Win32
# test and torn down after the last.
if(WIN32)
    set(OFFICE_WINE_RUN ${OFFICE_TOOLS}/wine-run)
    add_test(NAME wine-session-start COMMAND ${OFFICE_WINE_RUN} --start ${CMAKE_BINARY_DIR})
    add_test(NAME wine-session-stop COMMAND ${OFFICE_WINE_RUN} --stop ${CMAKE_BINARY_DIR})
    set_tests_properties(wine-session-start PROPERTIES FIXTURES_SETUP wine TIMEOUT 600)
    set_tests_properties(wine-session-stop PROPERTIES FIXTURES_CLEANUP wine)
endif()
