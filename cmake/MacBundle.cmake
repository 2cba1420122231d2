# The macOS application bundle "ORBEL ZEVRA.app", laid out at the paths the
# application and the product's scripts rely on:
#
#   Contents/MacOS/ORBEL ZEVRA                     the application
#   Contents/MacOS/orbel-zevra-config              the configuration writer the
#                                                  schedule helper runs
#   Contents/MacOS/orbel-zevra-scheduled-run       the program of the scheduled
#                                                  run's launchd job
#   Contents/Resources/orbel_logo.png              the logo the window shows
#   Contents/Resources/orbel-zevra.icns            the application icon (make-icns.sh)
#   Contents/Resources/orbel-zevra-collector-full-schedule-apply.template
#   Contents/Resources/orbel-zevra-collector-full-uninstall
#   Contents/Resources/Collector/ORBEL-ZEVRA-Collector-FULL/ORBEL-ZEVRA-Collector-FULL
#   Contents/Resources/Collector/ORBEL-ZEVRA-Collector-FULL/qt.conf
#   Contents/Frameworks, Contents/PlugIns          Qt, deployed by macdeployqt
#
# `cmake --install` with the prefix /Applications installs the bundle and runs
# Qt's deployment on it; packaging/macos/build-pkg.sh signs and packages it.
# Included by the top-level CMakeLists.txt after every target exists, so that
# the deployment runs after everything else is installed.

if(Qt6_VERSION VERSION_LESS 6.5)
  message(FATAL_ERROR "The macOS bundle needs Qt 6.5 or later (qt6_generate_deploy_script)")
endif()

# ORBEL_BUNDLE_ID, CMAKE_OSX_DEPLOYMENT_TARGET and CMAKE_OSX_ARCHITECTURES are
# set by the top-level CMakeLists.txt; Info.plist.in takes its
# LSMinimumSystemVersion from the deployment target.
if(NOT CMAKE_OSX_DEPLOYMENT_TARGET)
  message(FATAL_ERROR "CMAKE_OSX_DEPLOYMENT_TARGET is empty: the bundle needs its oldest macOS")
endif()

# Every architecture built must be in the Qt linked against: say so here rather
# than fail at the link.
find_program(ORBEL_LIPO lipo)
get_target_property(_qt_core Qt6::Core LOCATION)
if(IS_DIRECTORY "${_qt_core}") # a framework folder: its binary
  set(_qt_core "${_qt_core}/QtCore")
endif()
if(ORBEL_LIPO AND EXISTS "${_qt_core}")
  foreach(_arch IN LISTS CMAKE_OSX_ARCHITECTURES)
    execute_process(COMMAND "${ORBEL_LIPO}" "${_qt_core}" -verify_arch ${_arch}
      RESULT_VARIABLE _lacking OUTPUT_QUIET ERROR_QUIET)
    if(_lacking)
      message(FATAL_ERROR "The Qt at ${_qt_core} has no ${_arch} code: build with "
        "-DCMAKE_OSX_ARCHITECTURES set to the Qt's own (lipo -archs shows them), "
        "or use a universal Qt (the Qt online installer's) for arm64;x86_64")
    endif()
  endforeach()
endif()

set(_macos ${PROJECT_SOURCE_DIR}/packaging/macos)
set(_app_dir ${PROJECT_SOURCE_DIR}/src/app)

# The application icon, made from its master image when the build is
# configured (packaging/macos/make-icns.sh: sips and iconutil, part of macOS),
# with every slot of an icon set up to 512@2x (1024 x 1024 pixels).
set(ORBEL_ICON_MASTER "${_app_dir}/orbel_icon.png" CACHE FILEPATH
  "Square PNG the application icon is made from; 1024 x 1024 pixels for a sharp icon at every size")
set(_icns ${PROJECT_BINARY_DIR}/macos/orbel-zevra.icns)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${ORBEL_ICON_MASTER} ${_macos}/make-icns.sh)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/macos)
execute_process(COMMAND ${_macos}/make-icns.sh ${ORBEL_ICON_MASTER} ${_icns}
  RESULT_VARIABLE _icns_failed OUTPUT_QUIET ERROR_VARIABLE _icns_errors)
if(_icns_failed)
  message(FATAL_ERROR "Could not make the application icon: ${_icns_errors}")
elseif(_icns_errors)
  message(WARNING "${_icns_errors}")
endif()

# Files copied into the bundle when it is built. The scripts are the ones the
# product folder built (as installed elsewhere: test hooks off). Qt reads a
# qt.conf only under that name, so the collector's is copied to one first.
set(_resources
  ${_app_dir}/orbel_logo.png
  ${_icns}
  ${ORBEL_PRODUCT_DIR}/orbel-zevra-collector-full-schedule-apply.template
  ${ORBEL_PRODUCT_DIR}/orbel-zevra-collector-full-uninstall)
set(_collector_qt_conf ${PROJECT_BINARY_DIR}/macos/collector/qt.conf)
configure_file(${_macos}/collector-qt.conf ${_collector_qt_conf} COPYONLY)
target_sources(orbel-zevra PRIVATE ${_resources} ${_collector_qt_conf})
# Source file properties belong to a directory: they are set where the target
# is defined (src/app), or the generator never sees them and copies nothing.
set_source_files_properties(${_resources} TARGET_DIRECTORY orbel-zevra PROPERTIES
  MACOSX_PACKAGE_LOCATION Resources)
set_source_files_properties(${_collector_qt_conf} TARGET_DIRECTORY orbel-zevra PROPERTIES
  MACOSX_PACKAGE_LOCATION Resources/Collector/ORBEL-ZEVRA-Collector-FULL)

set_target_properties(orbel-zevra PROPERTIES
  MACOSX_BUNDLE TRUE
  OUTPUT_NAME "ORBEL ZEVRA"
  MACOSX_BUNDLE_INFO_PLIST ${_macos}/Info.plist.in
  MACOSX_BUNDLE_BUNDLE_NAME "ORBEL ZEVRA"
  MACOSX_BUNDLE_GUI_IDENTIFIER "${ORBEL_BUNDLE_ID}"
  MACOSX_BUNDLE_SHORT_VERSION_STRING "${PROJECT_VERSION}"
  MACOSX_BUNDLE_BUNDLE_VERSION "${PROJECT_VERSION}"
  MACOSX_BUNDLE_ICON_FILE orbel-zevra.icns
  MACOSX_BUNDLE_COPYRIGHT "ORBEL ZEVRA")

# The application reads its main bundle through CoreFoundation.
target_link_libraries(orbel_core PUBLIC "-framework CoreFoundation")

# Executables inside the bundle find the deployed Qt frameworks
# (Contents/Frameworks) through their run paths, relative to their own folder.
set_target_properties(orbel-zevra orbel-zevra-config PROPERTIES
  INSTALL_RPATH "@executable_path/../Frameworks")
set_target_properties(orbel-zevra-collector PROPERTIES
  INSTALL_RPATH "@executable_path/../../../Frameworks")

install(TARGETS orbel-zevra BUNDLE DESTINATION .)
install(TARGETS orbel-zevra-config orbel-zevra-scheduled-run
  RUNTIME DESTINATION "ORBEL ZEVRA.app/Contents/MacOS")
# The collector's own rule (src/collector) installs it at its fixed path inside
# /Applications/ORBEL ZEVRA.app, so the prefix is /Applications (under DESTDIR
# for a staged install).

# Qt's deployment (macdeployqt) of the installed bundle, including the two
# executables that are not the bundle's main one. The script is written out
# with the bundle's name quoted, as the name holds a space.
set(_bundle "ORBEL ZEVRA.app")
qt6_generate_deploy_script(
  TARGET orbel-zevra
  OUTPUT_SCRIPT _orbel_deploy_script
  CONTENT "
qt6_deploy_runtime_dependencies(
  EXECUTABLE \"${_bundle}\"
  ADDITIONAL_EXECUTABLES
    \"${_bundle}/Contents/MacOS/orbel-zevra-config\"
    \"${_bundle}/Contents/Resources/Collector/ORBEL-ZEVRA-Collector-FULL/ORBEL-ZEVRA-Collector-FULL\"
)
")
install(SCRIPT ${_orbel_deploy_script})
