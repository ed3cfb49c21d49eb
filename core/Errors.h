// The error kinds that the suite's routines raise inside a component. They are caught at the
// component's edges (thread body, timer tick, callbacks) and turned into log lines and state changes.
#pragma once

#include <stdexcept>
#include <string>

// Any error of the suite, with its message text.
class EVuqError : public std::runtime_error {
public:
    explicit EVuqError(const std::string& message) : std::runtime_error(message) {}
};

// A text that does not convert to the value asked for.
class EConvertError : public EVuqError {
public:
    using EVuqError::EVuqError;
};

// An operation asked of an object in a state that cannot serve it.
class EInvalidOperation : public EVuqError {
public:
    using EVuqError::EVuqError;
};

// An operation that must not be reached (an unoverridden step, for example).
class EAbort : public EVuqError {
public:
    using EVuqError::EVuqError;
};
