# Installs the build into a fresh prefix and checks what a desktop needs:
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected bin/lumidra share/applications/lumidra.desktop share/icons/hicolor/scalable/apps/lumidra.svg
    share/man/man1/lumidra.1.gz lib/systemd/user/lumidra-verlauf.service
    lib/systemd/user/lumidra-verlauf.timer)
foreach(size 16 22 24 32 48 64 128 256)
    list(APPEND expected share/icons/hicolor/${size}x${size}/apps/lumidra.png)
endforeach()
foreach(path IN LISTS expected)
    if(NOT EXISTS "${PREFIX}/${path}")
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()

file(READ "${PREFIX}/share/applications/lumidra.desktop" entry)
foreach(line "Exec=${PREFIX}/bin/lumidra" "Icon=lumidra" "Categories=Network;"
             "Comment=Misst die Antwortzeiten")
    string(FIND "${entry}" "${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "desktop entry lacks '${line}':\n${entry}")
    endif()
endforeach()
# The daily run: units that systemd takes, whose command keeps a run in the
# history and writes nothing else.
set(units "${PREFIX}/lib/systemd/user")
file(STRINGS "${units}/lumidra-verlauf.service" exec REGEX "^ExecStart=")
if(NOT exec STREQUAL "ExecStart=${PREFIX}/bin/lumidra test --history-only")
    message(FATAL_ERROR "the service runs '${exec}'")
endif()
find_program(SYSTEMD_ANALYZE systemd-analyze)
if(SYSTEMD_ANALYZE)
    execute_process(COMMAND "${SYSTEMD_ANALYZE}" verify --man=no
                            "${units}/lumidra-verlauf.timer" "${units}/lumidra-verlauf.service"
                    RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(NOT result EQUAL 0 OR NOT said STREQUAL "")
        message(FATAL_ERROR "systemd-analyze verify: ${result}\n${said}")
    endif()
else()
    message(STATUS "systemd-analyze not found: the units are not verified")
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
    # The installed program keeps its files beside it in a folder of its
    # own: the list, the settings (which ask for a checked list) and the history.
    file(WRITE "${PREFIX}/bin/nameserver.txt" "127.0.0.1\r\n")
    file(WRITE "${PREFIX}/bin/lumidra.ini" "[ICMP]\r\nTimeout=300\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n")
    string(REPLACE "ExecStart=" "" command "${exec}")
    separate_arguments(command UNIX_COMMAND "${command}")
    execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE shown
                    ERROR_VARIABLE said)
    if(NOT result EQUAL 0 OR NOT shown STREQUAL "")
        message(FATAL_ERROR "the service's command: ${result}\n${shown}\n${said}")
    endif()
    if(EXISTS "${PREFIX}/bin/nameserver_checked.txt")
        message(FATAL_ERROR "the service's command wrote a checked list")
    endif()
    execute_process(COMMAND "${PREFIX}/bin/lumidra" history --format csv RESULT_VARIABLE result
                    OUTPUT_VARIABLE runs ERROR_VARIABLE said)
    string(REGEX MATCHALL "\n[0-9]+," kept "${runs}")
    list(LENGTH kept count)
    if(NOT result EQUAL 0 OR NOT count EQUAL 1)
        message(FATAL_ERROR "the service's run is not in the history: ${result}\n${runs}\n${said}")
    endif()
else()
    message(STATUS "not root: the service's command is not run (it asks by ICMP echo)")
endif()
message(STATUS "install check passed")
file(REMOVE_RECURSE "${PREFIX}")
