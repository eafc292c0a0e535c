# Generates the message classes, and makes their parsers drop unknown data.
#
#   cmake -DPROTOC=<program> -DSCHEMAS=<names> -DOUTPUT=<folder> -P GenerateSchemas.cmake
#
# Run it in the folder that holds the schema files.

cmake_minimum_required(VERSION 3.25)

function(run_protoc)
  list(TRANSFORM SCHEMAS APPEND .proto OUTPUT_VARIABLE protos)
  file(MAKE_DIRECTORY "${OUTPUT}")
  execute_process(COMMAND "${PROTOC}" "--cpp_out=${OUTPUT}" ${protos}
                  RESULT_VARIABLE result ERROR_VARIABLE remarks)

  # Several schemas import files that they do not use, on purpose.
  string(REGEX REPLACE "[^\n]*warning: Import [^\n]* is unused[^\n]*\n" "" remarks "${remarks}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROTOC} failed (${result}):\n${remarks}")
  elseif(remarks)
    message(NOTICE "${remarks}")
  endif()
endfunction()

function(count_matches pattern text result)
  string(REGEX MATCHALL "${pattern}" matches "${text}")
  list(LENGTH matches count)
  set(${result} ${count} PARENT_SCOPE)
endfunction()

# protoc's parsers collect unknown fields, fields of the wrong wire type, unregistered extensions
# and stray enumeration values in one string, to write them out again. Every parser leaves through
# the label `message_done`, so that is where to empty the string.
function(drop_unknown_data source)
  file(READ "${source}" code)

  set(exit "\nmessage_done:\n")
  count_matches("::GetTypeName\\(\\) const {" "${code}" classes)
  count_matches("${exit}" "${code}" exits)
  if(classes EQUAL 0 OR NOT exits EQUAL classes)
    file(REMOVE "${source}")
    message(FATAL_ERROR
      "Cannot make the parsers drop unknown data: ${source} has ${classes} message classes and "
      "${exits} 'message_done' labels. Use protoc 3.21, or adapt ${CMAKE_CURRENT_LIST_FILE} to "
      "the output of ${PROTOC}.")
  endif()
  string(REPLACE "${exit}" "${exit}  _internal_metadata_.Clear<std::string>();\n" code "${code}")

  file(WRITE "${source}" "${code}")
endfunction()

run_protoc()
foreach(schema IN LISTS SCHEMAS)
  drop_unknown_data("${OUTPUT}/${schema}.pb.cc")
endforeach()
