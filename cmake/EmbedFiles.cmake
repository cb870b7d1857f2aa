# cmake -DOUTPUT=file.cpp -DBASE=dir -DFILES=a,b -DFUNCTION=name -P EmbedFiles.cmake
# Writes a C++ file that holds each file's bytes, for a program that must not read its resources
# from disk at run time. The generated file defines tarn::FUNCTION(), a list of (name, bytes).
string(REPLACE "," ";" FILES "${FILES}")
set(body "")
set(entries "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ "${BASE}/${name}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Lines of 32 bytes keep the generated file readable by tools.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char file${index}[] = {\n${bytes}0};\n")
  string(APPEND entries "        {\"${name}\", std::string_view(reinterpret_cast<const char*>(file${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(text "// Generated from ${BASE} at build time; do not edit.
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {
namespace {
${body}} // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& ${FUNCTION}()
{
    static const std::vector<std::pair<std::string_view, std::string_view>> files{
${entries}    };
    return files;
}

} // namespace tarn
")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
