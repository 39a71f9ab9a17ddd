# The text files of a release package, made from the source tree at build time:
#
#   cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DVERSION=... -DWINDOWS=ON|OFF
#         -P cmake/package-texts.cmake
#
# OUTPUT_DIR/README.txt: for Windows docs/windows-readme.txt, plain text for Notepad (lines of
# at most 79 characters, no tables, every example in cmd syntax) that starts with the first
# update on Windows, its @VERSION@ replaced; otherwise README.md's introduction followed by
# the operators' and the line's documents (docs/operating.md, docs/line.md), so that the
# package's text cannot drift from them.
# OUTPUT_DIR/examples/: the settings files, and for Windows the batch files, otherwise the
# shell scripts.
# For Windows every text file gets CR LF line ends (and README.txt a UTF-8 byte-order
# mark), as Notepad and cmd expect.

cmake_minimum_required(VERSION 3.25)

if(WINDOWS)
  file(READ ${SOURCE_DIR}/docs/windows-readme.txt text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
else()
  file(READ ${SOURCE_DIR}/README.md readme)
  string(REPLACE "\r\n" "\n" readme "${readme}")
  string(FIND "${readme}" "\n## " first)
  string(SUBSTRING "${readme}" 0 ${first} intro)
  set(text "${intro}\n\nThis is the operators' and the line's part of the documents of fwupdater "
           "${VERSION} (docs/operating.md and docs/line.md); the rest is in docs/.\n")
  foreach(document operating line)
    file(READ ${SOURCE_DIR}/docs/${document}.md body)
    string(REPLACE "\r\n" "\n" body "${body}")
    string(STRIP "${body}" body)
    string(APPEND text "\n${body}\n")
  endforeach()
endif()

set(newline "\n")
if(WINDOWS)
  set(newline "\r\n")
endif()

# Writes TEXT (LF line ends) to FILE with the package's line ends, only when it changed.
function(write_text file text)
  string(REPLACE "\n" "${newline}" text "${text}")
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()

if(WINDOWS)
  string(ASCII 239 187 191 bom)
  write_text(${OUTPUT_DIR}/README.txt "${bom}${text}")
else()
  write_text(${OUTPUT_DIR}/README.txt "${text}")
endif()

file(GLOB settings ${SOURCE_DIR}/examples/*.ini)
set(examples ${settings})
if(WINDOWS)
  file(GLOB batch_files ${SOURCE_DIR}/examples/*.bat)
  list(APPEND examples ${batch_files})
else()
  file(GLOB shell_scripts ${SOURCE_DIR}/examples/*.sh)
  list(APPEND examples ${shell_scripts})
endif()
file(REMOVE_RECURSE ${OUTPUT_DIR}/examples)
foreach(example IN LISTS examples)
  file(READ ${example} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  get_filename_component(name ${example} NAME)
  write_text(${OUTPUT_DIR}/examples/${name} "${content}")
endforeach()
