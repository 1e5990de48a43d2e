# cmake -DSOURCES=a|b|c -DNAMES=x|y|z -DOUT=folder -P NativePayloadList.cmake
# Copies each plugin to OUT/Velkaris.Demo.NativePayload.<name> and writes the digest list:
# one line per plugin, "<name> <64 upper-case hex digits>", each line ended by CR LF.
string(REPLACE "|" ";" sources "${SOURCES}")
string(REPLACE "|" ";" names "${NAMES}")
file(MAKE_DIRECTORY "${OUT}")
set(list_text "")
foreach(source name IN ZIP_LISTS sources names)
  file(SHA256 "${source}" digest)
  string(TOUPPER "${digest}" digest)
  string(APPEND list_text "${name} ${digest}\r\n")
  file(COPY_FILE "${source}" "${OUT}/Velkaris.Demo.NativePayload.${name}")
endforeach()
file(WRITE "${OUT}/Velkaris.Demo.NativePayload.sha256" "${list_text}")
