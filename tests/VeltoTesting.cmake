# velto_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [XVFB]
#                [FIXTURES ...] [TIMEOUT s] [ENVIRONMENT VAR=value ...]
#                [ARGS test-function ...])
#
# Builds a QtTest program and registers it with CTest. Each run gets its own
# HOME, XDG folders and temp folder, and the offscreen platform unless XVFB
# asks for a real X server (label "xvfb"). FIXTURES names CTest fixtures the
# test needs, such as a throwaway XMPP server (label "server").
set(VELTO_ISOLATE ${CMAKE_CURRENT_LIST_DIR}/support/isolate.sh)

function(velto_add_test name)
    cmake_parse_arguments(T "XVFB" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES;ENVIRONMENT;ARGS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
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
        set(T_TIMEOUT 120)
    endif()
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
    if(T_ENVIRONMENT)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
endfunction()
