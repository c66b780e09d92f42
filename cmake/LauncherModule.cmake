# The QML module "Launcher": the UI, its resources, and the back end it sees.
# A static plugin, so that the launcher and the UI tests link the same module.

# The module's types, in the order of its qmldir.
set(VORN_UI_QML_FILES
    qml/Main.qml
    qml/NewsPanel.qml
    qml/ErrorPopup.qml
    qml/controls/IconButton.qml
    qml/header/Header.qml
    qml/LangPopup.qml
    qml/header/UserButton.qml
    qml/header/DonationPromo.qml
    qml/header/HeaderDivider.qml
    qml/footer/Footer.qml
    qml/controls/IconTextButton.qml
    qml/controls/TextButton.qml
    qml/controls/Separator.qml
    qml/controls/Tag.qml
    qml/controls/SideButton.qml
    qml/settings/SectionBlock.qml
    qml/controls/MyCheckbox.qml
    qml/controls/MySelector.qml
    qml/settings/SettingsPopup.qml
    qml/login/LoginPopup.qml
)

# The pictures, the icon and the font sit at the root of the resource system;
# resources.qrc is their one list.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources.qrc)
file(STRINGS ${PROJECT_SOURCE_DIR}/resources.qrc vorn_qrc_lines REGEX "<file>")
set(VORN_UI_ASSETS)
foreach(line IN LISTS vorn_qrc_lines)
    string(REGEX REPLACE ".*<file>(.*)</file>.*" "\\1" asset "${line}")
    list(APPEND VORN_UI_ASSETS ${asset})
endforeach()

# Builds the module into a static library with the given back-end sources:
# the launcher's own, or the UI tests' stand-in.
function(vorn_add_ui_module target output)
    qt_add_library(${target} STATIC)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    qt_add_qml_module(${target}
        URI Launcher
        VERSION 1.0
        RESOURCE_PREFIX /qt/qml
        TYPEINFO appLauncher.qmltypes
        PLUGIN_TARGET ${target}plugin
        CLASS_NAME LauncherPlugin
        OUTPUT_DIRECTORY ${output}
        DEPENDENCIES QtQuick
        QML_FILES ${VORN_UI_QML_FILES}
        RESOURCES resources.qrc
        SOURCES ${ARGN}
    )
    qt_add_resources(${target} ${target}_assets PREFIX / FILES ${VORN_UI_ASSETS})
    target_link_libraries(${target} PUBLIC Qt6::Qml Qt6::Quick Qt6::QuickControls2)
endfunction()

vorn_add_ui_module(vorn_ui ${CMAKE_BINARY_DIR}/qml/Launcher
    app/AppBackend.h app/AppBackend.cpp
    app/AppContext.h app/AppContext.cpp
    app/DeepLinkRoute.h app/DeepLinkRoute.cpp
)
# Qt's generated QML type registration includes each type's header by its file
# name alone; the project's own sources name the folder.
target_include_directories(vorn_ui PRIVATE ${PROJECT_SOURCE_DIR}/app)
target_link_libraries(vorn_ui PUBLIC vorn_app vorn_services)

# main.cpp is shared with a test build that loads a window which fails.
function(vorn_add_launcher target constants)
    qt_add_executable(${target} ${PROJECT_SOURCE_DIR}/app/main.cpp)
    target_link_libraries(${target} PRIVATE vorn_ui vorn_uiplugin ${constants})
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()

vorn_add_launcher(appLauncher vorn_constants)
set_target_properties(appLauncher PROPERTIES OUTPUT_NAME launcher
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The same module for the QML tests, over a back end that records what the UI
# asks of it.
if(VORN_BUILD_TESTS)
    vorn_add_ui_module(vorn_ui_test ${CMAKE_BINARY_DIR}/qml-test/Launcher
        tests/qml/TestBackend.h tests/qml/TestBackend.cpp
    )
    target_include_directories(vorn_ui_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/qml)
    target_link_libraries(vorn_ui_test PUBLIC vorn_app vorn_constants_test)
endif()
