# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, which Qt needs) against a
# Qt 6 built with the same compiler. The Windows Qt's prefix comes from KORVANTIS_QT_MINGW (cache or
# environment), else the cache folder where `scripts/qt-mingw.sh` unpacks it. moc, rcc and uic are the host Qt's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT KORVANTIS_QT_MINGW)
    set(KORVANTIS_QT_MINGW "$ENV{KORVANTIS_QT_MINGW}")
endif()
if(NOT KORVANTIS_QT_MINGW)
    # Where scripts/qt-mingw.sh unpacks it.
    if(DEFINED ENV{KORVANTIS_CACHE})
        set(cache "$ENV{KORVANTIS_CACHE}")
    elseif(DEFINED ENV{XDG_CACHE_HOME})
        set(cache "$ENV{XDG_CACHE_HOME}/korvantis")
    else()
        set(cache "$ENV{HOME}/.cache/korvantis")
    endif()
    set(KORVANTIS_QT_MINGW "${cache}/qt6.4.2-mingw-w64-x86_64")
endif()
if(NOT KORVANTIS_QT_MINGW OR NOT EXISTS "${KORVANTIS_QT_MINGW}/lib/cmake/Qt6")
    message(FATAL_ERROR "No Qt for Windows at \"${KORVANTIS_QT_MINGW}\": run `bash scripts/qt-mingw.sh` "
                        "and pass what it prints as KORVANTIS_QT_MINGW")
endif()
set(KORVANTIS_QT_MINGW "${KORVANTIS_QT_MINGW}" CACHE PATH "Prefix of Qt 6 built for Windows with mingw-w64")
# Keep it for try_compile projects, which see only the toolchain file and these variables.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANTIS_QT_MINGW)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${KORVANTIS_QT_MINGW}")
set(CMAKE_PREFIX_PATH "${KORVANTIS_QT_MINGW}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
