# Test helpers: every test runs inside one session (Xvfb, the Wine server and
# the loopback HTTP server), set up and torn down by CTest fixtures.
add_test(NAME session.start COMMAND ${CMAKE_SOURCE_DIR}/tests/infra/session.sh start ${CMAKE_BINARY_DIR})
add_test(NAME session.stop COMMAND ${CMAKE_SOURCE_DIR}/tests/infra/session.sh stop ${CMAKE_BINARY_DIR})
set_tests_properties(session.start PROPERTIES FIXTURES_SETUP session)
set_tests_properties(session.stop PROPERTIES FIXTURES_CLEANUP session)

# A GoogleTest program run under Wine, one CTest test per program.
function(quillora_gtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_support)
    target_link_options(${name} PRIVATE -mconsole)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED session TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QUILLORA_BIN=${QUILLORA_BIN};QUILLORA_TOP=${QUILLORA_TOP};QUILLORA_BUILD=${CMAKE_BINARY_DIR}")
endfunction()
