#include "disks/codecs/lzma.h"

#include <dlfcn.h>
#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/shared_library.h"

namespace platform {
namespace {

// The functions taken from liblzma, each named once (the name after
// "lzma_").
#define LIBLZMA_FUNCTIONS(X) \
  X(code)                    \
  X(end)                     \
  X(properties_decode)       \
  X(raw_decoder)

struct Library {
#define DECLARE(name) decltype(&::lzma_##name) name;
  LIBLZMA_FUNCTIONS(DECLARE)
#undef DECLARE
};

const Library* Loaded() {
  static const Library* loaded = []() -> const Library* {
    void* handle = ::dlopen("liblzma.so.5", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static Library library;
    bool all = true;
    auto Bind = [&](auto& function, const char* name) {
      all = BindSymbol(handle, name, function) && all;
    };
#define BIND(name) Bind(library.name, "lzma_" #name);
    LIBLZMA_FUNCTIONS(BIND)
#undef BIND
    return all ? &library : nullptr;
  }();
  return loaded;
}

// Runs the raw decoder of `filters` over the whole input into `size` bytes:
// true when they all came out, and the data ended there.
bool Decode(const Library& lib, const lzma_filter* filters, const uint8_t* in, size_t n,
            size_t size, std::vector<uint8_t>& out) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lib.raw_decoder(&stream, filters) != LZMA_OK) return false;
  out.assign(size, 0);
  stream.next_in = in;
  stream.avail_in = n;
  stream.next_out = out.data();
  stream.avail_out = size;
  lzma_ret r = lib.code(&stream, LZMA_FINISH);
  bool whole = r == LZMA_STREAM_END && stream.avail_out == 0;
  lib.end(&stream);
  return whole;
}

// The least dictionary liblzma takes.
constexpr uint32_t kLeastDictionary = 4096;

}  // namespace

bool DecodeLzma(const uint8_t* properties, size_t properties_size, const uint8_t* in, size_t n,
                size_t size, std::vector<uint8_t>& out) {
  const Library* lib = Loaded();
  if (lib == nullptr || properties_size != 5) return false;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lib->properties_decode(&filters[0], nullptr, properties, properties_size) != LZMA_OK) {
    return false;
  }
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  options->dict_size = static_cast<uint32_t>(
      std::clamp<uint64_t>(size, kLeastDictionary, std::max(options->dict_size, kLeastDictionary)));
  // The data ends at its size, with an end marker there or not (an .lzma
  // file has one).
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options->ext_size_low = static_cast<uint32_t>(size);
  options->ext_size_high = static_cast<uint32_t>(uint64_t{size} >> 32);
  bool whole = Decode(*lib, filters, in, n, size, out);
  std::free(options);  // allocated by liblzma's default allocator
  return whole;
}

bool DecodeLzma2(const uint8_t* in, size_t n, size_t size, std::vector<uint8_t>& out) {
  const Library* lib = Loaded();
  if (lib == nullptr) return false;
  lzma_options_lzma options{};
  options.dict_size = static_cast<uint32_t>(std::clamp<uint64_t>(size, kLeastDictionary, 1u << 30));
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  return Decode(*lib, filters, in, n, size, out);
}

}  // namespace platform
