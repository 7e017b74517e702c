# velto_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [XVFB]
#                [FIXTURES ...] [TIMEOUT s] [ENVIRONMENT VAR=value ...]
#                [ARGS test-function ...])
#
# TIMEOUT is the CTest time-out at rest, 300 s by default; it is multiplied
# for sanitizer builds and VELTO_TEST_SLOW (see below).
#
# Builds a QtTest program and registers it with CTest. Each run gets its own
# HOME, XDG folders and temp folder, and the offscreen platform unless XVFB
# asks for a real X server (label "xvfb"). FIXTURES names CTest fixtures the
# test needs, such as a throwaway XMPP server (label "server").
set(VELTO_ISOLATE ${CMAKE_CURRENT_LIST_DIR}/support/isolate.sh)

# How long the suite waits (support/testwait.h): tests wait for conditions,
# never for fixed times, and give up after one time-out set there, longer
# under the sanitizers and under VELTO_TEST_SLOW. Every test program is
# compiled with that header included first, so that QtTest's QTRY_* macros
# use it; helper programs the tests start link the target testwait.
set(VELTO_TESTWAIT_HEADER ${CMAKE_CURRENT_LIST_DIR}/support/testwait.h)
add_library(testwait INTERFACE)
target_include_directories(testwait INTERFACE ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(testwait INTERFACE Qt5::Core)
if(VELTO_SANITIZE)
    target_compile_definitions(testwait INTERFACE VELTO_TEST_SANITIZED)
endif()

# CTest's time-out of a test, the last guard against a hung one, follows the
# same rule: a test that passes in 20 s at rest takes several minutes under
# the sanitizers on a machine running two suites at once. TIMEOUT given to
# velto_add_test is the figure at rest; the factor below multiplies it.
# VELTO_TEST_SLOW is read when CMake configures the build.
set(VELTO_TEST_TIMEOUT_FACTOR 1)
if(VELTO_SANITIZE)
    math(EXPR VELTO_TEST_TIMEOUT_FACTOR "${VELTO_TEST_TIMEOUT_FACTOR} * 2")
endif()
if(DEFINED ENV{VELTO_TEST_SLOW} AND NOT "$ENV{VELTO_TEST_SLOW}" STREQUAL ""
        AND NOT "$ENV{VELTO_TEST_SLOW}" STREQUAL "0")
    if("$ENV{VELTO_TEST_SLOW}" MATCHES "^[0-9]+$")
        math(EXPR VELTO_TEST_TIMEOUT_FACTOR "${VELTO_TEST_TIMEOUT_FACTOR} * $ENV{VELTO_TEST_SLOW}")
    else()
        math(EXPR VELTO_TEST_TIMEOUT_FACTOR "${VELTO_TEST_TIMEOUT_FACTOR} * 3")
    endif()
endif()
set(VELTO_TEST_DEFAULT_TIMEOUT 300)

function(velto_add_test name)
    cmake_parse_arguments(T "XVFB" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES;ENVIRONMENT;ARGS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test testwait ${T_LIBS})
    target_compile_options(${name} PRIVATE "SHELL:-include ${VELTO_TESTWAIT_HEADER}")
    target_compile_definitions(${name} PRIVATE
        VELTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        VELTO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
        VELTO_BINARY_DIR="${PROJECT_BINARY_DIR}"
        VELTO_BIN_DIR="${PROJECT_BINARY_DIR}/bin")
    velto_register_test(${name} COMMAND $<TARGET_FILE:${name}> ${T_ARGS} ${ARGN})
endfunction()

# velto_register_test(<name> COMMAND cmd args... [same options as above])
# Registers any command as an isolated test.
function(velto_register_test name)
    cmake_parse_arguments(T "XVFB" "TIMEOUT" "COMMAND;SOURCES;LIBS;LABELS;FIXTURES;ENVIRONMENT;ARGS" ${ARGN})
    set(wrapper ${VELTO_ISOLATE})
    set(labels ${T_LABELS})
    if(T_XVFB)
        list(APPEND wrapper --xvfb)
        list(APPEND labels xvfb)
    endif()
    if(T_FIXTURES)
        list(APPEND labels server)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT ${VELTO_TEST_DEFAULT_TIMEOUT})
    endif()
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${VELTO_TEST_TIMEOUT_FACTOR}")
    add_test(NAME ${name} COMMAND ${wrapper} -- ${T_COMMAND})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    if(labels)
        set_tests_properties(${name} PROPERTIES LABELS "${labels}")
    endif()
    if(T_FIXTURES)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
        # The Prosody tests share its few accounts: two at once change each
        # other's rosters and presences.
        if("prosody" IN_LIST T_FIXTURES)
            set_tests_properties(${name} PROPERTIES RESOURCE_LOCK prosody_accounts)
        endif()
    endif()
    # QtTest ends a test function after 300 s of its own, at rest as under the
    # sanitizers on a busy machine: CTest's time-out above, which follows the
    # suite's rule, is the one guard against a hung test.
    math(EXPR function_timeout_ms "${T_TIMEOUT} * 1000")
    set(environment QTEST_FUNCTION_TIMEOUT=${function_timeout_ms} ${T_ENVIRONMENT})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
endfunction()
