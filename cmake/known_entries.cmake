# Turns a fallback log ("BB:AAAA" lines, hexadecimal; banks above FF, which
# MBC5 images have, take three digits) into the known-entries
# table, sorted by bank and address without duplicates, as the recompiler
# profile expects. Blank lines are skipped; any other line that is not a ROM
# location stops the build, naming the line.
cmake_policy(SET CMP0007 NEW) # keep empty list elements: line numbers stay right
# (Errors start with a blank so that CMake prints them as one unwrapped line.)

set(body "")
set(count 0)
if(IN)
  if(NOT EXISTS "${IN}" OR IS_DIRECTORY "${IN}")
    message(FATAL_ERROR " known entries: cannot read ${IN}")
  endif()
  file(READ "${IN}" text)
  # List separators and brackets may only appear in lines that get rejected;
  # stand-ins keep them from splitting or joining list elements.
  string(ASCII 1 semi)
  string(ASCII 2 open)
  string(ASCII 3 close)
  string(ASCII 4 slash)
  string(REPLACE "\\" "${slash}" text "${text}")
  string(REPLACE ";" "${semi}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(entries "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    string(TOUPPER "${line}" entry)
    # Bank 0 holds 0000-3FFF; the other banks (01-1FF) appear at 4000-7FFF.
    if(NOT entry MATCHES "^(00:[0-3]|[0-9A-F][0-9A-F]:[4-7]|1[0-9A-F][0-9A-F]:[4-7])[0-9A-F][0-9A-F][0-9A-F]$"
       OR entry MATCHES "^00:[4-7]")
      string(REPLACE "${semi}" ";" line "${line}")
      string(REPLACE "${open}" "[" line "${line}")
      string(REPLACE "${close}" "]" line "${line}")
      string(REPLACE "${slash}" "\\" line "${line}")
      message(FATAL_ERROR " known entries: ${IN} line ${number}: \"${line}\" is not a ROM location BB:AAAA "
                          "(bank 00 with 0000-3FFF, banks 01-1FF with 4000-7FFF)")
    endif()
    # three bank digits, so that the sort below sees fixed-width fields
    if(entry MATCHES "^..:")
      set(entry "0${entry}")
    endif()
    list(APPEND entries "${entry}")
  endforeach()
  # Fixed-width upper-case hexadecimal sorts as bank, then address.
  list(SORT entries)
  list(REMOVE_DUPLICATES entries)
  foreach(entry IN LISTS entries)
    string(SUBSTRING "${entry}" 0 3 bank)
    string(SUBSTRING "${entry}" 4 4 addr)
    string(APPEND body "    {0x${bank}, 0x${addr}},\n")
  endforeach()
  list(LENGTH entries count)
endif()
if(count EQUAL 0)
  set(body "    {0, 0},\n")
endif()
file(WRITE ${OUT}.tmp "// Generated from the known-entries file: do not edit.\n#include \"game/rom_profile.h\"\n\nconst RomLocation known_entries_data[] = {\n${body}};\nconst unsigned known_entries_count = ${count};\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
