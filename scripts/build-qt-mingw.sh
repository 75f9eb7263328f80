#!/usr/bin/env bash
# Builds Qt 6.4.2 (qtbase) for 64-bit Windows with mingw-w64 from Debian's own qt6-base source package
# and packs it as WORKDIR/qt6.4.2-mingw-w64-x86_64.tar.xz; scripts/qt-mingw.sh --build calls it.
# About 40 minutes on 2 cores and 3 GB of disk; needs root (apt) and Debian's package archive.
#   usage: build-qt-mingw.sh WORKDIR
set -euo pipefail
work=$(realpath -m "${1:?usage: $0 WORKDIR}"); mkdir -p "$work"; cd "$work"
apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools \
    cmake ninja-build dpkg-dev xz-utils >/dev/null

# Debian's source packages come from the same archive as the binary ones: a private apt
# configuration that reads the system's own list with "deb" turned into "deb-src".
mkdir -p apt/lists/partial apt/parts
sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > apt/parts/src.sources
aptopts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/apt/parts" -o "Dir::State::Lists=$work/apt/lists")
apt-get "${aptopts[@]}" update -qq
[ -d qtbase-everywhere-src-6.4.2 ] || { apt-get "${aptopts[@]}" source --download-only qt6-base=6.4.2+dfsg-10 \
    && tar -xJf qt6-base_6.4.2+dfsg.orig.tar.xz; }

# Debian's source leaves out the Wintab tablet header that the windows platform plugin includes;
# build the plugin without Wintab (pen input through Windows' own pointer messages still works).
win=qtbase-everywhere-src-6.4.2/src/plugins/platforms/windows
sed -i 's/QT_CONFIG(tabletevent)/0 \/* Wintab is not in this source *\//' \
    "$win/qwindowscontext.cpp" "$win/qwindowspointerhandler.cpp" "$win/qwindowspointerhandler.h"
# This build has no OpenGL, but the plugin still asks for dynamic OpenGL loading.
sed -i 's/QT_CONFIG(dynamicgl)/0 \/* this build has no OpenGL *\//' "$win/qwindowswindow.cpp"
sed -i 's/qt_internal_extend_target(QWindowsIntegrationPlugin CONDITION QT_FEATURE_tabletevent/qt_internal_extend_target(QWindowsIntegrationPlugin CONDITION FALSE/' \
    "$win/CMakeLists.txt"
sed -i 's/qt_internal_extend_target(QWindowsDirect2DIntegrationPlugin CONDITION QT_FEATURE_tabletevent/qt_internal_extend_target(QWindowsDirect2DIntegrationPlugin CONDITION FALSE/' \
    "$win/../direct2d/CMakeLists.txt"

cat > mingw.cmake <<TC
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TC
prefix="$work/qt6.4.2-mingw-w64-x86_64"
cmake -S qtbase-everywhere-src-6.4.2 -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/mingw.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=ON -DFEATURE_openssl=OFF \
    -DFEATURE_schannel=ON -DINPUT_openssl=no >configure.log
ninja -C build >build.log
cmake --install build >install.log
rm -rf "$prefix/doc"
# The toolchain file that goes with the archive finds this Qt wherever the archive is unpacked.
cat > "$prefix/mingw.cmake" <<'TC'
# Cross toolchain for this Qt: Debian's mingw-w64 (posix threads). Pass it as CMAKE_TOOLCHAIN_FILE, with
# -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake (the host Qt 6.4.2's tools).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${CMAKE_CURRENT_LIST_DIR}")
set(CMAKE_PREFIX_PATH "${CMAKE_CURRENT_LIST_DIR}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TC
tar -C "$work" -cJf qt6.4.2-mingw-w64-x86_64.tar.xz "$(basename "$prefix")"
echo "$work/qt6.4.2-mingw-w64-x86_64.tar.xz"
