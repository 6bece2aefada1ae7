# Run after the framework has written an LV2 bundle's manifest: writes our own
# metadata file into the bundle (the project's part, then the parameters' part
# from the facts tool), points the manifest at it, and mends two things of the
# framework's description: a parameter that takes whole numbers is declared
# an integer (hosts such as Ardour go by the value type alone) instead of an
# enumeration of wrong values, and the
# presets it writes for unnamed programs go (the processor's one program is
# no preset: hosts would list it as a blank entry that does nothing).
#   cmake -DBUNDLE=<dir.lv2> -DMETADATA=<file.ttl> -DURI=<plug-in URI> -DFACTS=<ZelbrinFacts> -P Lv2Metadata.cmake
get_filename_component(name "${METADATA}" NAME)

execute_process(COMMAND "${FACTS}" lv2-metadata "${URI}"
                OUTPUT_VARIABLE parameters RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${FACTS} lv2-metadata failed")
endif()

execute_process(COMMAND "${FACTS}" whole-numbers
                OUTPUT_VARIABLE wholeNumbers RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${FACTS} whole-numbers failed")
endif()

file(READ "${BUNDLE}/dsp.ttl" dsp)
string(REPLACE "\n" ";" wholeNumbers "${wholeNumbers}")

foreach(id IN LISTS wholeNumbers)
    if(id)
        string(REGEX REPLACE "(\nplug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"[^\"\n]*\" ;\n\trdfs:range atom:)Float ;"
               "\\1Int ;" dsp "${dsp}")
        # The framework lists a stepped parameter's values as an enumeration
        # whose values are the normalised ones (0 to 1), not the parameter's
        # own: hosts would offer 1 to 24 and send 0 to 1. A plain integer it is.
        string(REGEX REPLACE "(\nplug:${id}\n\ta lv2:Parameter ;\n[^.]*\n\tlv2:maximum [^\n]*)\t ;\n\tlv2:portProperty lv2:enumeration [^\n]*\n\tlv2:scalePoint [^\n]*(\n[^\n]+)*\n\t[]] [.]\n"
               "\\1 .\n" dsp "${dsp}")
    endif()
endforeach()

file(WRITE "${BUNDLE}/dsp.ttl" "${dsp}")

file(READ "${METADATA}" project)
file(WRITE "${BUNDLE}/${name}" "${project}\n${parameters}")

file(READ "${BUNDLE}/manifest.ttl" manifest)
string(REGEX REPLACE "<[^>\n]*>\n\ta pset:Preset ;\n\tlv2:appliesTo <[^>\n]*> ;\n\trdfs:label \"\" ;\n\tstate:state [^\n]*\n\n?"
       "" manifest "${manifest}")
string(FIND "${manifest}" "<${name}>" found)

if(found EQUAL -1)
    string(APPEND manifest "\n<${URI}>\n\t<http://www.w3.org/2000/01/rdf-schema#seeAlso> <${name}> .\n")
endif()

file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")
