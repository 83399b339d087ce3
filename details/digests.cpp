/*
 * Computes up to four digests of one stream of bytes in a single pass, through OpenSSL and zlib.
 * Start has to come before the first Add, and Finish closes the stream; another Start makes the
 * same contexts ready for the next one. A hash that was not asked for has a null context, which
 * each step passes over, and its result stays empty.
 */
#include "details/digests.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <new>
#include <string>

namespace details {

struct Digester::Contexts {
  EVP_MD_CTX* md5 = nullptr;
  EVP_MD_CTX* sha1 = nullptr;
  EVP_MD_CTX* sha256 = nullptr;
};

namespace {

EVP_MD_CTX* NewContext(bool wanted) {
  if (!wanted) return nullptr;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) throw std::bad_alloc();
  return context;
}

void Begin(EVP_MD_CTX* context, const EVP_MD* md) {
  if (context != nullptr && EVP_DigestInit_ex(context, md, nullptr) != 1) throw std::bad_alloc();
}

// The high half of each byte comes first: 0xA7 gives digits 10 and 7, "a7".
std::string Hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return text;
}

std::optional<std::string> End(EVP_MD_CTX* context) {
  if (context == nullptr) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(context, digest, &n) != 1) return std::nullopt;
  return Hex(digest, n);
}

}  // namespace

Digester::Digester(const HashSet& hashes) : hashes_(hashes), contexts_(new Contexts) {
  try {
    contexts_->md5 = NewContext(hashes.md5);
    contexts_->sha1 = NewContext(hashes.sha1);
    contexts_->sha256 = NewContext(hashes.sha256);
  } catch (...) {
    // A constructor that throws gets no destructor call of its own, so the contexts already made
    // are freed here.
    this->~Digester();
    throw;
  }
}

Digester::~Digester() {
  if (contexts_ == nullptr) return;
  EVP_MD_CTX_free(contexts_->md5);
  EVP_MD_CTX_free(contexts_->sha1);
  EVP_MD_CTX_free(contexts_->sha256);
  delete contexts_;
  contexts_ = nullptr;
}

void Digester::Start() {
  Begin(contexts_->md5, EVP_md5());
  Begin(contexts_->sha1, EVP_sha1());
  Begin(contexts_->sha256, EVP_sha256());
  crc_ = crc32(0L, Z_NULL, 0);
}

void Digester::Add(const uint8_t* data, size_t n) {
  for (EVP_MD_CTX* context : {contexts_->md5, contexts_->sha1, contexts_->sha256}) {
    if (context != nullptr) EVP_DigestUpdate(context, data, n);
  }
  if (hashes_.crc32) {
    // zlib takes a length of 32 bits.
    for (size_t done = 0; done < n;) {
      // Pieces are at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5, with crc_ carried from piece to
      // piece.
      uInt piece = static_cast<uInt>(std::min<size_t>(n - done, 1u << 30));
      crc_ = crc32(crc_, data + done, piece);
      done += piece;
    }
  }
}

Digests Digester::Finish() {
  Digests d;
  d.md5 = End(contexts_->md5);
  d.sha1 = End(contexts_->sha1);
  d.sha256 = End(contexts_->sha256);
  if (hashes_.crc32) {
    // The highest byte goes first whatever the machine's byte order, and leading zeros stay:
    // 0xBEEF becomes "0000beef".
    unsigned char bytes[4] = {
        static_cast<unsigned char>(crc_ >> 24), static_cast<unsigned char>(crc_ >> 16),
        static_cast<unsigned char>(crc_ >> 8), static_cast<unsigned char>(crc_)};
    d.crc32 = Hex(bytes, 4);
  }
  return d;
}

}  // namespace details
