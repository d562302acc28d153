# Fails when a source outside platform/ includes a header of the operating
# system (POSIX, Linux, libudev, libblkid, Windows) or reaches another folder
# by a relative path. Run as: cmake -DSOURCE_LIST=<file with one path a line> -P check_includes.cmake
# Operating-system calls belong behind platform/, so that another platform's
# backend can be added without touching the other layers.

set(os_header "(unistd|fcntl|dirent|poll|termios|pwd|grp|dlfcn|spawn|mntent|pthread|signal|libudev|blkid|windows|winioctl|io)\\.h|csignal|(sys|linux|asm|blkid|arpa|netinet)/[^>]*")
set(forbidden "^[ \t]*#[ \t]*include[ \t]*(<(${os_header})>|\"\\.\\./)")

file(STRINGS ${SOURCE_LIST} sources)
set(found "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(line MATCHES "${forbidden}")
      string(APPEND found "  ${source}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "Operating-system headers and relative includes belong in platform/ only:\n${found}"
                      "Call a function of platform/ instead.")
endif()
