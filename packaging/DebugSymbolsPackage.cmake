# Run by CPack between the installation into its staging folder and the package: the debug information
# that the installation kept under usr/lib/debug (StripInstalled.cmake) leaves the package and becomes its
# companion <name>-dbgsym, as Debian names such packages, made at once into the package's folder.
string(REGEX REPLACE "/+$" "" staging "${CPACK_TEMPORARY_DIRECTORY}")
set(tree "${staging}-dbgsym")
if(NOT IS_DIRECTORY "${staging}/usr/lib/debug")
  message(STATUS "The build has no debug information: no ${CPACK_PACKAGE_NAME}-dbgsym package")
  return()
endif()
file(REMOVE_RECURSE "${tree}")
file(MAKE_DIRECTORY "${tree}/usr/lib")
file(RENAME "${staging}/usr/lib/debug" "${tree}/usr/lib/debug")
file(GLOB left "${staging}/usr/lib/*")
if(NOT left)
  file(REMOVE_RECURSE "${staging}/usr/lib")
endif()
set(out "${CPACK_PACKAGE_DIRECTORY}")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
file(GLOB_RECURSE debug_files RELATIVE "${tree}/usr/lib/debug/.build-id" "${tree}/usr/lib/debug/.build-id/*.debug")
set(ids "")
foreach(f ${debug_files})
  string(REGEX REPLACE "[/]|\\.debug$" "" id "${f}")
  string(APPEND ids " ${id}")
endforeach()
set(name "${CPACK_DEBIAN_PACKAGE_NAME}")
if(NOT name)
  string(TOLOWER "${CPACK_PACKAGE_NAME}" name)
endif()
# Its documents are the package's own, as Debian's -dbgsym packages have them.
file(MAKE_DIRECTORY "${tree}/usr/share/doc")
file(CREATE_LINK "${name}" "${tree}/usr/share/doc/${name}-dbgsym" SYMBOLIC)
file(MAKE_DIRECTORY "${tree}/DEBIAN")
file(WRITE "${tree}/DEBIAN/control"
  "Package: ${name}-dbgsym\n"
  "Source: ${name}\n"
  "Version: ${CPACK_PACKAGE_VERSION}\n"
  "Architecture: ${arch}\n"
  "Maintainer: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}\n"
  "Section: debug\n"
  "Priority: optional\n"
  "Depends: ${name} (= ${CPACK_PACKAGE_VERSION})\n"
  "Auto-Built-Package: debug-symbols\n"
  "Build-Ids:${ids}\n"
  "Description: debug symbols for ${name}\n")
execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}"
                        "${out}/${name}-dbgsym_${CPACK_PACKAGE_VERSION}_${arch}.deb"
                RESULT_VARIABLE built OUTPUT_QUIET)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the package ${name}-dbgsym could not be made")
endif()
