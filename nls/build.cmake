# Builds the catalog trees from the UTF-8 sources (cmake -P):
#   <OUTPUT_DIR>/posix/  UTF-8, ISO-8859-1 and ISO-8859-15 catalogs, with a
#                        link for every LANG value of locales.cmake
#   <OUTPUT_DIR>/win32/  the catalogs in UTF-8, one per language (the layer
#                        writes them in the code page in use)
#   <OUTPUT_DIR>/manifest.txt  one line per catalog name:
#                        tree, file name, source, character set
# Arguments: -DSOURCE_DIR=<nls folder> -DOUTPUT_DIR=<dir> -DICONV=<iconv>
include(${SOURCE_DIR}/locales.cmake)

file(REMOVE_RECURSE ${OUTPUT_DIR}/posix ${OUTPUT_DIR}/win32 ${OUTPUT_DIR}/manifest.txt)
file(MAKE_DIRECTORY ${OUTPUT_DIR}/posix ${OUTPUT_DIR}/win32)
set(manifest "")

function(nls_convert source charset out)
  execute_process(COMMAND ${ICONV} -f UTF-8 -t ${charset}
                  INPUT_FILE ${SOURCE_DIR}/${source}.txt OUTPUT_FILE ${out}
                  RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    file(REMOVE ${out})
    message(FATAL_ERROR "nls/${source}.txt cannot be converted to ${charset}: ${error}")
  endif()
endfunction()

foreach(s IN LISTS NLS_SOURCES)
  set(lang ${NLS_${s}_LANGUAGE})
  nls_convert(${s} UTF-8 ${OUTPUT_DIR}/posix/dirplot.${lang})
  string(APPEND manifest "posix dirplot.${lang} ${s} UTF-8\n")
  nls_convert(${s} UTF-8 ${OUTPUT_DIR}/win32/dirplot.${lang})
  string(APPEND manifest "win32 dirplot.${lang} ${s} UTF-8\n")

  set(names)
  foreach(t IN LISTS NLS_${s}_UTF8)
    list(APPEND names ${lang}_${t}.UTF-8 ${lang}_${t}.utf8)
  endforeach()
  foreach(t IN LISTS NLS_${s}_UTF8_BARE)
    list(APPEND names ${lang}_${t})
  endforeach()
  foreach(name IN LISTS names)
    file(CREATE_LINK dirplot.${lang} ${OUTPUT_DIR}/posix/dirplot.${name} SYMBOLIC)
    string(APPEND manifest "posix dirplot.${name} ${s} UTF-8\n")
  endforeach()

  foreach(charset ISO-8859-1 ISO-8859-15)
    if(charset STREQUAL ISO-8859-1)
      set(names)
      foreach(t IN LISTS NLS_${s}_LATIN1)
        list(APPEND names ${lang}_${t})
      endforeach()
    else()
      set(names)
      foreach(t IN LISTS NLS_${s}_EURO)
        list(APPEND names ${lang}_${t}@euro)
      endforeach()
    endif()
    if(names)
      set(file dirplot.${lang}.${charset})
      nls_convert(${s} ${charset} ${OUTPUT_DIR}/posix/${file})
      string(APPEND manifest "posix ${file} ${s} ${charset}\n")
      foreach(name IN LISTS names)
        file(CREATE_LINK ${file} ${OUTPUT_DIR}/posix/dirplot.${name} SYMBOLIC)
        string(APPEND manifest "posix dirplot.${name} ${s} ${charset}\n")
      endforeach()
    endif()
  endforeach()
endforeach()

file(WRITE ${OUTPUT_DIR}/manifest.txt "${manifest}")
