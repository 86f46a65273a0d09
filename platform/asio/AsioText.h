#pragma once
// ASIO's texts (driver names, error messages) travel in char arrays of a fixed size, on both
// sides of the interface: what is copied in is cut to fit and always ends in a terminator.

#include <cstddef>

inline void CopyAsioText(char* target, const char* source, size_t size) {
    size_t length = 0;
    while (length + 1 < size && source[length] != '\0') {
        target[length] = source[length];
        ++length;
    }
    target[length] = '\0';
}
