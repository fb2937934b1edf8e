# uninstall.cmake -- cmake -DMANIFEST=FILE -P uninstall.cmake: remove every file
# that the install manifest FILE lists, below $DESTDIR when it is set (the
# manifest holds the paths without it).  A file already gone is named and
# skipped; a file that cannot be removed fails.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "no ${MANIFEST}: nothing was installed from this build")
endif()
file(STRINGS "${MANIFEST}" files)
foreach(f ${files})
  set(f "$ENV{DESTDIR}${f}")
  if(IS_SYMLINK "${f}" OR EXISTS "${f}")
    message(STATUS "removing ${f}")
    file(REMOVE "${f}")
    if(IS_SYMLINK "${f}" OR EXISTS "${f}")
      message(FATAL_ERROR "cannot remove ${f}")
    endif()
  else()
    message(STATUS "already gone: ${f}")
  endif()
endforeach()
