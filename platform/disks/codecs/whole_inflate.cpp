#include "disks/codecs/whole_inflate.h"

#include <dlfcn.h>

#include <cstring>

#include "base/shared_library.h"

namespace platform {
namespace {

// libdeflate's functions as its header (libdeflate.h, version 1) declares
// them; its package for building is not needed.
struct Decompressor;
struct Library {
  Decompressor* (*alloc)();
  // 0 success, 1 bad data, 2 short output, 3 insufficient space.
  int (*decompress)(Decompressor*, const void* in, size_t in_nbytes, void* out,
                    size_t out_nbytes_avail, size_t* actual_in_nbytes_ret,
                    size_t* actual_out_nbytes_ret);
  void (*free)(Decompressor*);
};

const Library* Loaded() {
  static const Library* loaded = []() -> const Library* {
    void* handle = ::dlopen("libdeflate.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static Library library;
    bool all = true;
    auto Bind = [&](auto& function, const char* name) {
      all = BindSymbol(handle, name, function) && all;
    };
    Bind(library.alloc, "libdeflate_alloc_decompressor");
    Bind(library.decompress, "libdeflate_deflate_decompress_ex");
    Bind(library.free, "libdeflate_free_decompressor");
    return all ? &library : nullptr;
  }();
  return loaded;
}

}  // namespace

WholeInflate InflateWhole(const uint8_t* in, size_t n, uint8_t* out, size_t size, size_t& got) {
  const Library* lib = Loaded();
  if (lib == nullptr) return WholeInflate::kUnavailable;
  // A decompressor holds only its tables: one a call costs little.
  Decompressor* decompressor = lib->alloc();
  if (decompressor == nullptr) return WholeInflate::kUnavailable;
  size_t used = 0;
  got = 0;
  int r = lib->decompress(decompressor, in, n, out, size, &used, &got);
  lib->free(decompressor);
  if (r == 0) return WholeInflate::kDone;
  return r == 3 ? WholeInflate::kTooLarge : WholeInflate::kFailed;
}

}  // namespace platform
