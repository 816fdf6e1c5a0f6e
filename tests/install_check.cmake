# Installs the build into a fresh prefix and checks what a desktop needs:
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected bin/lumidra share/applications/lumidra.desktop share/icons/hicolor/scalable/apps/lumidra.svg
    share/man/man1/lumidra.1.gz)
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
message(STATUS "install check passed")
file(REMOVE_RECURSE "${PREFIX}")
