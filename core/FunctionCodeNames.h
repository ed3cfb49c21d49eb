// Readable names of the transaction gateway's functions, for the trace lines of transport records.
#pragma once

#include <cstdint>
#include <string>

// The name of a two-character function code: a host letter code ("H1", "K0", ...) by exact match,
// otherwise the code read as a hexadecimal function number ("C8" and "c8" alike); a code that is not
// hexadecimal digits alone (a blank in front included) gives "UNKNOWN (-1)".
std::string FunctionCodeName(const std::string& code);
// The name of a function number; "UNKNOWN (n)" for a number the gateway does not define.
std::string FunctionNumberName(std::int32_t n);
