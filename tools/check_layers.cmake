# Fails the build when a source of one layer includes a header of a layer it
# does not use. Run by src/CMakeLists.txt once per layer:
#   cmake -DRULES=<layers.cmake> -DLAYER=<name> -DSTAMP=<file> -P check_layers.cmake
# RULES (written at configure time) sets, for every layer L:
#   LAYER_<L>_OWNS   what it owns: "folder/" or "folder/stem" (a single module)
#   LAYER_<L>_MAY    the layers it may include: itself and all it uses, directly or not
#   LAYER_<L>_FILES  its sources and headers (absolute paths)
#   LAYER_<L>_RULE   its declaration as written in src/CMakeLists.txt
# and LAYERS, every layer. An include is matched by its most specific owner, so
# "bridge/dispatcher.h" belongs to the layer owning "bridge/dispatcher" even
# though another owns "bridge/". Both forms are read: "…" and <…>. An angle
# include is ours when it names a file under src/ (<engine/apply.h>); one that
# names no layer or no file of ours (system and library headers) is not checked.
cmake_minimum_required(VERSION 3.25)
include(${RULES})

function(owner_of include out)
  set(best "")
  set(best_length 0)
  foreach(layer IN LISTS LAYERS)
    foreach(owned IN LISTS LAYER_${layer}_OWNS)
      string(LENGTH "${owned}" length)
      if(owned MATCHES "/$")
        string(FIND "${include}" "${owned}" at)
      else()
        # A module owns its header and source by stem ("bridge/args" owns "bridge/args.h").
        string(REGEX REPLACE "\\.[a-z]+$" "" stem "${include}")
        if(stem STREQUAL owned)
          set(at 0)
        else()
          set(at -1)
        endif()
      endif()
      if(at EQUAL 0 AND length GREATER best_length)
        set(best ${layer})
        set(best_length ${length})
      endif()
    endforeach()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

get_filename_component(SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/../src" ABSOLUTE)

set(faults 0)
foreach(file IN LISTS LAYER_${LAYER}_FILES)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      set(include "${CMAKE_MATCH_1}")
      set(shown "\"${include}\"")
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>")
      set(include "${CMAKE_MATCH_1}")
      set(shown "<${include}>")
      # A system or library header that happens to start like a folder of ours.
      if(NOT EXISTS "${SOURCE_ROOT}/${include}")
        continue()
      endif()
    else()
      continue()
    endif()
    owner_of("${include}" owner)
    if(owner STREQUAL "" OR owner IN_LIST LAYER_${LAYER}_MAY)
      continue()
    endif()
    math(EXPR faults "${faults} + 1")
    string(REPLACE ";" " " may "${LAYER_${LAYER}_MAY}")
    message("${file}: error: #include ${shown} reaches layer '${owner}', "
            "which layer '${LAYER}' does not use.\n"
            "  rule (src/CMakeLists.txt): ${LAYER_${LAYER}_RULE}\n"
            "  '${LAYER}' may include: ${may}\n"
            "  A lower layer never includes a higher one: move the declaration it needs down, "
            "or if '${owner}' is lower, add it to the layer's USES.")
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "layer check: ${faults} include(s) against the layers of src/")
endif()
file(TOUCH "${STAMP}")
