# The maintainer scripts' parts that set up the systemd units, written as debhelper writes them: from its own
# snippets in /usr/share/debhelper/autoscripts (package debhelper), with the substitutions its tools make, each
# between the lines its tools put around a snippet, and put together as dh_installdeb does. A tool's snippet
# is appended to the postinst and put before the earlier ones in the prerm and the postrm, so that removal
# undoes in the reverse order; the snippets of the "service" order (the units' enabling, start and stop) come
# after the others in the postinst and before them in the prerm and the postrm.

find_file(VUQ_DEBHELPER_AUTOSCRIPTS autoscripts PATHS /usr/share/debhelper NO_DEFAULT_PATH)
if(NOT VUQ_DEBHELPER_AUTOSCRIPTS)
  message(FATAL_ERROR "debhelper's snippets (/usr/share/debhelper/autoscripts) are missing: run scripts/deps.sh build")
endif()
execute_process(COMMAND dpkg-query -W -f=\${Version} debhelper OUTPUT_VARIABLE VUQ_DEBHELPER_VERSION
                OUTPUT_STRIP_TRAILING_WHITESPACE)

# vuq_debhelper_snippet(TOOL SCRIPT ORDER SNIPPET [NAME VALUE]...): the snippet with each #NAME# replaced
# by its VALUE, added to the script's part of that order (default or service).
function(vuq_debhelper_snippet tool script order snippet)
  file(READ "${VUQ_DEBHELPER_AUTOSCRIPTS}/${snippet}" text)
  set(substitutions ${ARGN})
  while(substitutions)
    list(POP_FRONT substitutions name value)
    string(REPLACE "#${name}#" "${value}" text "${text}")
  endwhile()
  if(text MATCHES "#[A-Z_]+#")
    message(FATAL_ERROR "${snippet}: ${CMAKE_MATCH_0} has no value")
  endif()
  set(block "# Automatically added by ${tool}/${VUQ_DEBHELPER_VERSION}\n${text}# End automatically added section\n")
  set(part VUQ_DEBHELPER_${script}_${order})
  if(script STREQUAL "postinst")
    set(${part} "${${part}}${block}" PARENT_SCOPE)
  else()
    set(${part} "${block}${${part}}" PARENT_SCOPE)
  endif()
endfunction()

# vuq_debhelper_script(SCRIPT INPUT OUTPUT): the script INPUT (configured with @ONLY) with its line
# #DEBHELPER# replaced by the snippets, written executable to OUTPUT.
function(vuq_debhelper_script script input output)
  if(script STREQUAL "postinst")
    set(snippets "${VUQ_DEBHELPER_${script}_default}${VUQ_DEBHELPER_${script}_service}")
  else()
    set(snippets "${VUQ_DEBHELPER_${script}_service}${VUQ_DEBHELPER_${script}_default}")
  endif()
  configure_file(${input} ${output}.in @ONLY)
  file(READ ${output}.in text)
  string(FIND "${text}" "\n#DEBHELPER#\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${input} has no line #DEBHELPER#")
  endif()
  string(REPLACE "\n#DEBHELPER#\n" "\n${snippets}" text "${text}")
  file(WRITE ${output}.assembled "${text}")
  configure_file(${output}.assembled ${output} COPYONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
