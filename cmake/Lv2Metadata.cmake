# Run after the framework has written an LV2 bundle's manifest: copies our own
# metadata file into the bundle and points the manifest at it.
#   cmake -DBUNDLE=<dir.lv2> -DMETADATA=<file.ttl> -DURI=<plug-in URI> -P Lv2Metadata.cmake
get_filename_component(name "${METADATA}" NAME)
file(COPY "${METADATA}" DESTINATION "${BUNDLE}")

file(READ "${BUNDLE}/manifest.ttl" manifest)
string(FIND "${manifest}" "<${name}>" found)

if(found EQUAL -1)
    file(APPEND "${BUNDLE}/manifest.ttl"
        "\n<${URI}>\n\t<http://www.w3.org/2000/01/rdf-schema#seeAlso> <${name}> .\n")
endif()
