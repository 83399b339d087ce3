// Fuzz target for the reader of 7z headers and the LZMA decoder behind it:
// any bytes as a 7z archive whose decoders' memory is told, and the same
// bytes as raw LZMA (its 5 bytes of properties first) and LZMA2 data, each
// decoded into at most 1 MiB.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "disks/codecs/lzma.h"
#include "disks/containers/seven_zip_memory.h"

namespace {

class Bytes final : public platform::DiskBytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  int ReadAt(uint64_t offset, void* buffer, size_t n, std::string*) override {
    if (offset > size_ || n > size_ - offset) return 72;
    if (n > 0) std::memcpy(buffer, data_ + offset, n);
    return 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes file(data, size);
  platform::SevenZipMemory(file);
  if (size >= 8) {
    // The unpacked size from the first bytes, up to 1 MiB.
    size_t unpacked = (size_t{data[5]} | size_t{data[6]} << 8 | size_t{data[7] & 0x0Fu} << 16);
    std::vector<uint8_t> out;
    platform::DecodeLzma(data, 5, data + 8, size - 8, unpacked, out);
    platform::DecodeLzma2(data + 8, size - 8, unpacked, out);
  }
  return 0;
}
