// The one error type of the converter: a message in plain words that the user reads, without
// the file name (the command line puts "<file>: " in front of it).
#pragma once

#include <stdexcept>
#include <string>

class ConvertError : public std::runtime_error {
public:
    explicit ConvertError(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};
