// The hand-back of the restarter VuqRestart to the service: when an update it was given is not installed
// (the command file refused, the service not stopped, the files not swapped in, or the new build not
// running, so the installed files were put back), VuqRestart writes one line saying so into the file
// VUQRESTART.OUT of the program folder before it starts the service again. The service takes the file when
// it starts: reads it, deletes it and queues the line as an UPDATE alert. Only a regular file of the
// service's own account that nobody else may change, of at most kMaxRestartResult bytes, is read; its first
// line counts, control characters shown as "?".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

constexpr const char* kRestartResultFile = "VUQRESTART.OUT";
constexpr std::size_t kMaxRestartResult = 1024;

// Writes the line (cut to the bound) to path, replacing an earlier result; false with the reason.
bool WriteRestartResult(const std::string& path, const std::string& text, std::string& error);

// The line of the result at path, which is deleted; nothing when there is none, or (with the reason in why)
// when the file is refused or cannot be read. A refused file is left where it is.
std::optional<std::string> TakeRestartResult(const std::string& path, uid_t owner, std::string& why);
