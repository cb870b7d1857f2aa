# Fails unless the program at PROGRAM has the compiled translation tables linked in: the
# registration of the Qt resource that holds them must be one of its defined symbols.
execute_process(COMMAND nm --defined-only ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm could not read ${PROGRAM}")
endif()
if(NOT symbols MATCHES "qInitResources_tarn_translations")
  message(FATAL_ERROR "${PROGRAM} does not carry the translation tables")
endif()
