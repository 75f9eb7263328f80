# Windows-only pieces of the build: the mingw runtime the programs need, and (when cross-building on
# Linux) the Wine wrapper that runs tests and the fake adb.

# The mingw runtime DLLs every program of this build loads; the compiler knows where its own are.
set(KORVANTIS_MINGW_RUNTIME_DLLS "")
if(MINGW)
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
            message(FATAL_ERROR "The compiler does not know where ${dll} is (it said \"${path}\")")
        endif()
        list(APPEND KORVANTIS_MINGW_RUNTIME_DLLS "${path}")
    endforeach()
endif()

# zlib goes into the executable (mingw's libz.a), so that no zlib1.dll has to ship beside it.
set(ZLIB_USE_STATIC_LIBS ON)

# Qt's own Chinese texts, beside the build's programs as in the installed folder (the Windows Qt has
# none of its own: they are the same files on every platform).
find_file(KORVANTIS_QTBASE_ZH_CN_QM qtbase_zh_CN.qm PATHS /usr/share/qt6/translations
          ${QT6_INSTALL_PREFIX}/translations NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT KORVANTIS_QTBASE_ZH_CN_QM)
    message(FATAL_ERROR "qtbase_zh_CN.qm not found: install Debian's qt6-translations-l10n")
endif()
file(COPY ${KORVANTIS_QTBASE_ZH_CN_QM} DESTINATION ${CMAKE_BINARY_DIR}/bin/translations)

if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
    find_program(KORVANTIS_WINE NAMES wine REQUIRED)
    # Folders of the build-tree DLLs, as Wine's drive Z: sees them.
    set(dll_dirs "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
    foreach(dll IN LISTS KORVANTIS_MINGW_RUNTIME_DLLS)
        get_filename_component(dir "${dll}" DIRECTORY)
        list(APPEND dll_dirs "${dir}")
    endforeach()
    list(REMOVE_DUPLICATES dll_dirs)
    set(wine_path "")
    foreach(dir IN LISTS dll_dirs)
        string(REPLACE "/" "\\" dir "Z:${dir}")
        list(APPEND wine_path "${dir}")
    endforeach()
    list(JOIN wine_path "\;" KORVANTIS_WINE_DLL_PATH)
    # Wine scans every font folder that fontconfig names, whatever fontconfig itself rejects; Qt's GDI
    # font engine crashes on the colour emoji font as Wine hands it over (its bitmap glyph tables).
    # Wine gets a folder of its own with links to every other system font.
    set(KORVANTIS_WINE_FONTS ${CMAKE_BINARY_DIR}/wine-fonts)
    file(REMOVE_RECURSE ${KORVANTIS_WINE_FONTS})
    file(MAKE_DIRECTORY ${KORVANTIS_WINE_FONTS}/fonts)
    file(GLOB_RECURSE system_fonts LIST_DIRECTORIES false /usr/share/fonts/*.ttf /usr/share/fonts/*.ttc /usr/share/fonts/*.otf)
    list(FILTER system_fonts EXCLUDE REGEX "ColorEmoji")
    foreach(font IN LISTS system_fonts)
        get_filename_component(name "${font}" NAME)
        file(CREATE_LINK "${font}" "${KORVANTIS_WINE_FONTS}/fonts/${name}" SYMBOLIC)
    endforeach()
    file(WRITE ${KORVANTIS_WINE_FONTS}/fonts.conf "<?xml version=\"1.0\"?>
<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">
<fontconfig>
    <dir>${KORVANTIS_WINE_FONTS}/fonts</dir>
    <cachedir>${KORVANTIS_WINE_FONTS}/cache</cachedir>
</fontconfig>
")
    set(KORVANTIS_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix of the tests")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-test.sh.in ${CMAKE_BINARY_DIR}/wine-test.sh
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE @ONLY)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
    set(KORVANTIS_TEST_LAUNCHER ${CMAKE_BINARY_DIR}/wine-test.sh)
endif()

# The adb.exe that the package brings, with its notices. It is kept out of bin/: the tests run from there
# and script an adb of their own, which a real one in the tool's own folder would come before.
set(KORVANTIS_ADB_EXE "" CACHE FILEPATH "adb.exe for the package (empty: made by scripts/adb-windows.sh)")
# adb 34.0.5's own (Apache-2.0: AOSP's NOTICE, Debian's copyright of the sources, fmtlib's terms in it) and
# those of the libraries linked into it; zlib's and the MinGW run-time's are the package's own anyway.
set(KORVANTIS_ADB_LICENSES "")
foreach(name adb-NOTICE.txt adb-copyright.txt Apache-2.0.txt BoringSSL-LICENSE.txt protobuf-copyright.txt
             brotli-copyright.txt lz4-copyright.txt zstd-copyright.txt)
    list(APPEND KORVANTIS_ADB_LICENSES ${PROJECT_SOURCE_DIR}/packaging/windows/adb/licenses/${name})
endforeach()
if(NOT KORVANTIS_ADB_EXE AND CMAKE_HOST_UNIX)
    set(KORVANTIS_ADB_EXE ${CMAKE_BINARY_DIR}/adb/adb.exe)
    file(GLOB adb_patches ${PROJECT_SOURCE_DIR}/packaging/windows/adb/patches/*.patch)
    add_custom_command(OUTPUT ${KORVANTIS_ADB_EXE}
                       COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/adb-windows.sh ${CMAKE_BINARY_DIR}/adb
                       DEPENDS ${PROJECT_SOURCE_DIR}/scripts/adb-windows.sh
                               ${PROJECT_SOURCE_DIR}/packaging/windows/adb/adb.exe.sha256
                               ${PROJECT_SOURCE_DIR}/packaging/windows/adb/gen-ninja.sh
                               ${PROJECT_SOURCE_DIR}/packaging/windows/adb/mingw64.cmake ${adb_patches}
                       COMMENT "adb.exe for the package" VERBATIM)
    add_custom_target(korvantis_adb_exe ALL DEPENDS ${KORVANTIS_ADB_EXE})
elseif(NOT KORVANTIS_ADB_EXE)
    message(WARNING "No adb.exe for the package: pass -DKORVANTIS_ADB_EXE=<path> (scripts/adb-windows.sh makes it on Linux)")
endif()
