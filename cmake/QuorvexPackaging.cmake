# The two Debian packages, built by CPack from the install components (see
# packaging/CMakeLists.txt); scripts/package runs it.
#   quorvex-cli  the command-line tool alone, without any graphical library
#   quorvex      the window program and plotting; depends on quorvex-cli
# Their dependencies on libraries come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvex developers")
set(CPACK_PACKAGE_CONTACT "Quorvex developers <quorvex-dev@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET quorvex-decoder)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE quorvex)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME quorvex-cli)
set(CPACK_COMPONENT_CLI_DESCRIPTION
  "decoder of Quorvex satellite telemetry for scripts
The command-line tool quorvex-cli decodes the housekeeping telemetry of the
Quorvex satellite from the KISS logs (.kss) a ground station records: frame
counts, CSV and JSON Lines exports, fixed-column reports, live decoding and
recording of a TNC's KISS TCP stream, a mission archive, and a web view of
the archive for a team's browsers (quorvex-cli serve). It needs no graphical
library, so it installs on a headless ground-station computer. Images of the
plot come with the package quorvex.")
# The web view's plots draw with Debian's dygraphs, which the page loads from
# the server; the libraries the programs link come from dpkg-shlibdeps.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "libjs-dygraphs")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME quorvex)
set(CPACK_COMPONENT_WINDOW_DEPENDS cli)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
  "decoder of Quorvex satellite telemetry with a window and plots
The Quorvex Telemetry Decoder shows the housekeeping telemetry of the Quorvex
satellite from the KISS logs (.kss) a ground station records: every value of
a record with its unit, a chart, plots of chosen parameters over many passes
as PNG or SVG images, live reception from a TNC and the operator's limits.
Double-clicking a .kss log opens it.")

include(CPack)
