// CopyQM files written here field by field and run by run: the header's
// sum and bounds, stored cylinders fewer than the disk's, runs of each kind
// and length (and one past the stored cylinders), and a cut at every byte
// of the data.
#include <gtest/gtest.h>

#include "disks/sector_images/sector_images.h"
#include "sector_cases.h"

namespace {

using cases::CutAt;
using cases::Place;
using cases::Want;
using Bytes = std::vector<uint8_t>;

// A run: `length` > 0 literal bytes, < 0 one byte repeated, 0 nothing.
struct DataRun {
  int length;
  Bytes bytes;  // the literal bytes, or the one repeated
};
DataRun Literal(const Bytes& bytes) {
  return {int(bytes.size()), bytes};
}
DataRun Repeat(int n, uint8_t byte) {
  return {-n, {byte}};
}

struct Cqm {
  int sector_size = 512, per_track = 9, heads = 2, used = 2, total = 2;
  std::string comment = "";
  std::vector<DataRun> runs = {};
  int sum = 0;  // added to the byte that makes the header's sum 0
};

void Put16(Bytes& b, size_t at, int v) {
  b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}

// Where each run starts, and the data it stands for.
struct Written {
  Bytes file, data;
  std::vector<size_t> run_start;
};

Written Write(const Cqm& q) {
  Written w;
  Bytes h(133, 0);
  h[0] = 'C', h[1] = 'Q', h[2] = 0x14;
  Put16(h, 0x03, q.sector_size);
  h[0x05] = 2, h[0x06] = 1, h[0x08] = 2, h[0x09] = 112;  // the rest of a parameter block
  Put16(h, 0x0B, q.per_track * q.heads * q.total);
  h[0x0D] = 0xFD, h[0x0E] = 2;
  Put16(h, 0x10, q.per_track);
  Put16(h, 0x12, q.heads);
  std::string description = "360K Double-Sided";
  std::copy(description.begin(), description.end(), h.begin() + 0x1C);
  h[0x58] = 1, h[0x59] = 0;
  h[0x5A] = uint8_t(q.used), h[0x5B] = uint8_t(q.total);
  Put16(h, 0x5C, 0x1234), Put16(h, 0x5E, 0x5678);  // the data's CRC: not read
  Put16(h, 0x6F, int(q.comment.size()));
  uint8_t sum = 0;
  for (size_t i = 0; i < 0x84; ++i) sum = uint8_t(sum + h[i]);
  h[0x84] = uint8_t(-sum + q.sum);
  w.file = h;
  w.file.insert(w.file.end(), q.comment.begin(), q.comment.end());
  for (const DataRun& r : q.runs) {
    w.run_start.push_back(w.file.size());
    w.file.push_back(uint8_t(r.length)), w.file.push_back(uint8_t(r.length >> 8));
    w.file.insert(w.file.end(), r.bytes.begin(), r.bytes.end());
    if (r.length > 0) w.data.insert(w.data.end(), r.bytes.begin(), r.bytes.end());
    if (r.length < 0) w.data.insert(w.data.end(), size_t(-r.length), r.bytes[0]);
  }
  return w;
}

cases::Decoded Decode(const Bytes& file) {
  return cases::DecodeWith(platform::DecodeCopyQm, file);
}

// The sectors of `data` (the stored cylinders), then zeros to `sectors`,
// all readable.
std::vector<Want> Sectors(const Bytes& data, size_t sectors) {
  std::vector<Want> want(sectors, {cases::Fill(0), ""});
  for (size_t s = 0; s * 512 < data.size(); ++s) {
    want[s].data.assign(data.begin() + long(s * 512), data.begin() + long(s * 512 + 512));
  }
  return want;
}

// 4 cylinders stored of 6, runs of every kind: one literal byte, one
// repeated, empty runs, a literal of 510, the longest repeat (32,768) and
// a literal to the stored cylinders' end. The cylinders after them are
// zeros, and readable.
TEST(CopyQm, RunsAndTheCylindersNotStored) {
  Bytes rest = cases::Pattern(3, 36864 - 1 - 1 - 510 - 2 - 32768);
  Cqm q{.used = 4,
        .total = 6,
        .comment = std::string(300, 'c'),
        .runs = {Literal({7}),
                 Repeat(1, 8),
                 {0, {}},
                 Literal(cases::Pattern(1, 510)),
                 Repeat(2, 9),
                 {0, {}},
                 {0, {}},
                 Repeat(32768, 10),
                 Literal(rest)}};
  Written w = Write(q);
  ASSERT_EQ(w.data.size(), 4u * 9 * 2 * 512);
  cases::ExpectSectors(Decode(w.file), Sectors(w.data, 6 * 18));
  // Bytes after the stored cylinders are not read.
  q.runs.push_back(Literal({1, 2, 3}));
  q.runs.push_back({5, {1}});
  cases::ExpectSectors(Decode(Write(q).file), Sectors(w.data, 6 * 18));
  // One cylinder of one head stored of three: the head count places them.
  Cqm one{.heads = 1, .used = 1, .total = 3, .runs = {Literal(cases::Pattern(4, 4608))}};
  Written w1 = Write(one);
  cases::ExpectSectors(Decode(w1.file), Sectors(w1.data, 27));
}

TEST(CopyQm, ARunPastTheStoredCylinders) {
  const Bytes almost = cases::Pattern(5, 18 * 512 - 100);
  struct Case {
    DataRun last;
    bool read;
  } table[] = {
      {Literal(cases::Pattern(6, 100)), true},
      {Literal(cases::Pattern(6, 101)), false},
      {Repeat(100, 1), true},
      {Repeat(101, 1), false},
      {Repeat(32768, 1), false},
      {Literal(cases::Pattern(6, 32767)), false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.last.length);
    Cqm q{.used = 1, .total = 1, .runs = {Literal(almost), c.last}};
    Written w = Write(q);
    if (c.read) {
      cases::ExpectSectors(Decode(w.file), Sectors(w.data, 18));
    } else {
      cases::ExpectRefused(Decode(w.file),
                           "the run at byte " + platform::Thousands(w.run_start[1]) + " of " +
                               platform::Thousands(size_t(std::abs(c.last.length))) +
                               " bytes goes past the cylinders the header gives");
    }
  }
}

TEST(CopyQm, TheHeader) {
  struct Case {
    const char* what;
    Cqm q;
    std::string why;  // empty: read
  } table[] = {
      {"a good header", {}, ""},
      {"the sum one off",
       {.sum = 1},
       "its header's signature or check sum is not a CopyQM header's"},
      {"sectors of 256 bytes",
       {.sector_size = 256},
       "its header gives sectors of 256 bytes, not the 512 of a PC disk"},
      {"sectors of 1,024 bytes",
       {.sector_size = 1024},
       "its header gives sectors of 1,024 bytes, not the 512 of a PC disk"},
      {"no sectors a track", {.per_track = 0}, "its header gives 0 sectors a track and 2 heads"},
      {"one sector a track", {.per_track = 1}, ""},
      {"255 sectors a track", {.per_track = 255}, ""},
      {"256 sectors a track",
       {.per_track = 256},
       "its header gives 256 sectors a track and 2 heads"},
      {"no heads", {.heads = 0}, "its header gives 9 sectors a track and 0 heads"},
      {"one head", {.heads = 1}, ""},
      {"three heads", {.heads = 3}, "its header gives 9 sectors a track and 3 heads"},
      {"no cylinders", {.used = 0, .total = 0}, "its header gives 0 cylinders used of 0"},
      {"none stored of one", {.used = 0, .total = 1}, ""},
      {"more stored than the disk has",
       {.used = 3, .total = 2},
       "its header gives 3 cylinders used of 2"},
      {"all 255 stored", {.per_track = 1, .heads = 1, .used = 255, .total = 255}, ""},
      {"8 MiB", {.per_track = 128, .heads = 2, .used = 0, .total = 64}, ""},
      {"a cylinder more than 8 MiB",
       {.per_track = 128, .heads = 2, .used = 0, .total = 65},
       "its header gives a disk larger than any floppy"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    Cqm q = c.q;
    size_t stored = size_t(q.used * q.per_track * q.heads) * 512;
    for (size_t left = stored, n; left > 0; left -= n) {
      n = std::min<size_t>(left, 32768);
      q.runs.push_back(Repeat(int(n), 0x42));
    }
    Written w = Write(q);
    cases::Decoded d = Decode(w.file);
    if (c.why.empty()) {
      cases::ExpectSectors(d, Sectors(w.data, size_t(q.total * q.per_track * q.heads)));
    } else {
      cases::ExpectRefused(d, c.why);
    }
  }
  Written w = Write({.runs = {Repeat(18 * 512, 1)}});
  for (size_t i : {0, 1, 2}) {  // the magic, with the sum made right again
    SCOPED_TRACE(i);
    Bytes other = w.file;
    other[i] ^= 0x20;
    other[0x84] = uint8_t(other[0x84] - 0x20);
    cases::ExpectRefused(Decode(other),
                         "its header's signature or check sum is not a CopyQM header's");
  }
  cases::ExpectRefused(Decode(Bytes(w.file.begin(), w.file.begin() + 132)),
                       "its header's signature or check sum is not a CopyQM header's");
  // A comment that ends with the file: the data is not in it.
  Cqm all_comment{.comment = "a comment"};
  Written c = Write(all_comment);
  std::vector<Want> lost;
  for (int s = 0; s < 36; ++s) {
    lost.push_back({cases::Fill(0), Place(s / 18, s / 9 % 2, s % 9 + 1) + CutAt(c.file.size())});
  }
  cases::ExpectSectors(Decode(c.file), lost);
  c.file.pop_back();
  cases::ExpectRefused(Decode(c.file), "its comment is not in the file");
}

// A file cut at any byte of its data: a literal run keeps what is there of
// it, a repeat its bytes only with its byte, a run's length cut nothing;
// the sectors from the first one not whole are not in the file, the
// cylinders not stored stay zeros and readable.
TEST(CopyQm, ACutFileLosesOnlyTheSectorsFromTheCut) {
  Cqm q{.per_track = 2,
        .heads = 2,
        .used = 2,
        .total = 3,
        .comment = "c",
        .runs = {Literal({7}),
                 Repeat(1, 8),
                 {0, {}},
                 Literal(cases::Pattern(1, 700)),
                 Repeat(1000, 9),
                 Literal(cases::Pattern(2, 513)),
                 Repeat(3, 4),
                 Literal(cases::Pattern(3, 4096 - 2218))}};
  Written w = Write(q);
  ASSERT_EQ(w.data.size(), 4096u);
  size_t data_start = w.run_start[0];
  for (size_t cut = data_start; cut <= w.file.size(); ++cut) {
    SCOPED_TRACE(cut);
    size_t stored = 0;
    for (size_t r = 0; r < q.runs.size(); ++r) {
      size_t bytes_at = w.run_start[r] + 2;
      if (cut < bytes_at) break;
      if (q.runs[r].length > 0) {
        stored += std::min(size_t(q.runs[r].length), cut - bytes_at);
      } else if (q.runs[r].length < 0 && cut > bytes_at) {
        stored += size_t(-q.runs[r].length);
      }
    }
    std::vector<Want> want = Sectors(w.data, 12);
    for (size_t s = stored / 512; s < 8; ++s) {
      want[s] = {cases::Fill(0), Place(int(s) / 4, int(s) / 2 % 2, int(s) % 2 + 1) + CutAt(cut)};
    }
    cases::Decoded d = Decode(Bytes(w.file.begin(), w.file.begin() + long(cut)));
    ASSERT_EQ(d.sectors.bytes.size(), 12u * 512) << d.why;
    for (size_t s = stored / 512; s < 8; ++s) {  // what there is of a sector cut is not looked at
      if (s * 512 < stored)
        want[s].data = Bytes(d.sectors.bytes.begin() + long(s * 512),
                             d.sectors.bytes.begin() + long(s * 512 + 512));
    }
    cases::ExpectSectors(d, want);
    if (HasFailure()) break;
  }
  // One head: each track is a cylinder.
  Cqm one{.per_track = 3,
          .heads = 1,
          .used = 2,
          .total = 2,
          .runs = {Literal(cases::Pattern(7, 512)), Repeat(2560, 1)}};
  Written w1 = Write(one);
  Bytes cut(w1.file.begin(), w1.file.end() - 1);  // the repeat's byte
  std::vector<Want> want = Sectors(w1.data, 6);
  for (int s = 1; s < 6; ++s)
    want[size_t(s)] = {cases::Fill(0), Place(s / 3, 0, s % 3 + 1) + CutAt(cut.size())};
  cases::ExpectSectors(Decode(cut), want);
}

}  // namespace
