# The Qt sources compiled, not linked, for a target that has no Qt of its own
# (the Windows cross-build): their Windows branches then meet the project's
# warnings too. The Qt headers of the build machine serve, as do the OpenSSL
# headers, which are the same on every platform but for their configuration.

file(GLOB vorn_qt_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/app/*.cpp
    ${PROJECT_SOURCE_DIR}/services/*.cpp)
add_library(vorn_qt_compile_check OBJECT ${vorn_qt_sources})
target_include_directories(vorn_qt_compile_check PRIVATE ${PROJECT_SOURCE_DIR})

set(vorn_generated ${CMAKE_CURRENT_BINARY_DIR}/qt-compile-check)
configure_file(${PROJECT_SOURCE_DIR}/app/BaseUrls.h.in ${vorn_generated}/BaseUrls.h @ONLY)
target_include_directories(vorn_qt_compile_check PRIVATE ${vorn_generated})

# As system headers, so that only the project's own files answer to the
# warnings: Qt's headers warn about their dllimport declarations.
set(vorn_qt_modules QtCore QtGui QtNetwork QtQml QtQuick)
list(TRANSFORM vorn_qt_modules PREPEND ${VORN_QT_HEADERS}/)
target_include_directories(vorn_qt_compile_check SYSTEM PRIVATE ${VORN_QT_HEADERS} ${vorn_qt_modules})

# Each OpenSSL folder is reached through a folder of its own that holds
# nothing but the link "openssl", so that no other header of the build
# machine can stand in for one of the target's.
set(vorn_index 0)
foreach(folder IN LISTS VORN_OPENSSL_HEADERS)
    set(link_folder ${vorn_generated}/openssl-${vorn_index})
    file(MAKE_DIRECTORY ${link_folder})
    file(CREATE_LINK ${folder}/openssl ${link_folder}/openssl SYMBOLIC)
    target_include_directories(vorn_qt_compile_check SYSTEM PRIVATE ${link_folder})
    math(EXPR vorn_index "${vorn_index} + 1")
endforeach()

# What a Windows build of Qt defines for the code that uses it; the platform's
# own macros (_WIN32, _WIN64) come from the compiler.
target_compile_definitions(vorn_qt_compile_check PRIVATE
    UNICODE _UNICODE WIN32 WIN64 _ENABLE_EXTENDED_ALIGNED_STORAGE MINGW_HAS_SECURE_API=1
    QT_NO_JAVA_STYLE_ITERATORS QT_NO_NARROWING_CONVERSIONS_IN_CONNECT $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>
    QT_CORE_LIB QT_GUI_LIB QT_NETWORK_LIB QT_QML_LIB QT_QUICK_LIB)
