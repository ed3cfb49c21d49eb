# Run by the installation: strips the installed programs and libraries and keeps their debug information
# beside them under usr/lib/debug/.build-id/<first two digits>/<rest>.debug of the machine root, where
# debuggers find it by the file's build id (the Debian package moves it into its -dbgsym companion). Set by
# the caller: VUQ_STRIPPED (paths below the machine root, shared libraries ending in .so), VUQ_OBJCOPY,
# VUQ_STRIP, VUQ_READELF.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(file ${VUQ_STRIPPED})
  set(path "${root}/${file}")
  execute_process(COMMAND ${VUQ_READELF} -S -n ${path} OUTPUT_VARIABLE elf RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT elf MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${path} is no program with a build id")
  endif()
  set(debug "${root}/usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  # Installed and stripped before: its debug file stays as it was made.
  if(NOT elf MATCHES "\\.symtab")
    continue()
  endif()
  set(options --remove-section=.comment --remove-section=.note)
  if(file MATCHES "\\.so$")
    list(APPEND options --strip-unneeded)
  endif()
  # A file built without debug information is only stripped.
  set(kept 0)
  if(elf MATCHES "\\.debug_info")
    get_filename_component(folder ${debug} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    execute_process(COMMAND ${VUQ_OBJCOPY} --only-keep-debug --compress-debug-sections ${path} ${debug}
                    RESULT_VARIABLE kept)
  endif()
  execute_process(COMMAND ${VUQ_STRIP} ${options} ${path} RESULT_VARIABLE stripped)
  if(NOT kept EQUAL 0 OR NOT stripped EQUAL 0)
    message(FATAL_ERROR "${path} could not be stripped")
  endif()
  if(EXISTS ${debug})
    file(CHMOD ${debug} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
