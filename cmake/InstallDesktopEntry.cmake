# Run by `cmake --install`: writes the program's desktop entry for the prefix being installed
# to and installs it (file(INSTALL) adds DESTDIR itself).
set(exec "${CMAKE_INSTALL_PREFIX}/bin/Zenlabox")
# Inside the quoted Exec argument '\', '"', '`' and '$' are escaped with a backslash, and
# every backslash once more for the file format's own escaping.
string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
foreach(character "\"" "`" "$")
  string(REPLACE "${character}" "\\\\${character}" exec "${exec}")
endforeach()
set(ZENLA_EXEC "${exec}")
configure_file("${ZENLA_DESKTOP_TEMPLATE}" "${ZENLA_DESKTOP_OUT}" @ONLY)
file(INSTALL "${ZENLA_DESKTOP_OUT}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
