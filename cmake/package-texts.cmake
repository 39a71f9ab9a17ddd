# The text files of a release package, made from the source tree at build time:
#
#   cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DVERSION=... -DWINDOWS=ON|OFF
#         -P cmake/package-texts.cmake
#
# OUTPUT_DIR/README.txt: for Windows cmake/README-windows.txt, plain text for Notepad
# (lines of at most 79 characters, no tables, every example in cmd syntax) that starts with
# the first update on Windows, its @VERSION@ replaced; otherwise the operators' part of
# README.md, the sections named below (each with its subsections), after the introduction.
# A named section missing from README.md stops the build, so the package's text cannot
# drift from the README.
# OUTPUT_DIR/examples/: the settings files, and for Windows the station batch files.
# For Windows every text file gets CR LF line ends (and README.txt a UTF-8 byte-order
# mark), as Notepad and cmd expect.

cmake_minimum_required(VERSION 3.25)

set(operator_sections
  "Running fwupdater"
  "Operating fwupdater: options, summary, production log"
  "Settings files"
  "Example settings files"
  "Environment variables"
  "The release packages"
  "fwtool"
)

file(READ ${SOURCE_DIR}/README.md readme)
string(REPLACE "\r\n" "\n" readme "${readme}")
# Split at the second-level headings; a "## " inside a code block would split too, so the
# README keeps its fenced blocks free of lines starting "## ".
string(FIND "${readme}" "\n## " first)
string(SUBSTRING "${readme}" 0 ${first} intro)

# Cuts the README into sections: heading title -> text up to the next second-level heading.
set(rest "${readme}")
set(titles "")
while(TRUE)
  string(FIND "${rest}" "\n## " start)
  if(start EQUAL -1)
    break()
  endif()
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" "\n## " end)
  if(end EQUAL -1)
    set(section "${rest}")
  else()
    string(SUBSTRING "${rest}" 0 ${end} section)
  endif()
  string(REGEX MATCH "^## ([^\n]*)" line "${section}")
  set(title "${CMAKE_MATCH_1}")
  string(MD5 key "${title}")
  set(section_${key} "${section}")
  list(APPEND titles "${title}")
endwhile()

if(WINDOWS)
  file(READ ${SOURCE_DIR}/cmake/README-windows.txt text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
  set(operator_sections "")
else()
  set(text "${intro}\n\nThis is the operators' part of the README of fwupdater ${VERSION}.\n")
endif()
foreach(wanted IN LISTS operator_sections)
  set(found "")
  foreach(title IN LISTS titles)
    # A heading matches when it is the wanted title or starts with it and a blank
    # ("Example settings files (`examples/`)").
    string(FIND "${title}" "${wanted} " at)
    if(title STREQUAL wanted OR at EQUAL 0)
      set(found "${title}")
      break()
    endif()
  endforeach()
  if(found STREQUAL "")
    message(FATAL_ERROR "README.md has no section \"## ${wanted}\" for the package's README.txt "
                        "(cmake/package-texts.cmake names the sections it takes)")
  endif()
  string(MD5 key "${found}")
  string(STRIP "${section_${key}}" section)
  string(APPEND text "\n${section}\n")
endforeach()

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
