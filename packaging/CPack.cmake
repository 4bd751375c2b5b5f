# The Debian package: `cpack -G DEB` in the build tree. Included from the top level, after every
# install rule, so that CPack's configuration sees them all.

set(PORTFOLIO_TICKER_MAINTAINER "portfolio_ticker maintainers <maintainers@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME portfolio-ticker)
set(CPACK_PACKAGE_CONTACT "${PORTFOLIO_TICKER_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "desktop ticker of a cryptocurrency portfolio on BTC Markets")
# One paragraph, its lines as dpkg shows them: lintian wants them within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "portfolio_ticker shows, in one small window, what a cryptocurrency
portfolio held on the BTC Markets exchange is worth: the best ask of every
market named in a holdings file, every holding's amount and value, and the
total, refreshed every 10 seconds. Prices are fetched with curl from the
exchange's public REST API.")
set(CPACK_GENERATOR DEB)
# Values reach CPack's configuration as written here, backslashes and quotes included.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://example.org/portfolio_ticker/)
# The libraries' packages (GTK 3 and what it stands on) come from dpkg-shlibdeps; curl is run,
# not linked, so it is named by hand, with the certificates it trusts: libcurl4 only recommends
# them, and without them every fetch fails.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "curl, ca-certificates")
# A source package of the checkout, without the build trees that live inside it.
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/")

# Reproducible packages: cpack stamps every member of the archive with SOURCE_DATE_EPOCH. It is
# the caller's when set, else the last commit's time, else the date of the changelog's entry.
set(PORTFOLIO_TICKER_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(PORTFOLIO_TICKER_SOURCE_DATE_EPOCH STREQUAL "")
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE PORTFOLIO_TICKER_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_status ERROR_QUIET)
    if(NOT git_status EQUAL 0)
      set(PORTFOLIO_TICKER_SOURCE_DATE_EPOCH "")
    endif()
  endif()
endif()
if(PORTFOLIO_TICKER_SOURCE_DATE_EPOCH STREQUAL "")
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog trailer REGEX "^ -- ")
  list(GET trailer 0 trailer)
  string(REGEX REPLACE ".*  (.+)$" "\\1" changelog_date "${trailer}")
  execute_process(COMMAND date -d "${changelog_date}" +%s
    OUTPUT_VARIABLE PORTFOLIO_TICKER_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
# The staging tree's directories are made under the caller's umask; the package's must not be.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/open_directories.cmake)
# The project configuration file is read by cpack itself, so the time reaches its environment.
set(cpack_project_config ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${cpack_project_config}
  "set(ENV{SOURCE_DATE_EPOCH} \"${PORTFOLIO_TICKER_SOURCE_DATE_EPOCH}\")\n")
set(CPACK_PROJECT_CONFIG_FILE ${cpack_project_config})
include(CPack)
