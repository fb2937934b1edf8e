# release.cmake -- what a release installs, the uninstall target, and the Debian
# package (CPack).  Included by CMakeLists.txt once the programs are defined.
#
# Everything lands below CMAKE_INSTALL_PREFIX (with DESTDIR in front when set):
# bin/hxi, bin/hxi-convert, bin/hxi-mkimg, bin/hxi-catalog and bin/hxi-mount (where libfuse3 is), their manual pages (English, and the Japanese
# hxi(1) under man/ja), the bash completions where bash-completion loads them on
# first use, and the README, changelog and licence under share/doc/hxi.
include(GNUInstallDirs)

install(TARGETS hxi hxi-convert hxi-catalog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS $<TARGET_FILE:mkimg> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME hxi-mkimg)
install(FILES man/hxi.1 man/hxi-mkimg.1 man/hxi-convert.1 man/hxi-catalog.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(HXI_MOUNT)
  install(TARGETS hxi-mount RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/hxi-mount.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES man/ja/hxi.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)
install(FILES completion/hxi completion/hxi-mkimg completion/hxi-convert completion/hxi-catalog completion/hxi-mount
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES README.md CHANGELOG.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# the licence also where Debian looks for a package's copyright
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# `make uninstall` (cmake --build DIR --target uninstall): removes every file
# that the last install into this build's prefix listed in install_manifest.txt.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "removing the files of install_manifest.txt")

# The Debian package: `make deb` (cpack -G DEB in the release build).  The run-time
# dependencies (the C and C++ libraries) come from dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME hxi)
set(CPACK_PACKAGE_VENDOR "the hxi authors")
set(CPACK_PACKAGE_CONTACT "the hxi authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "hxi images FAT12 floppy disks track by track into compact volume files (.HXI),
tests them, compares them with a disk, writes them back, lists and extracts the
files inside them, and keeps them in archives (.HXA).  Its volume files and
archives are those of the Japanese DOS program of version 2.50; drives are image
files (raw, FDI, D88) or block devices.  Licence: MIT.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
# hxi-mount mounts through fusermount3
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fuse3")
set(CPACK_STRIP_FILES ON)
include(CPack)
