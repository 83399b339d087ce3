// A library loaded when it is first needed, so that a start does not pay
// for it: its functions bound by name.
#pragma once

#include <dlfcn.h>

#include <cstring>

namespace platform {

// Binds `function` to the symbol `name` of the library `handle`: false
// where the library lacks it.
template <typename Function>
bool BindSymbol(void* handle, const char* name, Function& function) {
  void* symbol = ::dlsym(handle, name);
  static_assert(sizeof function == sizeof symbol);
  std::memcpy(&function, &symbol, sizeof function);
  return symbol != nullptr;
}

}  // namespace platform
