#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tarn::send {

// The longest first line a secret file may have; a pairing code or a key is far shorter.
inline constexpr std::size_t maxSecretLineBytes = 4096;

// The secret of --code-file or --psk-file: the first line of `file`, or of standard input when
// `file` is "-", with the white space around it trimmed; empty for an empty file. Stops reading
// at the line's end, and fails once the line grows past maxSecretLineBytes (so that /dev/zero
// cannot hang it). On failure, why the file could not be read: "No such file or directory".
tl::expected<std::string, std::string> readSecretFile(std::string_view file);

} // namespace tarn::send
