# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once it has staged each component's
# files under ${CPACK_TEMPORARY_DIRECTORY}/COMPONENT: adds to each package
# what Debian wants there, and compresses what Debian keeps compressed:
#   usr/share/doc/PACKAGE/copyright
#   usr/share/doc/PACKAGE/changelog.Debian.gz  (this packaging)
#   usr/share/doc/PACKAGE/changelog.gz         (CHANGELOG.md, the releases)
#   usr/share/man/manN/*.N.gz
# and strips the programs and libraries as Debian does: no symbols but those
# that linking needs, no debugging information, no .comment and .note.
# gzip -9n is what Debian uses: the best compression, and no name or time in
# the header, so the same pages give the same package.
if(NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR
    "Debian packages install under /usr, this build under "
    "'${CPACK_PACKAGING_INSTALL_PREFIX}': configure it with "
    "-DCMAKE_INSTALL_PREFIX=/usr")
endif()
find_program(GZIP gzip REQUIRED)
if(NOT CPACK_TOLVANE_STRIP)
  message(FATAL_ERROR "no strip program: CMake found none for this build")
endif()

set(source ${CPACK_TOLVANE_SOURCE_DIR})
# The date of the packaging entry: SOURCE_DATE_EPOCH, for a reproducible
# build, or now.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(READ ${source}/cmake/debian/changelog.in changelog)
string(CONFIGURE "${changelog}" changelog @ONLY)

# Runs `strip` with `options` on `file`; stops the packaging if it fails.
function(strip_binary options file)
  execute_process(COMMAND ${CPACK_TOLVANE_STRIP} ${options}
                          --remove-section=.comment --remove-section=.note
                          ${file}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${file}: ${status}")
  endif()
endfunction()

# Writes `file` compressed as file.gz and removes it.
function(compress file)
  execute_process(COMMAND ${GZIP} -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file}: ${status}")
  endif()
endfunction()

foreach(pair IN LISTS CPACK_TOLVANE_PACKAGES)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  set(root ${CPACK_TEMPORARY_DIRECTORY}/${component}/usr)
  set(doc ${root}/share/doc/${package})

  file(MAKE_DIRECTORY ${doc})
  configure_file(${source}/cmake/debian/copyright ${doc}/copyright COPYONLY)
  file(WRITE ${doc}/changelog.Debian "${changelog}")
  compress(${doc}/changelog.Debian)
  configure_file(${source}/CHANGELOG.md ${doc}/changelog COPYONLY)
  compress(${doc}/changelog)
  # The copies keep the source tree's modes, which a umask of 002 makes 664.
  file(GLOB docs ${doc}/*)
  file(CHMOD ${docs} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

  file(GLOB programs ${root}/bin/*)
  file(GLOB_RECURSE libraries LIST_DIRECTORIES false ${root}/lib/*.so.*
       ${root}/lib/*.a)
  foreach(binary IN LISTS programs libraries)
    file(READ ${binary} magic LIMIT 4 HEX)
    if(IS_SYMLINK ${binary})
      continue()
    elseif(binary MATCHES "\\.a$")
      strip_binary("--strip-debug;--enable-deterministic-archives" ${binary})
    elseif(magic STREQUAL "7f454c46") # ELF; a script stays as it is
      strip_binary(--strip-unneeded ${binary})
    endif()
  endforeach()

  file(GLOB_RECURSE pages ${root}/share/man/*)
  foreach(page IN LISTS pages)
    if(NOT page MATCHES "\\.gz$")
      compress(${page})
    endif()
  endforeach()
endforeach()
