#include "disks/containers/seven_zip_memory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/little_endian.h"
#include "disks/codecs/lzma.h"
#include "disks/containers/stream_memory.h"
#include "platform/errors.h"

namespace platform {
namespace {

constexpr uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// The largest header read, packed or unpacked.
constexpr uint64_t kLargestHeader = 32ull << 20;
// No coder of a folder, and no coder's streams, go past this many.
constexpr uint64_t kMostCoders = 64;

// The property ids of the headers.
enum : uint64_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kEncodedHeader = 0x17,
};

// The bytes of a header: a read past them fails the reader, and every read
// after it gives 0.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : p_(bytes.data()), n_(bytes.size()) {}

  uint8_t Byte() {
    if (at_ == n_) {
      failed_ = true;
      return 0;
    }
    return p_[at_++];
  }
  // A number: the high bits of the first byte tell how many bytes follow,
  // low first, and its other bits are the number's top.
  uint64_t Number() {
    uint8_t first = Byte();
    uint64_t value = 0;
    uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i, mask = static_cast<uint8_t>(mask >> 1)) {
      if ((first & mask) == 0) return value | uint64_t{first & (mask - 1u)} << (8 * i);
      value |= uint64_t{Byte()} << (8 * i);
    }
    return value;
  }
  const uint8_t* Take(uint64_t n) {
    if (n > n_ - at_) {
      failed_ = true;
      at_ = n_;
      return nullptr;
    }
    const uint8_t* p = p_ + at_;
    at_ += n;
    return p;
  }
  size_t left() const { return n_ - at_; }
  bool failed() const { return failed_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
  bool failed_ = false;
};

struct Coder {
  std::vector<uint8_t> id, properties;
  bool Is(std::initializer_list<uint8_t> other) const {
    return std::equal(id.begin(), id.end(), other.begin(), other.end());
  }
};

struct Folder {
  std::vector<Coder> coders;
  uint64_t outputs = 0;  // of all its coders
  std::vector<uint64_t> sizes;
};

struct Streams {
  uint64_t pack_position = 0;
  std::vector<uint64_t> pack_sizes;
  std::vector<Folder> folders;
};

uint64_t CoderMemory(const Coder& coder) {
  const std::vector<uint8_t>& p = coder.properties;
  if (coder.Is({0x21}) && !p.empty()) {  // LZMA2: the dictionary in one byte
    if (p[0] > 40) return 0;
    if (p[0] == 40) return 0xFFFFFFFFull;
    return uint64_t{2u | (p[0] & 1u)} << (p[0] / 2 + 11);
  }
  // LZMA: the dictionary; PPMd: its memory; both after a first byte.
  if ((coder.Is({0x03, 0x01, 0x01}) || coder.Is({0x03, 0x04, 0x01})) && p.size() >= 5) {
    return Le32(p.data() + 1);
  }
  return 0;
}

// The checksums of `count` items, passed over: which have one, then theirs.
bool SkipDigests(Reader& r, size_t count) {
  std::vector<bool> defined(count, true);
  if (r.Byte() == 0) {
    uint8_t bits = 0;
    for (size_t i = 0; i < count && !r.failed(); ++i) {
      if (i % 8 == 0) bits = r.Byte();
      defined[i] = (bits & (0x80 >> (i % 8))) != 0;
    }
  }
  for (size_t i = 0; i < count && !r.failed(); ++i) {
    if (defined[i]) r.Take(4);
  }
  return !r.failed();
}

// The properties after those known, up to the end mark: each is its id and
// its size, skipped.
bool SkipToEnd(Reader& r, uint64_t id) {
  while (id != kEnd && !r.failed()) {
    r.Take(r.Number());
    id = r.Number();
  }
  return !r.failed();
}

bool ReadFolder(Reader& r, Folder& folder) {
  uint64_t count = r.Number();
  if (count == 0 || count > kMostCoders) return false;
  uint64_t inputs = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t flags = r.Byte();
    if (flags & 0x80) return false;  // alternative methods: never written
    Coder coder;
    const uint8_t* id = r.Take(flags & 0x0Fu);
    if (id != nullptr) coder.id.assign(id, id + (flags & 0x0Fu));
    uint64_t in = 1, out = 1;
    if (flags & 0x10) {
      in = r.Number();
      out = r.Number();
      if (in > kMostCoders || out > kMostCoders) return false;
    }
    if (flags & 0x20) {
      uint64_t size = r.Number();
      const uint8_t* p = r.Take(size);
      if (p != nullptr) coder.properties.assign(p, p + size);
    }
    if (r.failed()) return false;
    inputs += in;
    folder.outputs += out;
    folder.coders.push_back(std::move(coder));
  }
  if (folder.outputs == 0) return false;
  uint64_t bound = folder.outputs - 1;
  for (uint64_t i = 0; i < bound * 2; ++i) r.Number();
  if (inputs <= bound) return false;
  if (inputs - bound > 1) {
    for (uint64_t i = 0; i < inputs - bound; ++i) r.Number();
  }
  return !r.failed();
}

// The streams' packed places and their folders; the substreams after them
// are not read.
bool ReadStreams(Reader& r, Streams& s) {
  uint64_t id = r.Number();
  if (id == kPackInfo) {
    s.pack_position = r.Number();
    uint64_t count = r.Number();
    if (count > r.left()) return false;
    id = r.Number();
    if (id == kSize) {
      for (uint64_t i = 0; i < count && !r.failed(); ++i) s.pack_sizes.push_back(r.Number());
      id = r.Number();
    }
    while (id == kCrc) {
      if (!SkipDigests(r, count)) return false;
      id = r.Number();
    }
    if (!SkipToEnd(r, id)) return false;
    id = r.Number();
  }
  if (id == kUnpackInfo) {
    if (r.Number() != kFolder) return false;
    uint64_t count = r.Number();
    if (count > r.left()) return false;
    if (r.Byte() != 0) return false;  // the folders kept in a stream of their own
    for (uint64_t i = 0; i < count; ++i) {
      if (!ReadFolder(r, s.folders.emplace_back())) return false;
    }
    if (r.Number() != kCodersUnpackSize) return false;
    for (Folder& folder : s.folders) {
      for (uint64_t i = 0; i < folder.outputs && !r.failed(); ++i) {
        folder.sizes.push_back(r.Number());
      }
    }
    id = r.Number();
    while (id == kCrc) {
      if (!SkipDigests(r, s.folders.size())) return false;
      id = r.Number();
    }
    if (!SkipToEnd(r, id)) return false;
  }
  return !r.failed();
}

uint64_t MostOf(const Streams& s) {
  uint64_t most = 0;
  for (const Folder& folder : s.folders) {
    for (const Coder& coder : folder.coders) most = std::max(most, CoderMemory(coder));
  }
  return most;
}

// The need of the main streams of a plain header, read after its id.
uint64_t HeaderNeed(Reader& r) {
  uint64_t id = r.Number();
  if (id == kArchiveProperties) {
    for (uint64_t type = r.Number(); type != kEnd && !r.failed(); type = r.Number()) {
      r.Take(r.Number());
    }
    id = r.Number();
  }
  if (id != kMainStreamsInfo) return 0;  // additional streams (never written), or no data
  Streams main;
  return ReadStreams(r, main) ? MostOf(main) : 0;
}

// The header of an encoded header: its one folder, of one LZMA or LZMA2
// coder, decoded from the file.
bool DecodeHeader(DiskBytes& file, const Streams& s, std::vector<uint8_t>& header) {
  if (s.folders.size() != 1 || s.pack_sizes.empty()) return false;
  const Folder& folder = s.folders[0];
  if (folder.coders.size() != 1 || folder.sizes.size() != 1) return false;
  uint64_t packed = s.pack_sizes[0], size = folder.sizes[0];
  if (packed > kLargestHeader || size > kLargestHeader || s.pack_position > file.Size() - 32 ||
      packed > file.Size() - 32 - s.pack_position) {
    return false;
  }
  std::vector<uint8_t> in(packed);
  if (file.ReadAt(32 + s.pack_position, in.data(), in.size()) != kOk) return false;
  const Coder& coder = folder.coders[0];
  if (coder.Is({0x03, 0x01, 0x01})) {
    return DecodeLzma(coder.properties.data(), coder.properties.size(), in.data(), in.size(), size,
                      header);
  }
  return coder.Is({0x21}) && DecodeLzma2(in.data(), in.size(), size, header);
}

}  // namespace

bool IsSevenZip(const uint8_t* head, size_t n) {
  return n >= sizeof kSignature && std::memcmp(head, kSignature, sizeof kSignature) == 0;
}

uint64_t SevenZipMemory(DiskBytes& file) {
  uint8_t start[32];
  if (file.Size() < sizeof start || file.ReadAt(0, start, sizeof start) != kOk ||
      !IsSevenZip(start, sizeof start)) {
    return 0;
  }
  // The header is read as libarchive reads it: from where the start header
  // says, for as long as it goes, whatever size and checksums it is given.
  // libarchive takes a decoder's memory before it checks them, so a need
  // read from a header that does not hold is as real as a sound one's.
  uint64_t offset = Le64(start + 12), size = Le64(start + 20);
  if (size == 0 || offset >= file.Size() - 32) return 0;
  size = std::min({size, file.Size() - 32 - offset, kLargestHeader});
  std::vector<uint8_t> header(size);
  if (file.ReadAt(32 + offset, header.data(), header.size()) != kOk) return 0;
  // An encoded header: its streams say where the header lies packed and
  // how, and the header unpacked is a plain one (headers are packed once).
  uint64_t most = 0;
  Reader r(header);
  uint64_t id = r.Number();
  if (id == kEncodedHeader) {
    Streams s;
    if (!ReadStreams(r, s)) return 0;
    // The header's own decoder takes its memory before the folders' do.
    most = MostOf(s);
    if (most > kMostDecoderMemory) return most;
    std::vector<uint8_t> decoded;
    if (!DecodeHeader(file, s, decoded)) return most;
    header = std::move(decoded);
    r = Reader(header);
    id = r.Number();
  }
  if (id != kHeader) return most;
  return std::max(most, HeaderNeed(r));
}

}  // namespace platform
