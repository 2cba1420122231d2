# One Debian package of the whole product: `cpack -G DEB` in a release build
# folder gives orbel-zevra_VERSION_ARCH.deb. Included from the top-level
# CMakeLists.txt (CPack describes the whole project); the package's files are
# beside it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orbel-zevra)
set(CPACK_PACKAGE_VENDOR "ORBEL ZEVRA")
set(CPACK_PACKAGE_CONTACT "ORBEL ZEVRA developers <support@orbel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "setup and launcher of the ORBEL ZEVRA Collector")
set(CPACK_PACKAGE_DESCRIPTION
  "ORBEL ZEVRA configures which BIMcloud servers this machine audits, runs the\n"
  "collector with live output, installs its schedule (a systemd timer, or cron)\n"
  "with administrator rights through polkit, and keeps its secrets in the\n"
  "Secret Service and a root-only system keychain.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# bash is essential: lintian wants a dependency on it to name a version. The
# linked libraries' packages are found by dpkg-shlibdeps; Qt's platform plugins,
# which the app loads at start, are not linked and so named here: Debian 12
# ships xcb and offscreen in libqt6gui6 (found through the libraries) and the
# rest (vnc, the TUIO touch input) in qt6-qpa-plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bash (>= 4.2), pkexec, polkitd, libsecret-tools, qt6-qpa-plugins")
# A schedule needs a scheduler that runs: systemd as the init (systemd-sysv) or,
# where there is none, a cron daemon. Recommended, not required: the machine
# that runs the schedule may boot another init, and the helper checks at setup
# time that the scheduler it uses runs.
# xdg-utils: xdg-open, the desktop's opener of the BIMcloud SaaS sign-in page.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, cron | systemd-sysv, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Packaging: the prefix is ${CMAKE_INSTALL_PREFIX}; a Debian package "
    "wants /usr (the release preset sets it)")
endif()

# What the maintainer scripts clean up: on removal (prerm) the scheduled setup,
# through the product's own uninstall script while the package's files are
# still there; on purge (postrm) the state folders that are left.
set(ORBEL_STATE_DIR /var/lib/orbel-zevra)
set(ORBEL_MACHINE_CONFIG_DIR /etc/orbel-zevra-collector)
set(ORBEL_SPOOL_DIR /var/spool/orbel-zevra)
set(ORBEL_RUN_RECORD_DIR /var/lib/orbel-zevra-collector)
set(ORBEL_UNINSTALL_SCRIPT "${ORBEL_FULL_BIN_DIR}/orbel-zevra-collector-full-uninstall")
set(_maint ${CMAKE_CURRENT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/prerm.in ${_maint}/prerm @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/postrm.in ${_maint}/postrm @ONLY)
file(CHMOD ${_maint}/prerm ${_maint}/postrm
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The package's files in /etc, kept on removal and on upgrade when changed.
file(WRITE ${_maint}/conffiles "/etc/logrotate.d/orbel-zevra-collector-full\n")
file(CHMOD ${_maint}/conffiles PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_maint}/prerm ${_maint}/postrm ${_maint}/conffiles)

include(CPack)
