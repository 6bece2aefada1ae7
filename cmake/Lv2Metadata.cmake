# Run after the framework has written an LV2 bundle's manifest: writes our own
# metadata file into the bundle (the project's part, then the parameters' part
# from the facts tool) and points the manifest at it.
#   cmake -DBUNDLE=<dir.lv2> -DMETADATA=<file.ttl> -DURI=<plug-in URI> -DFACTS=<ZelbrinFacts> -P Lv2Metadata.cmake
get_filename_component(name "${METADATA}" NAME)

execute_process(COMMAND "${FACTS}" lv2-metadata "${URI}"
                OUTPUT_VARIABLE parameters RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${FACTS} lv2-metadata failed")
endif()

file(READ "${METADATA}" project)
file(WRITE "${BUNDLE}/${name}" "${project}\n${parameters}")

file(READ "${BUNDLE}/manifest.ttl" manifest)
string(FIND "${manifest}" "<${name}>" found)

if(found EQUAL -1)
    file(APPEND "${BUNDLE}/manifest.ttl"
        "\n<${URI}>\n\t<http://www.w3.org/2000/01/rdf-schema#seeAlso> <${name}> .\n")
endif()
