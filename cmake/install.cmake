# Installing Lintelgard in the GNU layout, and the Debian package.
#
#   bin/        lintelgard, lintelgard-run, lg-sysop, lg-host (a link), rlock,
#               lintelgard-install-sample
#   libexec/lintelgard/
#               lg-host with the stand-ins it uses from beside itself:
#               smbutil, tone, and a link to the door
#   share/lintelgard/sample/   the sample installation
#   share/lintelgard/web/      the page lg-host --web serves
#   share/man/man1/            the manual pages
#   share/doc/lintelgard/      README, the sysop's docs/ and copyright
#
# Read at the end of the top-level CMakeLists.txt, so every target is known.
include(GNUInstallDirs)

set(lg_libexec ${CMAKE_INSTALL_LIBEXECDIR}/lintelgard)

install(TARGETS lintelgard lg-sysop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(tool rlock lintelgard-run)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(TARGETS lg-host smbutil tone RUNTIME DESTINATION ${lg_libexec})
configure_file(scripts/install-sample.sh ${CMAKE_BINARY_DIR}/lintelgard-install-sample @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/lintelgard-install-sample DESTINATION ${CMAKE_INSTALL_BINDIR})

# lg-host finds the door and smbutil beside its own (resolved) path: it lives
# in libexec/lintelgard beside them and is reached through bin/lg-host.
file(RELATIVE_PATH lg_host_link /p/${CMAKE_INSTALL_BINDIR} /p/${lg_libexec}/lg-host)
file(RELATIVE_PATH lg_door_link /p/${lg_libexec} /p/${CMAKE_INSTALL_BINDIR}/lintelgard)
install(CODE "
  set(lg_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${lg_root}/${CMAKE_INSTALL_BINDIR}\" \"\${lg_root}/${lg_libexec}\")
  file(CREATE_LINK \"${lg_host_link}\" \"\${lg_root}/${CMAKE_INSTALL_BINDIR}/lg-host\" SYMBOLIC)
  file(CREATE_LINK \"${lg_door_link}\" \"\${lg_root}/${lg_libexec}/lintelgard\" SYMBOLIC)
  message(STATUS \"Installing: \${lg_root}/${CMAKE_INSTALL_BINDIR}/lg-host -> ${lg_host_link}\")
")

install(DIRECTORY sample/ DESTINATION ${CMAKE_INSTALL_DATADIR}/lintelgard/sample
        USE_SOURCE_PERMISSIONS)
# The web terminal's page (its own files and xterm.js), as the build put it
# beside lg-host.
install(DIRECTORY ${CMAKE_BINARY_DIR}/web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/lintelgard/web)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The sysop's docs; the developers' measurements stay in the source tree.
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        PATTERN BENCHMARKS.md EXCLUDE PATTERN RELIABILITY.md EXCLUDE)
# Debian's machine-readable copyright file, where Debian looks for it.
configure_file(cmake/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages, compressed as Debian keeps them when gzip is there.
set(lg_man_pages lintelgard lintelgard-run lintelgard-install-sample lg-host lg-sysop)
if(TARGET rlock)
  list(APPEND lg_man_pages rlock)
endif()
find_program(LG_GZIP gzip)
set(lg_man_files)
foreach(page ${lg_man_pages})
  set(src ${CMAKE_SOURCE_DIR}/man/${page}.1)
  if(NOT EXISTS ${src})
    continue()
  endif()
  set(page_file ${CMAKE_BINARY_DIR}/man/${page}.1)
  configure_file(${src} ${page_file}.in @ONLY)
  if(LG_GZIP)
    add_custom_command(OUTPUT ${page_file}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${page_file}.in ${page_file}
      COMMAND ${LG_GZIP} -9nf ${page_file}
      DEPENDS ${page_file}.in VERBATIM)
    list(APPEND lg_man_files ${page_file}.gz)
  else()
    configure_file(${src} ${page_file} @ONLY)
    list(APPEND lg_man_files ${page_file})
  endif()
endforeach()
add_custom_target(lg_man_pages ALL DEPENDS ${lg_man_files})
install(FILES ${lg_man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package: cmake --build build-release --target package
if(LG_SANITIZE)
  message(STATUS "This build has the sanitizers: package a release build (build-release/) instead")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lintelgard)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "system-password door for a BBS, with its host stand-in")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Lintelgard developers <lintelgard@localhost>")
endif()
set(CPACK_PACKAGE_DESCRIPTION
"Lintelgard is a door: the program a bulletin-board host runs for one caller
on one node before it lets the caller into the board. It shows menus built
from the sysop's text files, guards the board with a system password, pages
the sysop, takes messages and logs every step.
This package holds the door, its host wrapper lintelgard-run, the sysop
console lg-sysop, the small host BBS lg-host and a sample installation.")
include(CPack)
