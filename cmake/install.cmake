# Installing Sorvanta like a Linux application, and its Debian package.
#
#   cmake --install build --prefix /usr        (or DESTDIR=... for a staging tree)
#   cpack --config build/CPackConfig.cmake -G DEB
#
# The layout under the prefix (GNU directories):
#   bin/sorvanta, bin/sorvanta-cli
#   lib/<arch>/libsorvanta.so.1 (+ .so), lib/<arch>/pkgconfig/sorvanta.pc
#   include/sorvanta/engine.h
#   libexec/sorvanta/sorvanta-elevate        the pkexec helper
#   share/sorvanta/user interface/           the window's pictures
#   share/applications, share/metainfo, share/icons/hicolor, share/polkit-1/actions,
#   share/man/man1, share/bash-completion/completions, share/doc/sorvanta
#
# The programs find each other and their pictures through paths relative to
# their own folders, so an installed tree works under any prefix and the
# build folder (everything beside the executables) keeps working too.
include(GNUInstallDirs)

set(SORVANTA_HELPER_DIR "${CMAKE_INSTALL_LIBEXECDIR}/sorvanta")
set(SORVANTA_DATA_DIR "${CMAKE_INSTALL_DATADIR}/sorvanta")
set(SORVANTA_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/sorvanta")  # the package's name, as Debian wants
set(SORVANTA_PACKAGING_DIR "${CMAKE_SOURCE_DIR}/packaging")
file(RELATIVE_PATH SORVANTA_LIB_FROM_BIN "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")

# The engine library: libsorvanta.so.1 is what programs load; its first
# number changes only when the C interface breaks old callers.
set_target_properties(sorvanta PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1)
set_target_properties(sorvanta-cli PROPERTIES INSTALL_RPATH "$ORIGIN/${SORVANTA_LIB_FROM_BIN}")
install(TARGETS sorvanta sorvanta-cli
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/sorvanta/engine.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sorvanta)

# Files that name an absolute installed path (the pkg-config prefix, the
# helper in the polkit action) are written when installing, from the prefix
# of that install: cpack installs with its own prefix (/usr) into a staging
# folder given as DESTDIR.
function(sorvanta_install_configured template destination name)
  install(CODE "
    set(SORVANTA_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(SORVANTA_HELPER_PATH \"\${CMAKE_INSTALL_PREFIX}/${SORVANTA_HELPER_DIR}/sorvanta-elevate\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    message(STATUS \"Installing: \${target}\")
    configure_file(\"${template}\" \"\${target}\" @ONLY)
  ")
endfunction()

# Manual pages and the Debian changelog, compressed as Debian keeps them.
function(sorvanta_install_gzipped source destination name)
  install(CODE "
    set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    message(STATUS \"Installing: \${target}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
    execute_process(COMMAND gzip -9nc \"${source}\" OUTPUT_FILE \"\${target}\" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"gzip ${source} failed\")
    endif()
  ")
endfunction()

sorvanta_install_configured("${SORVANTA_PACKAGING_DIR}/sorvanta.pc.in" "${CMAKE_INSTALL_LIBDIR}/pkgconfig" sorvanta.pc)
sorvanta_install_gzipped("${SORVANTA_PACKAGING_DIR}/sorvanta-cli.1" "${CMAKE_INSTALL_MANDIR}/man1" sorvanta-cli.1.gz)
install(FILES "${SORVANTA_PACKAGING_DIR}/sorvanta-cli.bash-completion"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME sorvanta-cli)
configure_file("${SORVANTA_PACKAGING_DIR}/changelog.in" "${CMAKE_BINARY_DIR}/packaging/changelog" @ONLY)
sorvanta_install_gzipped("${CMAKE_BINARY_DIR}/packaging/changelog" "${SORVANTA_DOC_DIR}" changelog.gz)
install(FILES "${SORVANTA_PACKAGING_DIR}/copyright" DESTINATION ${SORVANTA_DOC_DIR})
install(FILES "${SORVANTA_PACKAGING_DIR}/lintian-overrides"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME sorvanta)

if(TARGET sorvanta_desktop)
  # Where each program looks for the others, relative to its own folder
  # (each looks beside itself first, as in the build folder).
  file(RELATIVE_PATH helper_from_app "${CMAKE_INSTALL_FULL_BINDIR}"
       "${CMAKE_INSTALL_PREFIX}/${SORVANTA_HELPER_DIR}/sorvanta-elevate")
  file(RELATIVE_PATH app_from_helper "${CMAKE_INSTALL_PREFIX}/${SORVANTA_HELPER_DIR}"
       "${CMAKE_INSTALL_FULL_BINDIR}/sorvanta")
  file(RELATIVE_PATH data_from_app "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_PREFIX}/${SORVANTA_DATA_DIR}")
  target_compile_definitions(sorvanta_app PRIVATE SORVANTA_HELPER_FROM_APP="${helper_from_app}")
  target_compile_definitions(sorvanta-elevate PRIVATE SORVANTA_APP_FROM_HELPER="${app_from_helper}")
  target_compile_definitions(sorvanta_icons PRIVATE SORVANTA_DATA_FROM_APP="${data_from_app}")
  target_compile_definitions(sorvanta_desktop PRIVATE SORVANTA_VERSION="${PROJECT_VERSION}")

  # The helper runs as root for a moment: it loads no library of ours and
  # searches no folder of ours for one, and it gets the distribution's
  # hardening (checked string and memory calls, read-only relocations).
  if(NOT SORVANTA_SANITIZE)
    target_compile_definitions(sorvanta-elevate PRIVATE _FORTIFY_SOURCE=2)
  endif()
  target_link_options(sorvanta-elevate PRIVATE -Wl,-z,relro,-z,now)
  set_target_properties(sorvanta_desktop PROPERTIES INSTALL_RPATH "$ORIGIN/${SORVANTA_LIB_FROM_BIN}")
  install(TARGETS sorvanta_desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS sorvanta-elevate RUNTIME DESTINATION ${SORVANTA_HELPER_DIR})
  install(DIRECTORY "${CMAKE_SOURCE_DIR}/assets/user interface" DESTINATION ${SORVANTA_DATA_DIR})
  install(DIRECTORY "${CMAKE_SOURCE_DIR}/assets/icons/hicolor" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
  install(FILES "${SORVANTA_PACKAGING_DIR}/sorvanta.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file("${SORVANTA_PACKAGING_DIR}/org.sorvanta.Sorvanta.metainfo.xml.in"
                 "${CMAKE_BINARY_DIR}/packaging/org.sorvanta.Sorvanta.metainfo.xml" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/packaging/org.sorvanta.Sorvanta.metainfo.xml"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  sorvanta_install_configured("${SORVANTA_PACKAGING_DIR}/org.sorvanta.Sorvanta.policy.in"
                              "${CMAKE_INSTALL_DATADIR}/polkit-1/actions" org.sorvanta.Sorvanta.policy)
  sorvanta_install_gzipped("${SORVANTA_PACKAGING_DIR}/sorvanta.1" "${CMAKE_INSTALL_MANDIR}/man1" sorvanta.1.gz)
endif()

# The Debian package: one package, "sorvanta", with everything above. Its
# library dependencies are read from the binaries (dpkg-shlibdeps); pkexec
# runs the helper, and the polkit daemon answers pkexec.
set(CPACK_PACKAGE_NAME sorvanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Sorvanta developers")
set(CPACK_PACKAGE_CONTACT "The Sorvanta developers <support@sorvanta.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop file-search tool: find files by name as you type")
set(CPACK_PACKAGE_DESCRIPTION
"Sorvanta keeps the name and full path of every file and folder of the
computer's drives in memory and answers as you type. The desktop window lives
in the tray; with administrator rights (asked once, through pkexec) it reads
whole file systems directly and follows their changes live.
.
The package also holds the terminal client sorvanta-cli and the engine
library libsorvanta with its C header and pkg-config file.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://sorvanta.org")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Other packages' programs linked with libsorvanta depend on this package
# (shlibs); libc's trigger refreshes the loader's cache (CPack's own
# postinst also runs ldconfig, which lintian only warns about).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
file(WRITE "${CMAKE_BINARY_DIR}/packaging/triggers" "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/packaging/triggers")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, polkitd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
