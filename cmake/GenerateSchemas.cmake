# Generates the message classes, and makes their parsers skip unknown data.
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

# A match may hold a ';', which would split a list of matches, so the count comes from lengths.
function(count_matches pattern text result)
  string(REGEX REPLACE "${pattern}" "" without "${text}")
  string(REGEX REPLACE "${pattern}" "." marked "${text}")
  string(LENGTH "${without}" without_length)
  string(LENGTH "${marked}" marked_length)
  math(EXPR count "${marked_length} - ${without_length}")
  set(${result} ${count} PARENT_SCOPE)
endfunction()

# Replaces every match of `pattern` in the caller's `code`, and counts them in `result` if given.
function(rewrite pattern replacement)
  if(ARGC GREATER 2)
    count_matches("${pattern}" "${code}" count)
    set(${ARGV2} ${count} PARENT_SCOPE)
  endif()
  string(REGEX REPLACE "${pattern}" "${replacement}" code "${code}")
  set(code "${code}" PARENT_SCOPE)
endfunction()

# protoc's parsers keep unknown fields, fields of the wrong wire type, unregistered extensions and
# stray enumeration values in one string, to write them out again. Nothing of that is ever wanted
# here, so the parsers skip it instead: every parser hands a field that it does not know to one
# call, which skips the field when given no string, and a stray value is simply left out. Only the
# runtime's own extension parser still keeps what it does not know, so the string is emptied after
# each extension field.
function(skip_unknown_data source)
  file(READ "${source}" code)

  string(CONCAT sink "UnknownFieldParse\\(\n +tag,\n"
                " +_internal_metadata_\\.mutable_unknown_fields<std::string>\\(\\),\n +ptr, ctx\\)")
  rewrite("${sink}" "::_pbi::UnknownFieldParse(tag, static_cast<std::string*>(nullptr), ptr, ctx)"
          sinks)

  string(CONCAT stray " else {\n +::PROTOBUF_NAMESPACE_ID::internal::WriteVarint"
                 "\\([0-9]+, val, mutable_unknown_fields\\(\\)\\);\n +}")
  rewrite("${stray}" "")

  string(CONCAT packed "::PROTOBUF_NAMESPACE_ID::internal::PackedEnumParser<std::string>"
                "\\(([^,]+), ptr, ctx, ([^,]+), &_internal_metadata_, [0-9]+\\)")
  string(CONCAT valid_values_only "ctx->ReadPackedVarint(ptr, [field = \\1](uint64_t val) { "
                "if (\\2(static_cast<int>(val))) field->Add(static_cast<int>(val)); })")
  rewrite("${packed}" "${valid_values_only}")

  # Whatever the parsers still do with the string must be the extensions' doing.
  set(parser "#define CHK_[^#]*#undef CHK_")
  count_matches("::GetTypeName\\(\\) const {" "${code}" classes)
  count_matches("${parser}" "${code}" parsers)
  string(REGEX MATCHALL "${parser}" parser_code "${code}")
  count_matches("unknown_fields|_internal_metadata_" "${parser_code}" uses)

  string(CONCAT extension "(ptr = _impl_\\._extensions_\\.ParseField\\(tag, ptr, "
                   "internal_default_instance\\(\\), &_internal_metadata_, ctx\\);\n)( +)")
  rewrite("${extension}" "\\1\\2_internal_metadata_.Clear<std::string>();\n\\2" extension_fields)
  math(EXPR other_uses "${uses} - ${extension_fields}")

  if(classes EQUAL 0 OR NOT parsers EQUAL classes OR NOT sinks EQUAL classes
     OR NOT other_uses EQUAL 0)
    file(REMOVE "${source}")
    message(FATAL_ERROR
      "Cannot make the parsers drop unknown data: ${source} has ${classes} message classes, "
      "${parsers} parsers, ${sinks} calls that can skip unknown fields, and ${other_uses} other "
      "uses of unknown data in its parsers. Use protoc 3.21, or adapt ${CMAKE_CURRENT_LIST_FILE} "
      "to the output of ${PROTOC}.")
  endif()

  file(WRITE "${source}" "${code}")
endfunction()

run_protoc()
foreach(schema IN LISTS SCHEMAS)
  skip_unknown_data("${OUTPUT}/${schema}.pb.cc")
endforeach()
