# The Debian package (scripts/package): CPack's DEB generator over the install rules. Its version is
# project(VERSION); Depends is what the binaries link (dpkg-shlibdeps) plus the clients that dump
# and restore.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tervalo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TERVALO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unattended backup of a business system's MariaDB/MySQL database")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Tervalo dumps the database of a business system's program folder with\n"
  "mysqldump into a dated, verified zip archive in the folder's backup/,\n"
  "stamps the backup's date into the database, starts the folder's uploader\n"
  "and files a support ticket over HTTPS for every failure. tervalo-restore\n"
  "restores an archive or drills its restore in a throwaway server;\n"
  "tervalo-binlog follows the server's binary log as a replica does and\n"
  "keeps its events beside the archives, for a restore to any moment;\n"
  "tervalo-servercfg writes the server configuration file. systemd template\n"
  "units run the nightly backup, the weekly drill and the binary log archive\n"
  "of a program folder.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "mariadb-client | default-mysql-client")
# A drill's throwaway server is started from the machine's mariadbd.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS mariadb-server)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/prerm ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
