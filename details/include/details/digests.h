// The digests of a stream of bytes: MD5, SHA-1 and SHA-256 through
// OpenSSL's EVP interface (which takes the processor's SHA instructions
// where it has them), CRC-32 through zlib.
#pragma once

#include <cstddef>
#include <cstdint>

#include "details/options.h"
#include "details/records.h"

namespace details {

class Digester {
 public:
  explicit Digester(const HashSet& hashes);
  ~Digester();
  Digester(const Digester&) = delete;
  Digester& operator=(const Digester&) = delete;

  // Begins the digests of a new stream.
  void Start();
  void Add(const uint8_t* data, size_t n);
  // The digests of the bytes added since Start(), in lower-case hex.
  Digests Finish();

 private:
  struct Contexts;
  HashSet hashes_;
  Contexts* contexts_;
  unsigned long crc_ = 0;
};

}  // namespace details
