# What a user installs, and the packages CPack makes of it: a ZIP folder that runs as it is on Windows,
# a .deb for Debian 12. Everything goes into one install component, and CPack packs only that one, so
# nothing that the tests or the simulator might ever install can slip into a package.
set(KORVANTIS_COMPONENT korvantis)

# The licences that every package carries: the tool's own and Qt's (LGPL-3.0 with the GPL-3.0 it builds on,
# the version used and where its source is).
string(REGEX MATCH "^[0-9]+\\.[0-9]+" KORVANTIS_QT_VERSION_MAJOR_MINOR "${Qt6_VERSION}")
set(KORVANTIS_QT_VERSION "${Qt6_VERSION}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/licenses/Qt-NOTICE.txt.in ${CMAKE_BINARY_DIR}/licenses/Qt-NOTICE.txt @ONLY)
set(KORVANTIS_COMMON_LICENSES ${CMAKE_BINARY_DIR}/licenses/Qt-NOTICE.txt
                              ${PROJECT_SOURCE_DIR}/packaging/licenses/LGPL-3.0.txt
                              ${PROJECT_SOURCE_DIR}/packaging/licenses/GPL-3.0.txt)

if(WIN32)
    # A flat folder: the executable with the DLLs it loads beside it, Qt's plugins in the sub-folders
    # where Qt looks for them next to the executable.
    install(TARGETS korvantis RUNTIME DESTINATION . COMPONENT ${KORVANTIS_COMPONENT})
    install(IMPORTED_RUNTIME_ARTIFACTS Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network
            RUNTIME DESTINATION . COMPONENT ${KORVANTIS_COMPONENT})

    # Plugins: the Windows platform (no window without it), the native look, and the TLS backend that the
    # usage beacon's HTTPS needs.
    set(plugin_files "")
    foreach(entry "QWindowsIntegrationPlugin;platforms;qwindows"
                  "QWindowsVistaStylePlugin;styles;qwindowsvistastyle"
                  "QSchannelBackendPlugin;tls;qschannelbackend")
        list(GET entry 0 plugin_target)
        list(GET entry 1 plugin_dir)
        list(GET entry 2 plugin_name)
        if(TARGET Qt6::${plugin_target})
            install(FILES $<TARGET_FILE:Qt6::${plugin_target}> DESTINATION ${plugin_dir}
                    COMPONENT ${KORVANTIS_COMPONENT})
            list(APPEND plugin_files "${plugin_dir}/$<TARGET_FILE_NAME:Qt6::${plugin_target}>")
        else()
            set(plugin_file "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/${plugin_dir}/${plugin_name}.dll")
            if(NOT EXISTS "${plugin_file}")
                message(FATAL_ERROR "Qt plugin ${plugin_dir}/${plugin_name}.dll not found (no Qt6::${plugin_target}, "
                                    "no ${plugin_file})")
            endif()
            install(FILES "${plugin_file}" DESTINATION ${plugin_dir} COMPONENT ${KORVANTIS_COMPONENT})
            list(APPEND plugin_files "${plugin_dir}/${plugin_name}.dll")
        endif()
    endforeach()

    # Qt's own Chinese texts (standard buttons, context menus), which the program loads from beside itself.
    # A Windows Qt may ship them; the mingw cross build takes Debian's, which are the same for every platform.
    find_file(KORVANTIS_QTBASE_ZH_CN_QM qtbase_zh_CN.qm
              PATHS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}" /usr/share/qt6/translations
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT KORVANTIS_QTBASE_ZH_CN_QM)
        message(FATAL_ERROR "qtbase_zh_CN.qm not found in ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS} nor "
                            "/usr/share/qt6/translations (Debian: apt-get install qt6-translations-l10n); "
                            "or pass -DKORVANTIS_QTBASE_ZH_CN_QM=<path>")
    endif()
    install(FILES "${KORVANTIS_QTBASE_ZH_CN_QM}" DESTINATION translations COMPONENT ${KORVANTIS_COMPONENT})

    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE.txt DESTINATION licenses RENAME Korvantis-LICENSE.txt
            COMPONENT ${KORVANTIS_COMPONENT})
    install(FILES ${KORVANTIS_COMMON_LICENSES} DESTINATION licenses COMPONENT ${KORVANTIS_COMPONENT})
    if(MINGW)
        # The MinGW run-time DLLs beside the executable (libstdc++, libgcc: GPL-3.0 with the GCC Runtime
        # Library Exception; winpthreads: MIT-style), and mingw's zlib, which is linked into the executable.
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/licenses/GCC-runtime-copyright.txt
                      ${PROJECT_SOURCE_DIR}/packaging/licenses/mingw-w64-copyright.txt
                      ${PROJECT_SOURCE_DIR}/packaging/licenses/zlib-copyright.txt
                DESTINATION licenses COMPONENT ${KORVANTIS_COMPONENT})
    endif()

    # adb.exe beside the executable, where the tool looks for it first; its notices in a folder of their own.
    if(KORVANTIS_ADB_EXE)
        install(PROGRAMS "${KORVANTIS_ADB_EXE}" DESTINATION . COMPONENT ${KORVANTIS_COMPONENT})
        install(FILES ${KORVANTIS_ADB_LICENSES} DESTINATION licenses COMPONENT ${KORVANTIS_COMPONENT})
    endif()

    if(MINGW)
        install(FILES ${KORVANTIS_MINGW_RUNTIME_DLLS} DESTINATION . COMPONENT ${KORVANTIS_COMPONENT})
        # These DLLs come with their debugging information (libstdc++ alone is 24 MB of it); a stripped
        # install (CPack's) drops it, as it does for the executable.
        set(dlls "")
        foreach(qt Core Gui Widgets Network)
            list(APPEND dlls "$<TARGET_FILE_NAME:Qt6::${qt}>")
        endforeach()
        list(APPEND dlls ${plugin_files})
        foreach(dll IN LISTS KORVANTIS_MINGW_RUNTIME_DLLS)
            get_filename_component(name "${dll}" NAME)
            list(APPEND dlls "${name}")
        endforeach()
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                foreach(dll ${dlls})
                    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dll}\"
                                    COMMAND_ERROR_IS_FATAL ANY)
                endforeach()
            endif()" COMPONENT ${KORVANTIS_COMPONENT})
    else()
        # The MSVC runtime DLLs, beside the executable too.
        set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
        set(CMAKE_INSTALL_SYSTEM_RUNTIME_COMPONENT ${KORVANTIS_COMPONENT})
        include(InstallRequiredSystemLibraries)
    endif()

    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win64)
    set(CPACK_PACKAGE_FILE_NAME korvantis-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
    # Unpacking gives one folder named like the archive, not files strewn over the target folder.
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
elseif(UNIX AND NOT APPLE)
    include(GNUInstallDirs)
    install(TARGETS korvantis RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${KORVANTIS_COMPONENT})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/korvantis.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ${KORVANTIS_COMPONENT})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/icon/korvantis.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps COMPONENT ${KORVANTIS_COMPONENT})
    # Debian keeps a package's licence in its doc folder as "copyright"; Qt's beside it. Qt, zlib and OpenSSL
    # come from the system's packages here, with their own.
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvantis
            RENAME copyright COMPONENT ${KORVANTIS_COMPONENT})
    install(FILES ${KORVANTIS_COMMON_LICENSES} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvantis
            COMPONENT ${KORVANTIS_COMPONENT})

    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora")
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    # The Qt and C++ libraries come from the executable's own links; what it loads or runs at run time
    # has to be named: the X11 platform plugin, Qt's translations and the adb client.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, adb")
    # The window is all Chinese text.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
endif()

set(CPACK_PACKAGE_NAME korvantis)
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Manages the apps of an Android smart screen over adb")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${KORVANTIS_COMPONENT};/")
# Users get the program without its debugging information.
set(CPACK_STRIP_FILES ON)
include(CPack)
