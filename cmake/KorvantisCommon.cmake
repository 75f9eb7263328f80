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

# A test's time limit is a net for a test that hangs, never a measure of speed: where everything runs
# slower (processes under Wine, code under the sanitizers) the net is wider. QtTest's own limit per
# test function (five minutes) follows it, so that a slow function is not cut short before.
function(korvantis_test_limit test seconds)
    set(scale 1)
    if(CMAKE_CROSSCOMPILING)
        set(scale 3)
    elseif(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
        set(scale 2)
    endif()
    math(EXPR limit "${seconds} * ${scale}")
    set_tests_properties(${test} PROPERTIES TIMEOUT ${limit})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=${limit}000")
endfunction()
