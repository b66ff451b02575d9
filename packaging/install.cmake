# Installing and packing: `cmake --install` puts the manual page, the shell
# completions and the package documents in their standard places beside the
# binary (installed where the target is defined); `cpack` packs the same tree
# as a Debian package.
include(GNUInstallDirs)

# Debian ships manual pages and changelogs compressed at the highest level and
# without a time stamp (gzip -n), so identical sources give identical files.
set(POSTWICK_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
set(POSTWICK_COMPRESSED_DOCS)
foreach(source docs/postwick.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(compressed ${POSTWICK_PACKAGING_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${source} ${POSTWICK_PACKAGING_DIR}/${name}
    COMMAND gzip -9nf ${POSTWICK_PACKAGING_DIR}/${name}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND POSTWICK_COMPRESSED_DOCS ${compressed})
endforeach()
add_custom_target(postwick_compressed_docs ALL DEPENDS ${POSTWICK_COMPRESSED_DOCS})

install(FILES ${POSTWICK_PACKAGING_DIR}/postwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT main)
install(FILES completions/postwick.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME postwick COMPONENT main)
install(FILES completions/_postwick DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
  COMPONENT main)
install(FILES packaging/copyright ${POSTWICK_PACKAGING_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT main)
# The user timer that flushes the outbox where no `serve` runs; each user
# turns it on with `systemctl --user enable --now postwick-queue.timer`.
install(FILES packaging/systemd/postwick-queue.service packaging/systemd/postwick-queue.timer
  DESTINATION lib/systemd/user COMPONENT main)

# postwick-sendmail: the program as the system's sendmail, by Debian's two
# links (relative, so that they hold wherever the tree is unpacked). Only the
# package installs them: `cmake --install` into a prefix does not.
# `man sendmail` shows postwick's page, whose sendmail section it is.
file(MAKE_DIRECTORY ${POSTWICK_PACKAGING_DIR}/sbin ${POSTWICK_PACKAGING_DIR}/lib
  ${POSTWICK_PACKAGING_DIR}/man8)
file(CREATE_LINK ../bin/postwick ${POSTWICK_PACKAGING_DIR}/sbin/sendmail SYMBOLIC)
file(CREATE_LINK ../sbin/sendmail ${POSTWICK_PACKAGING_DIR}/lib/sendmail SYMBOLIC)
file(CREATE_LINK ../man1/postwick.1.gz ${POSTWICK_PACKAGING_DIR}/man8/sendmail.8.gz SYMBOLIC)
install(FILES ${POSTWICK_PACKAGING_DIR}/sbin/sendmail DESTINATION sbin
  COMPONENT sendmail EXCLUDE_FROM_ALL)
install(FILES ${POSTWICK_PACKAGING_DIR}/lib/sendmail DESTINATION lib
  COMPONENT sendmail EXCLUDE_FROM_ALL)
install(FILES ${POSTWICK_PACKAGING_DIR}/man8/sendmail.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
  COMPONENT sendmail EXCLUDE_FROM_ALL)
install(FILES packaging/copyright ${POSTWICK_PACKAGING_DIR}/changelog.gz
  DESTINATION share/doc/postwick-sendmail COMPONENT sendmail EXCLUDE_FROM_ALL)

set(POSTWICK_PACKAGE_MAINTAINER "postwick developers <postwick@example.org>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME postwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send files and messages by e-mail from the terminal")
set(CPACK_PACKAGE_DESCRIPTION
  "postwick composes one MIME message from a plain and an optional HTML body and
any number of attachments, delivers it over SMTP with TLS, and keeps a local
history of every attempt with open and bounce counts. `postwick serve` runs a
small local web service with a page for composing mail.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${POSTWICK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# /etc/mime.types gives the attachments their types; the libraries come from
# dpkg-shlibdeps, added to this list.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "media-types")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# Two binary packages: postwick, and postwick-sendmail with the links. The
# second one is a mail transport agent to Debian: it provides the virtual
# package and, as the policy asks of one, conflicts with and replaces every
# other provider, so that exactly one owns /usr/sbin/sendmail.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL main sendmail)
set(CPACK_DEBIAN_MAIN_PACKAGE_NAME postwick)
set(CPACK_DEBIAN_SENDMAIL_PACKAGE_NAME postwick-sendmail)
set(CPACK_DEBIAN_SENDMAIL_PACKAGE_DEPENDS "postwick (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SENDMAIL_PACKAGE_PROVIDES mail-transport-agent)
set(CPACK_DEBIAN_SENDMAIL_PACKAGE_CONFLICTS mail-transport-agent)
set(CPACK_DEBIAN_SENDMAIL_PACKAGE_REPLACES mail-transport-agent)
set(CPACK_DEBIAN_SENDMAIL_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_SENDMAIL_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_MAIN_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_COMPONENT_SENDMAIL_DESCRIPTION
  "This package makes postwick the system's sendmail: it installs
/usr/sbin/sendmail and /usr/lib/sendmail as links to postwick, so that cron,
mail readers and scripts submit their mail through postwick's configured SMTP
server, with its outbox for the times the network is down.")
include(CPack)
