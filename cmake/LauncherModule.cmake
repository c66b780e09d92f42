# The QML module "Launcher": the UI, its resources, and the back end it sees.
# A static plugin, so that the launcher and the UI tests link the same module.
qt_add_library(vorn_ui STATIC)
set_target_properties(vorn_ui PROPERTIES AUTOMOC ON)
qt_add_qml_module(vorn_ui
    URI Launcher
    VERSION 1.0
    RESOURCE_PREFIX /qt/qml
    TYPEINFO appLauncher.qmltypes
    PLUGIN_TARGET vorn_uiplugin
    CLASS_NAME LauncherPlugin
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml/Launcher
    QML_FILES
        qml/Main.qml
    SOURCES
        app/AppBackend.h app/AppBackend.cpp
        app/AppContext.h app/AppContext.cpp
)
target_include_directories(vorn_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/app)
target_link_libraries(vorn_ui PUBLIC vorn_app vorn_services Qt6::Qml Qt6::Quick Qt6::QuickControls2)

# main.cpp is shared with a test build that loads a window which fails.
function(vorn_add_launcher target constants)
    qt_add_executable(${target} ${PROJECT_SOURCE_DIR}/app/main.cpp)
    target_link_libraries(${target} PRIVATE vorn_ui vorn_uiplugin ${constants})
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()

vorn_add_launcher(appLauncher vorn_constants)
set_target_properties(appLauncher PROPERTIES OUTPUT_NAME launcher
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
