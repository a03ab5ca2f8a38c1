# Test helpers: every test runs inside one session (Xvfb, the Wine server and
# the loopback HTTP server), set up and torn down by CTest fixtures.
include(GoogleTest)

add_test(NAME session.start COMMAND ${PROJECT_SOURCE_DIR}/tests/infra/session.sh start ${PROJECT_BINARY_DIR})
add_test(NAME session.stop COMMAND ${PROJECT_SOURCE_DIR}/tests/infra/session.sh stop ${PROJECT_BINARY_DIR})
set_tests_properties(session.start PROPERTIES FIXTURES_SETUP session)
set_tests_properties(session.stop PROPERTIES FIXTURES_CLEANUP session)

# Each case of a GoogleTest program is a CTest test of its own, named
# PROGRAM.Suite.Case, so that one case can be run alone (ctest -R) and a hang
# costs one case's time-out. The cases are listed when CTest starts, by the
# program itself under Wine (listing them at build time under Wine was not
# reliable); a program that changed is listed again.
#   quillora_gtest_cases(TARGET [TIMEOUT seconds per case] [FIXTURES names...]
#                        [RUN_SERIAL] [RESOURCE_LOCK name] [BIN folder])
# Every case needs the session; FIXTURES names further fixtures. BIN is the
# folder the program sees as the built programs' one (QUILLORA_BIN).
function(quillora_gtest_cases target)
    cmake_parse_arguments(ARG "RUN_SERIAL" "TIMEOUT;RESOURCE_LOCK;BIN" "FIXTURES" ${ARGN})
    # A case takes seconds; the limit only ends a hang, and a machine under
    # load may take many times as long.
    set(cost ${ARG_TIMEOUT})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 600)
        set(cost 120)
    endif()
    math(EXPR case_seconds "${ARG_TIMEOUT} - 30")
    if(NOT ARG_BIN)
        set(ARG_BIN ${QUILLORA_BIN})
    endif()
    gtest_discover_tests(${target}
        TEST_PREFIX ${target}.
        EXTRA_ARGS --gtest_color=no
        NO_PRETTY_VALUES
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        TEST_LIST ${target}_CASES)

    # The cases' properties, applied once they are listed: lists (fixtures,
    # the environment) do not pass through the listing's own PROPERTIES.
    set(fixtures session ${ARG_FIXTURES})
    # Without run times from an earlier run (a fresh build), the cases that
    # may run longest start first.
    set(properties "TIMEOUT ${ARG_TIMEOUT} COST ${cost}")
    string(APPEND properties " FIXTURES_REQUIRED \"${fixtures}\"")
    string(APPEND properties " ENVIRONMENT \"QUILLORA_BIN=${ARG_BIN};QUILLORA_TOP=${QUILLORA_TOP};QUILLORA_BUILD=${PROJECT_BINARY_DIR};QUILLORA_CASE_SECONDS=${case_seconds}\"")
    if(ARG_RUN_SERIAL)
        string(APPEND properties " RUN_SERIAL TRUE")
    endif()
    if(ARG_RESOURCE_LOCK)
        string(APPEND properties " RESOURCE_LOCK ${ARG_RESOURCE_LOCK}")
    endif()
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_case_properties.cmake)
    file(WRITE ${file}
        "foreach(case IN LISTS ${target}_CASES)\n"
        "    set_tests_properties(\"\${case}\" PROPERTIES ${properties})\n"
        "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# A GoogleTest program run under Wine, one CTest test per case:
#   quillora_gtest(NAME SOURCES files... LIBS libraries... [case options])
# with the case options of quillora_gtest_cases.
function(quillora_gtest name)
    cmake_parse_arguments(ARG "RUN_SERIAL" "TIMEOUT;RESOURCE_LOCK;BIN" "SOURCES;LIBS;FIXTURES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_support)
    target_link_options(${name} PRIVATE -mconsole)
    set(options "")
    foreach(option TIMEOUT RESOURCE_LOCK BIN)
        if(ARG_${option})
            list(APPEND options ${option} ${ARG_${option}})
        endif()
    endforeach()
    if(ARG_FIXTURES)
        list(APPEND options FIXTURES ${ARG_FIXTURES})
    endif()
    if(ARG_RUN_SERIAL)
        list(APPEND options RUN_SERIAL)
    endif()
    quillora_gtest_cases(${name} ${options})
endfunction()
