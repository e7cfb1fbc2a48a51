# A Windows program whose sections Wine maps from its file instead of reading them: Wine maps a
# section straight from the file only when the file keeps it at a page's alignment, and reads
# it whole into memory otherwise (GNU ld's default file alignment is 512 bytes). For korvel.exe,
# some 40 MB, the reading was most of what `korvel --version` costs under Wine beyond a trivial
# program's start; aligned, it costs what the trivial program's does. The file grows by a few
# kilobytes. Windows itself maps a program either way.
include_guard(GLOBAL)

# `target`'s file laid out at the page size.
function(korvel_mapped_image target)
  target_link_options(${target} PRIVATE -Wl,--file-alignment,4096)
endfunction()

# korvel.exe, once the whole tree has defined it.
cmake_language(DEFER CALL korvel_mapped_image korvel)
