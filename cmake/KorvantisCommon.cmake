# Flags shared by every target of the project.
add_library(korvantis_flags INTERFACE)
target_compile_features(korvantis_flags INTERFACE cxx_std_20)
target_compile_definitions(korvantis_flags INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING
)
if(MSVC)
    target_compile_options(korvantis_flags INTERFACE /utf-8 /W4)
else()
    target_compile_options(korvantis_flags INTERFACE -Wall -Wextra -Wpedantic)
endif()
