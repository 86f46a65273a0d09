#pragma once

// Root of every framework class. A virtual destructor and run-time type information let code
// that only holds an Object delete it or test it for its class with dynamic_cast.
class Object {
public:
    virtual ~Object() {}
};
