// What an interface method answers when its body failed with an exception: the barrier of each
// object (the generated <Interface>Barrier) calls it from its handler.
#pragma once

#include <new>
#include <stdexcept>

#include "platform/windows.h"

// Call only inside a catch handler: E_OUTOFMEMORY when memory ran out, E_UNEXPECTED otherwise.
inline HRESULT CurrentExceptionResult() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;  // a size past what can be allocated
    } catch (...) {
        return E_UNEXPECTED;
    }
}
