// The exception family of the class library.
#pragma once

#include <exception>

#include "object.h"

class Exception : public TObject, public std::exception {
public:
    explicit Exception(AnsiString Msg) : Message(std::move(Msg)) {}
    // The TObject part starts fresh; only the std::exception part and the message are copied.
    Exception(const Exception& other) : TObject(), std::exception(other), Message(other.Message) {}

    // The pointer leads into Message and holds only until Message changes or is destroyed.
    const char* what() const noexcept override { return Message.c_str(); }

    AnsiString Message;
};
