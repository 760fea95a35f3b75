// The vtable slot of a virtual member function, read from its member pointer. Under the
// Itanium C++ ABI (GCC and Clang on Linux) a pointer to a virtual member holds one plus the
// byte offset of its slot.
#pragma once

#include <cstddef>
#include <cstring>

template <class Class, class Fn>
std::size_t VtableSlot(Fn Class::*member) {
    struct Raw {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    } raw;
    static_assert(sizeof(member) == sizeof(raw));
    std::memcpy(&raw, &member, sizeof raw);
    return static_cast<std::size_t>(raw.ptr - 1) / sizeof(void*);
}
