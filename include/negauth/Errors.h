// Errors raised to the caller. Out of memory is std::bad_alloc; everything else the library
// raises derives from negauth::Error.
#pragma once

#include <stdexcept>

#include <negauth/Export.h>

namespace negauth {

class NEGAUTH_API Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A token text that is not well-formed base64.
class NEGAUTH_API FormatError : public Error {
public:
    using Error::Error;
};

// A required argument was absent.
class NEGAUTH_API NullReferenceError : public Error {
public:
    using Error::Error;
};

// A token was to be copied into a working buffer that the object no longer has.
class NEGAUTH_API AbsentDestinationError : public Error {
public:
    using Error::Error;
};

// The authenticated client's identity could not be read from its access token.
class NEGAUTH_API IdentityError : public Error {
public:
    using Error::Error;
};

// A text that is not well-formed UTF-8 (or UTF-16 with a lone surrogate); the message names the
// offset and the fault.
class NEGAUTH_API EncodingError : public Error {
public:
    using Error::Error;
};

}  // namespace negauth
