// What identifies a content release on the device: its version text with
// the white space and line breaks around it trimmed ("2\r\n" and " 2" are
// release "2"; "2 b" stays as it is). Every comparison, record, trial and
// refusal of a version goes through normalizedVersion(), so a version file
// written with `echo 2 >` names the same release as a manifest's "2".
// Any thread.
#pragma once

#include <string>

namespace rc {

std::string normalizedVersion(const std::string& text);

}  // namespace rc
