# cmake -DPACKAGE=zip -DIN=template -DOUT=manifest -DCONTENT_VERSION=v -DVERSION_FILE=path -P manifest.cmake
# Writes the manifest with the package's MD5 filled in, and the version file
# holding exactly the manifest's "version" (no line end).
file(MD5 ${PACKAGE} PACKAGE_MD5)
configure_file(${IN} ${OUT} @ONLY)
file(WRITE ${VERSION_FILE} "${CONTENT_VERSION}")
